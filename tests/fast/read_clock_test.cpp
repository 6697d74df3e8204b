// Reads that do not hold at the chosen clock (wiring that garbles fast reads, modelled by the
// simulated flash's highest read clock): the clock steps down until reads agree, and the whole
// run goes at the clock that held; a board on which none held is refused untouched.
#include "fast_fixture.h"

using fastflash::Result;

namespace {

// The divisor of the last SPI clock set-up sent (divide-by-5 off, 0x86 and its two bytes): the
// clock every command after it, the verify's reads included, was clocked at.
int lastClockDivisor() {
    int divisor = -1;
    for (const SimCall& call : callsOf("FT_Write"))
        if (call.data.size() == 4 && call.data[0] == 0x8A && call.data[1] == 0x86)
            divisor = call.data[2] | call.data[3] << 8;
    return divisor;
}

int divisorOf(std::uint32_t hz) { return static_cast<int>(30000000 / hz) - 1; }

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(FastTest, TheClockStepsDownUntilReadsHold) {
    const struct {
        std::uint32_t maxReadHz;  // 0: reads hold at any clock
        std::uint32_t usedHz;     // 0: refused
        std::vector<std::uint32_t> tried;
        std::string line;  // a part of the line that tells; empty: none
    } cases[] = {
        {0, 30000000, {30000000}, ""},
        {20000000, 15000000, {30000000, 15000000}, "Reads at 30 MHz disagree with a slow read; reading at 15 MHz"},
        {12000000, 10000000, {30000000, 15000000, 10000000},
         "Reads at 30 and 15 MHz disagree with a slow read; reading at 10 MHz"},
        {8000000, 6000000, {30000000, 15000000, 10000000, 6000000},
         "Reads at 30, 15 and 10 MHz disagree with a slow read; reading at 6 MHz"},
        {3000000, 0, {30000000, 15000000, 10000000, 6000000},
         "Reads disagree with a slow read at every clock tried (30, 15, 10 and 6 MHz): the flash cannot be read "
         "reliably"},
    };
    const Bytes image = randomBytes(10000, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxReadHz);
        freshBoard();
        tsim_set_flash_max_read_hz(board, c.maxReadHz);
        const Bytes before = flashContents(board, 0, 1u << 20);

        ASSERT_EQ(engine.checkReadClock(listed(), options), c.usedHz ? Result::completed : Result::deviceFailure);
        const fastflash::ReadClockCheck check = engine.figures().readClock;
        EXPECT_EQ(check.heldHz, c.usedHz);
        EXPECT_EQ(check.triedHz, c.tried);
        EXPECT_EQ(check.stepped, c.usedHz != 0 && c.usedHz != 30000000);

        reporter = RecordingReporter();
        const Result result = engine.program(listed(), image, 0x3000, options);
        if (c.line.empty())
            EXPECT_FALSE(anyLineHas(reporter.lines, "disagree")) << testing::PrintToString(reporter.lines);
        else
            EXPECT_TRUE(anyLineHas(reporter.lines, c.line)) << testing::PrintToString(reporter.lines);
        EXPECT_TRUE(progBReleased(board));
        EXPECT_TRUE(deviceClosed());
        if (c.usedHz == 0) {
            EXPECT_EQ(result, Result::deviceFailure);
            EXPECT_NE(engine.figures().reason.find("cannot be read reliably"), std::string::npos);
            EXPECT_THAT(changesCarriedOut(board), testing::IsEmpty());
            EXPECT_EQ(flashContents(board, 0, 1u << 20), before);
            EXPECT_THAT(reporter.phaseNames(), testing::IsEmpty()) << "nothing was read for the run";
            continue;
        }
        // Verified at the clock that held: a verify clocked faster would read garbled bytes.
        EXPECT_EQ(result, Result::completed) << testing::PrintToString(reporter.lines);
        EXPECT_TRUE(engine.figures().verified);
        EXPECT_EQ(engine.figures().clockHz, c.usedHz);
        EXPECT_EQ(engine.identity().clockHz, c.usedHz);
        EXPECT_EQ(lastClockDivisor(), divisorOf(c.usedHz));
        Bytes expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + 0x3000);
        EXPECT_EQ(flashContents(board, 0, 1u << 20), expected);
    }
}

// A read or a verify with no change to make still checks first: otherwise it would report bytes
// the flash does not hold.
TEST_F(FastTest, ReadsAndVerifiesGoAtTheClockThatHeld) {
    tsim_set_flash_max_read_hz(board, 12000000);
    const Bytes held = flashContents(board, 0x20000, 70000);

    std::vector<std::uint8_t> out;
    ASSERT_EQ(engine.read(listed(), 0x20000, 70000, out, options), Result::completed);
    EXPECT_EQ(Bytes(out.begin(), out.end()), held);
    EXPECT_EQ(engine.figures().clockHz, 10000000u);

    EXPECT_EQ(engine.verify(listed(), held, 0x20000, options), Result::completed);
    EXPECT_EQ(lastClockDivisor(), divisorOf(10000000));
}

// The clock a caller asks for below the steps is where the check starts, and the check costs a
// few hundred bytes of reading, not a phase.
TEST_F(FastTest, TheCheckStartsAtTheClockAskedFor) {
    options.clockHz = 12000000;
    const std::size_t opsBefore = flashOps(board).size();
    ASSERT_EQ(engine.checkReadClock(listed(), options), Result::completed);
    EXPECT_EQ(engine.figures().readClock.triedHz, (std::vector<std::uint32_t>{10000000}));
    std::uint32_t bytesRead = 0;
    const std::vector<tsim_flash_op> ops = flashOps(board);
    for (std::size_t i = opsBefore; i < ops.size(); ++i)
        if (ops[i].opcode == 0x03) bytesRead += ops[i].length;
    EXPECT_EQ(bytesRead, 3 * fastflash::readClockProbeBytes);
    EXPECT_THAT(reporter.phaseNames(), testing::IsEmpty());
}
