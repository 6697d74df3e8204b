// The waits for a busy flash: a host sleep for most of the operation's typical time, then status
// reads clocked slowly. Wherever the operation's real end falls against the time the engine
// believes typical (during the sleep, at any point of the first slow read, or reads later), the
// end is seen by the read that covers it and no command is sent while the flash is still busy;
// a flash that stays busy still ends the wait at its bound.
#include <map>

#include "d2xx/command_bytes.h"
#include "fast_fixture.h"
#include "flash_link.h"

namespace {

constexpr std::uint32_t runHz = 30000000;

class BusyWaitTest : public FastTest {
protected:
    std::vector<std::string> lines;
    fastflash::FlashLink link{[this](const std::string& line) { lines.push_back(line); }};
    tsim_chip chip{};

    void SetUp() override {
        FastTest::SetUp();
        tsim_board_chip(board, &chip);
        link.setClock([] { return tsim_time_ns() / 1000000; });
        link.setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
        ASSERT_TRUE(link.loadDriver());
        bool isListed = false;
        const std::vector<BoardInfo> boards = link.listBoards(&isListed);
        ASSERT_EQ(boards.size(), 1u);
        ASSERT_TRUE(link.open(boards[0], runHz));
    }

    fastflash::EraseCommand blockErase(std::uint64_t typicalUs) const {
        fastflash::EraseCommand command;
        command.opcode = spinor::blockErase64K;
        command.size = chip.sector_size;
        command.typicalUs = static_cast<std::uint32_t>(typicalUs);
        command.maxUs = 4 * chip.sector_erase_us;
        return command;
    }

    // The commands after index `from` of the log that the flash ignored.
    std::vector<std::string> ignoredSince(std::size_t from) const {
        std::vector<std::string> ignored;
        const std::vector<tsim_flash_op> ops = flashOps(board);
        for (std::size_t i = from; i < ops.size(); ++i)
            if (!ops[i].accepted) ignored.push_back(std::to_string(ops[i].opcode) + "@" + std::to_string(ops[i].time_ns));
        return ignored;
    }
};

// How the time the engine believes typical compares with the flash's real time: the real end
// falls during the host's sleep (beliefs above 8/7 of it), inside the first slow read at its
// start, middle and end, or in a later read (beliefs below it).
const double beliefs[] = {2.0, 1.15, 1.14, 1.10, 1.05, 1.02, 1.0, 0.98, 0.9, 0.6};

TEST_F(BusyWaitTest, AnEraseEndIsSeenWhereverItFalls) {
    for (const double belief : beliefs) {
        SCOPED_TRACE("believed typical time x" + std::to_string(belief));
        const std::uint64_t typicalUs = static_cast<std::uint64_t>(chip.sector_erase_us * belief);
        const std::size_t before = flashOps(board).size();
        ASSERT_TRUE(link.erase(blockErase(typicalUs), 0, 0)) << lines.back();
        const std::uint64_t returnedNs = tsim_time_ns();
        const std::vector<tsim_flash_op> ops = flashOps(board);
        std::uint64_t endNs = 0, sleepEndNs = 0;
        for (std::size_t i = before; i < ops.size(); ++i)
            if (ops[i].opcode == spinor::blockErase64K && ops[i].accepted) {
                endNs = ops[i].time_ns + std::uint64_t{chip.sector_erase_us} * 1000;
                sleepEndNs = ops[i].time_ns + fastflash::busywait::sleepBeforePollUs(typicalUs) * 1000;
            }
        ASSERT_NE(endNs, 0u) << "the erase was not carried out";
        EXPECT_GE(returnedNs, endNs);
        // Seen by the read that covers the end (or the first after the host's sleep): at most
        // one read of a thirty-second of the believed time (or 100 us) and a few microframes of
        // USB after it.
        EXPECT_LE(returnedNs, std::max(endNs, sleepEndNs) + std::max<std::uint64_t>(typicalUs / 32, 100) * 1000 +
                                  2000000);

        // The next command goes to an idle flash.
        const Bytes page = randomBytes(256, 7);
        std::uint32_t resent = 0;
        ASSERT_TRUE(link.program({{0, page.data(), 256}}, {chip.page_program_us, 3000, 0}, {}, &resent));
        EXPECT_EQ(resent, 0u);
        EXPECT_THAT(ignoredSince(before), testing::IsEmpty());
        EXPECT_EQ(flashContents(board, 0, 256), page);
    }
}

// The page pipeline sends each page while the one before may still be programming; whatever the
// engine believes of the page time, every page is programmed once and none is lost.
TEST_F(BusyWaitTest, EveryPageIsProgrammedOnceWhereverItsEndFalls) {
    constexpr std::uint32_t pageCount = 12;
    for (const double belief : beliefs) {
        SCOPED_TRACE("believed page time x" + std::to_string(belief));
        ASSERT_TRUE(link.erase(blockErase(chip.sector_erase_us), 0, 0));
        const std::size_t before = flashOps(board).size();
        const Bytes data = randomBytes(pageCount * 256, static_cast<unsigned>(belief * 100));
        std::vector<fastflash::FlashLink::Page> pages;
        for (std::uint32_t i = 0; i < pageCount; ++i) pages.push_back({i * 256, data.data() + i * 256, 256});
        const auto typicalUs = static_cast<std::uint32_t>(chip.page_program_us * belief);
        std::uint32_t resent = 0;
        ASSERT_TRUE(link.program(pages, {typicalUs, 3000, 0}, {}, &resent)) << lines.back();
        std::map<std::uint32_t, int> taken;
        const std::vector<tsim_flash_op> ops = flashOps(board);
        for (std::size_t i = before; i < ops.size(); ++i)
            if (ops[i].opcode == spinor::pageProgram && ops[i].accepted) ++taken[ops[i].address];
        EXPECT_EQ(taken.size(), pageCount);
        for (const auto& [address, times] : taken) EXPECT_EQ(times, 1) << "page at " << address;
        EXPECT_EQ(flashContents(board, 0, data.size()), data);
        std::uint8_t status1 = 0xFF, status2 = 0;
        tsim_get_flash_status(board, &status1, &status2);
        EXPECT_EQ(status1 & spinor::statusBusy, 0) << "the last page's wait ended while it was programming";
    }
}

// Several pages go in one USB write, which reaches the bridge in packets of 512 bytes. A packet
// that ended between the chip select rising after Page Program and the poll's first status read
// could come late on a busy bus, after the page was programmed, which would then look refused.
// Whatever the pages' lengths (those of 210 and 120 bytes would put that window across a packet's
// end), every write keeps it within one packet.
TEST_F(BusyWaitTest, NoUsbPacketEndsBetweenAPagesProgrammingAndItsPoll) {
    for (const std::uint32_t length : {256u, 210u, 120u}) {
        SCOPED_TRACE("pages of " + std::to_string(length) + " bytes");
        ASSERT_TRUE(link.erase(blockErase(chip.sector_erase_us), 0, 0));
        const Bytes data = randomBytes(64 * 256, length);
        std::vector<fastflash::FlashLink::Page> pages;
        for (std::uint32_t i = 0; i < 64; ++i) pages.push_back({i * 256, data.data() + i * 256, length});
        tsim_trace_clear();
        std::uint32_t resent = 0;
        ASSERT_TRUE(link.program(pages, {chip.page_program_us, 3000, 0}, {}, &resent)) << lines.back();
        std::size_t programmed = 0, writesOfSeveral = 0;
        for (std::size_t i = 0; i < tsim_trace_size(); ++i) {
            tsim_call call{};
            tsim_trace_get(i, &call);
            if (std::string(call.function) != "FT_Write" || call.status != 0) continue;
            // Its MPSSE commands: GPIO (0x80), divisor (0x86), bytes out (0x11, the bytes
            // follow), bytes in (0x20), send-immediate (0x87).
            std::size_t programStarts = 0, pagesHere = 0;
            bool polled = true;
            for (std::size_t at = 0; at < call.data_len;) {
                const std::uint8_t op = call.data[at];
                ASSERT_TRUE(op == 0x80 || op == 0x86 || op == 0x11 || op == 0x20 || op == 0x87) << int(op);
                const std::size_t count = op == 0x87 ? 0 : (call.data[at + 1] | (call.data[at + 2] << 8)) + 1u;
                if (op == 0x11 && call.data[at + 3] == spinor::pageProgram) {
                    programStarts = at + 3 + count;  // chip select rises with the GPIO write next
                    polled = false;
                    ++pagesHere;
                } else if (op == 0x20 && !polled) {
                    EXPECT_EQ(programStarts / 512, (at + 2) / 512)
                        << "a packet ends between byte " << programStarts << " and byte " << at + 2;
                    polled = true;
                }
                at += op == 0x87 ? 1 : op == 0x11 ? 3 + count : 3;
            }
            programmed += pagesHere;
            writesOfSeveral += pagesHere > 1;
        }
        EXPECT_EQ(programmed, 64u + resent);
        EXPECT_GT(writesOfSeveral, 0u);
        for (std::uint32_t i = 0; i < 64; ++i)
            EXPECT_EQ(flashContents(board, i * 256, length), Bytes(data.begin() + i * 256, data.begin() + i * 256 + length));
    }
}

TEST_F(BusyWaitTest, AFlashStuckBusyEndsTheWaitAtItsBound) {
    const fastflash::EraseCommand command = blockErase(chip.sector_erase_us);
    const std::uint64_t boundNs = (std::uint64_t{command.maxUs} * 3 / 2 / 1000 + 500) * 1000000;
    tsim_set_flash_stuck_busy(board, 1);
    const std::uint64_t startNs = tsim_time_ns();
    EXPECT_FALSE(link.erase(command, 0, 0));
    const std::uint64_t waitedNs = tsim_time_ns() - startNs;
    EXPECT_EQ(link.failure(), fastflash::FlashLink::Failure::timeout);
    EXPECT_GE(waitedNs, boundNs);
    EXPECT_LE(waitedNs, boundNs + std::uint64_t{command.typicalUs} / 32 * 1000 + 5000000);
    EXPECT_THAT(lines.back(), testing::HasSubstr("Timed out waiting for the flash to finish the erase"));
}

}  // namespace

// With simulated time following wall time and the host's real sleep, as with a board: the erase
// and the pages are waited for as the simulated ones are, and the flash holds the image.
TEST_F(FastTest, WaitsWithTheRealSleepOnAPacedBoard) {
    engine.setSleep(nullptr);
    const Bytes image = randomBytes(64 * 1024, 5);
    options.incremental = false;
    tsim_set_pacing(1.0);
    const fastflash::Result result = engine.program(listed(), image, 0, options);
    tsim_set_pacing(0);
    ASSERT_EQ(result, fastflash::Result::completed) << engine.figures().reason;
    EXPECT_EQ(flashContents(board, 0, image.size()), image);
    EXPECT_EQ(engine.figures().pagesResent, 0u);
}
