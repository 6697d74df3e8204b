// An image of several segments (an Intel HEX file with gaps: a golden design low, an update above
// it) is one run: opened and identified once, refused as a whole, PROG_B held throughout, the gaps
// left as they were, every segment verified, the read-back over the whole range.
#include <algorithm>

#include "fast_fixture.h"

using fastflash::Result;
using fastflash::Segments;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

using Commands = std::vector<std::string>;

std::string command(const char* opcode, std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%s@%06X", opcode, address);
    return text;
}

Commands pages(std::uint32_t address, std::uint32_t count) {
    Commands out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(command("02", address + i * 256));
    return out;
}

Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Part {
    std::uint32_t address;
    Bytes bytes;
};

Segments segmentsOf(const std::vector<Part>& parts) {
    Segments segments;
    for (const Part& p : parts) segments.push_back({p.address, p.bytes.data(), p.bytes.size()});
    return segments;
}

// What the flash must hold: its contents before, with the parts written over them.
Bytes withParts(Bytes flash, const std::vector<Part>& parts) {
    for (const Part& p : parts) std::copy(p.bytes.begin(), p.bytes.end(), flash.begin() + p.address);
    return flash;
}

std::size_t callsOf(const char* function) {
    std::size_t calls = 0;
    for (std::size_t i = 0; i < tsim_trace_size(); ++i) {
        tsim_call call{};
        tsim_trace_get(i, &call);
        calls += std::string(call.function) == function && call.status == 0;
    }
    return calls;
}

std::size_t commandsSent(int board, std::uint8_t opcode) {
    const std::vector<tsim_flash_op> ops = flashOps(board);
    return static_cast<std::size_t>(
        std::count_if(ops.begin(), ops.end(), [opcode](const tsim_flash_op& op) { return op.opcode == opcode; }));
}

// The gap between the two holds the other data of a whole 64 KiB block (0x020000-0x02FFFF) and
// of the ends of the blocks and 4 KiB sectors that it shares with the segments.
std::vector<Part> gappedImage() { return {{0x10800, randomBytes(0x9000, 71)}, {0x30400, randomBytes(0x2000, 72)}}; }

constexpr std::uint32_t flashChecked = 1u << 20;

}  // namespace

TEST_F(FastTest, AGappedImageIsWrittenInOneRunAndItsGapStaysAsItWas) {
    const std::vector<Part> parts = gappedImage();
    const Bytes before = flashContents(board, 0, flashChecked);
    const BoardInfo listedBoard = listed();
    tsim_trace_clear();
    options.keepReadBack = true;
    ASSERT_EQ(engine.program(listedBoard, segmentsOf(parts), options), Result::completed)
        << testing::PrintToString(reporter.lines);

    EXPECT_EQ(callsOf("FT_Open"), 1u);
    EXPECT_EQ(commandsSent(board, 0x9F), 1u) << "the ID is read once";
    EXPECT_EQ(progBAssertions(board), 1) << "PROG_B was let go between the segments";
    for (const tsim_flash_op& op : flashOps(board)) EXPECT_EQ(op.prog_b, 1);
    EXPECT_TRUE(progBReleased(board));
    EXPECT_TRUE(deviceClosed());
    // The block wholly in the gap is read only for the read-back, after the verify.
    EXPECT_THAT(reporter.phaseNames(), ElementsAre("read", "erase", "program", "verify", "read"));

    const Bytes after = flashContents(board, 0, flashChecked);
    EXPECT_EQ(after, withParts(before, parts)) << "a byte outside the segments changed";
    const std::uint32_t first = parts.front().address;
    const std::uint32_t end = parts.back().address + static_cast<std::uint32_t>(parts.back().bytes.size());
    EXPECT_EQ(Bytes(engine.readBack().begin(), engine.readBack().end()),
              Bytes(after.begin() + first, after.begin() + end));
}

// A byte read back wrong in either segment, or in the gap's block, is found by the run.
TEST_F(FastTest, EverySegmentOfAGappedImageIsVerified) {
    const std::vector<Part> parts = gappedImage();
    const std::uint32_t wrongAt[] = {parts[0].address + 0x100, parts[1].address + 0x1FFF};
    for (const std::uint32_t address : wrongAt) {
        SCOPED_TRACE(address);
        freshBoard();
        tsim_set_read_bit_error(board, address, 0x04);
        EXPECT_EQ(engine.program(listed(), segmentsOf(parts), options), Result::mismatch);
        EXPECT_EQ(engine.figures().firstDifference, address);
        EXPECT_EQ(engine.figures().differences, 1u);
        EXPECT_EQ(engine.verify(listed(), segmentsOf(parts), options), Result::mismatch);
        EXPECT_EQ(engine.figures().firstDifference, address);
        EXPECT_EQ(engine.figures().differences, 1u);
    }
}

// verify reads each segment once in one run, and the gaps only when the read-back is kept.
TEST_F(FastTest, VerifyOfAGappedImageIsOneRunAndItsReadBackHoldsTheGapsAsRead) {
    const std::vector<Part> parts = gappedImage();
    for (const Part& p : parts) tsim_flash_write(board, p.address, p.bytes.data(), p.bytes.size());
    const BoardInfo listedBoard = listed();
    tsim_trace_clear();
    ASSERT_EQ(engine.verify(listedBoard, segmentsOf(parts), options), Result::completed);
    EXPECT_THAT(reporter.phaseNames(), ElementsAre("verify"));
    EXPECT_EQ(engine.figures().bytesVerified, parts[0].bytes.size() + parts[1].bytes.size());
    EXPECT_THAT(engine.readBack(), IsEmpty());

    options.keepReadBack = true;
    reporter = RecordingReporter();
    // A bit that reads wrong in the gap shows in the read-back: the gap was read from the flash.
    const std::uint32_t inGap = 0x24321;
    tsim_set_read_bit_error(board, inGap, 0x80);
    ASSERT_EQ(engine.verify(listedBoard, segmentsOf(parts), options), Result::completed);
    EXPECT_THAT(reporter.phaseNames(), ElementsAre("verify", "read"));
    EXPECT_EQ(callsOf("FT_Open"), 2u);
    const std::uint32_t first = parts.front().address;
    Bytes expected = flashContents(board, first, 0x32400 - first);
    expected[inGap - first] ^= 0x80;
    EXPECT_EQ(Bytes(engine.readBack().begin(), engine.readBack().end()), expected);
    EXPECT_THAT(changesCarriedOut(board), IsEmpty());
}

// An erase unit that two segments share is erased once, its other data (between the segments and
// after them) programmed back first.
TEST_F(FastTest, AnEraseUnitSharedByTwoSegmentsIsErasedOnce) {
    struct Case {
        const char* name;
        std::vector<Part> parts;
        Commands expected;
    };
    const Case cases[] = {
        {"a 4 KiB sector", {{0x40000, randomBytes(0x800, 73)}, {0x40C00, randomBytes(0x200, 74)}},
         Commands{command("20", 0x40000)} + pages(0x40800, 4) + pages(0x40E00, 2) + pages(0x40000, 8) +
             pages(0x40C00, 2)},
        {"a 64 KiB block, every sector of it changing", {{0x60000, randomBytes(0x8000, 75)}, {0x68400, randomBytes(0x7C00, 76)}},
         Commands{command("D8", 0x60000)} + pages(0x68000, 4) + pages(0x60000, 128) + pages(0x68400, 124)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard();
        const Bytes before = flashContents(board, 0, flashChecked);
        ASSERT_EQ(engine.program(listed(), segmentsOf(c.parts), options), Result::completed)
            << testing::PrintToString(reporter.lines);
        EXPECT_THAT(changesCarriedOut(board), ElementsAreArray(c.expected));
        EXPECT_EQ(flashContents(board, 0, flashChecked), withParts(before, c.parts));
    }
}

// Two segments that touch inside a page fill its block between them: the page takes bytes of
// both, and the block's bytes are wanted from neither segment alone, in either mode.
TEST_F(FastTest, SegmentsThatTouchInsideAPageAreWrittenAndReadBackAsOne) {
    const std::vector<Part> parts = {{0x80000, randomBytes(0x8080, 77)}, {0x88080, randomBytes(0x7F80, 78)}};
    for (const bool incremental : {true, false}) {
        SCOPED_TRACE(incremental ? "incremental" : "full");
        freshBoard();
        const Bytes before = flashContents(board, 0, flashChecked);
        options.incremental = incremental;
        options.keepReadBack = true;
        ASSERT_EQ(engine.program(listed(), segmentsOf(parts), options), Result::completed)
            << testing::PrintToString(reporter.lines);
        const Bytes expected = withParts(before, parts);
        EXPECT_EQ(flashContents(board, 0, flashChecked), expected);
        EXPECT_EQ(engine.readBack(), Bytes(expected.begin() + 0x80000, expected.begin() + 0x90000));
    }
}

// What stands in the way of any segment refuses the whole image before the first one is written.
TEST_F(FastTest, AGappedImageIsRefusedAsAWholeBeforeAnythingChanges) {
    struct Case {
        const char* name;
        const char* chip;
        std::function<void(int)> prepare;
        std::vector<Part> parts;
        Result result;
    };
    const Case cases[] = {
        {"the update's block protected", nullptr, [](int b) { tsim_set_flash_status(b, 0x04, 0x00); },
         {{0x10000, randomBytes(0x1000, 77)}, {0xFF0000, randomBytes(0x1000, 78)}}, Result::flashProtected},
        {"the update beyond the 8 MiB chip", "MX25L6433F", [](int) {},
         {{0x10000, randomBytes(0x1000, 77)}, {0x7FF000, randomBytes(0x2000, 78)}}, Result::imageTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard(c.chip);
        c.prepare(board);
        EXPECT_EQ(engine.program(listed(), segmentsOf(c.parts), options), c.result)
            << testing::PrintToString(reporter.lines);
        EXPECT_THAT(changesCarriedOut(board), IsEmpty());
        EXPECT_TRUE(deviceClosed());
    }
}
