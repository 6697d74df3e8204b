// The benchmark's own calculations: the physical limit, the split of a flash command log by
// activity, and the clock that a peer program runs on.
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "busy_lateness.h"
#include "flash_timeline.h"
#include "limit.h"
#include "tarnsim.h"

namespace {

bench::ChipFigures chip(std::uint64_t pageUs, std::uint64_t subsectorUs, std::uint64_t sectorUs, std::uint64_t chipUs) {
    bench::ChipFigures f;
    f.size = 16u << 20;
    f.pageSize = 256;
    f.sectorSize = 64u << 10;
    f.pageProgramNs = pageUs * 1000;
    f.subsectorEraseNs = subsectorUs * 1000;
    f.sectorEraseNs = sectorUs * 1000;
    f.chipEraseNs = chipUs * 1000;
    return f;
}

const bench::ChipFigures w25q = chip(400, 45000, 150000, 40000000);
const bench::ChipFigures n25q = chip(500, 250000, 700000, 170000000);

// At 6 MHz a byte takes 1333.3 ns; an erase command costs 7 bytes of clocking (9333 ns).
TEST(Limit, EraseTakesTheCheapestBlocksThatCoverTheImage) {
    struct Case {
        const char* what;
        const bench::ChipFigures& chip;
        std::uint32_t bytes;
        std::uint64_t expectedNs;
    };
    const Case cases[] = {
        {"whole 64 KiB blocks", w25q, 256u << 10, 4 * (150000000 + 9333)},
        {"a short tail in 4 KiB blocks", w25q, (64u << 10) + 8192, (150000000 + 9333) + 2 * (45000000 + 9333)},
        {"a long tail in one 64 KiB block", w25q, (64u << 10) + 60000, 2 * (150000000 + 9333)},
        {"the whole chip in blocks, cheaper than a chip erase", w25q, 16u << 20, 256ull * (150000000 + 9333)},
        {"the whole chip with one chip erase, cheaper than blocks", n25q, 16u << 20, 170000000000ull + 5333},
        {"nothing to erase", w25q, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(bench::eraseLimitNs(c.chip, c.bytes, 6e6), c.expectedNs) << c.what;
}

TEST(Limit, ProgramClocksEveryPageOnceBesideItsProgramTime) {
    // 1000 bytes: 4 pages, the last short: 4 x 0.4 ms and 1000 data bytes with 4 x 7 command bytes.
    EXPECT_EQ(bench::programLimitNs(w25q, 1000, 6e6), 2970667u);
    // 8192 pages at 30 MHz: 4.096 s of programming and 2 MiB + 8192 x 7 bytes of clocking.
    EXPECT_EQ(bench::programLimitNs(n25q, 2u << 20, 30e6), 4670532267u);
}

TEST(Limit, VerifyIsOneReadCommandAndTheImageClockedIn) {
    EXPECT_EQ(bench::verifyLimitNs(256u << 10, 6e6), 349530667u);
    const bench::Limit limit = bench::physicalLimit(w25q, 256u << 10, 6e6);
    EXPECT_EQ(limit.eraseNs, 600037332u);
    EXPECT_EQ(limit.programNs, 768682667u);
    EXPECT_EQ(limit.totalNs(), 1718250666u);
}

bench::FlashCommand command(std::uint64_t timeNs, std::uint8_t opcode, std::uint32_t length = 0, bool accepted = true) {
    return {timeNs, opcode, length, accepted};
}

// A peer's run in miniature: probe, read before writing, erase with polls, read the erased block
// back, program with polls, a command the busy chip ignored, verify, then closing.
TEST(FlashTimeline, EachStretchGoesToTheCommandItEndsOrWaitsFor) {
    const std::vector<bench::FlashCommand> commands = {
        command(10, 0x9F, 3),      // probe: other 10
        command(30, 0x03, 4096),   // read before: 20
        command(35, 0x06),         // Write Enable: owed to the erase
        command(40, 0x20),         // erase: 5 + 5
        command(90, 0x05, 1),      // poll: erase 50
        command(100, 0x05, 1),     // poll: erase 10
        command(120, 0x03, 4096),  // erased block read back: between 20
        command(125, 0x06),
        command(130, 0x02, 256),   // program: 5 + 5
        command(131, 0x06, 0, false),  // ignored while busy: program 1
        command(140, 0x05, 1),     // poll: program 9
        command(170, 0x03, 4096),  // verify: 30
    };
    const bench::Timeline t = bench::splitByActivity(commands, 0, 200);  // closing: other 30
    EXPECT_EQ(t.at(bench::Activity::other), 40u);
    EXPECT_EQ(t.at(bench::Activity::readBefore), 20u);
    EXPECT_EQ(t.at(bench::Activity::erase), 70u);
    EXPECT_EQ(t.at(bench::Activity::readBetween), 20u);
    EXPECT_EQ(t.at(bench::Activity::program), 20u);
    EXPECT_EQ(t.at(bench::Activity::verify), 30u);
    std::uint64_t sum = 0;
    for (std::uint64_t ns : t.ns) sum += ns;
    EXPECT_EQ(sum, 200u);
    EXPECT_EQ(t.commands[0x05], 3u);
    EXPECT_EQ(t.commands[0x06], 2u);  // the ignored one is not counted
    EXPECT_EQ(t.readBytes[static_cast<std::size_t>(bench::Activity::readBefore)], 4096u);
    EXPECT_EQ(t.readBytes[static_cast<std::size_t>(bench::Activity::verify)], 4096u);
}

// The end of each erase and page is seen by the first status read to end after it; reads that
// end before it, ignored commands and other commands in between do not count.
TEST(BusyLateness, TheFirstStatusReadAfterTheEndSeesIt) {
    bench::OperationTimes times;
    times.blockEraseNs = 100;
    times.pageProgramNs = 10;
    const std::vector<bench::FlashCommand> commands = {
        command(0, 0xD8),           // erase: ends at 100
        command(60, 0x05, 1),       // still busy
        command(99, 0x05, 1),       // still busy
        command(107, 0x05, 1),      // sees it: 7 late
        command(200, 0x02, 256),    // page: ends at 210
        command(205, 0x02, 256, false),  // sent too early, ignored: not a page
        command(209, 0x06),
        command(211, 0x05, 1),      // sees it: 1 late
        command(300, 0x02, 256),    // page: ends at 310
        command(325, 0x05, 40),     // sees it: 15 late
        command(400, 0xD8),         // erase: ends at 500
        command(500, 0x05, 1),      // sees it at once
    };
    const bench::BusyLateness late = bench::busyLateness(commands, times);
    EXPECT_EQ(late.erase.count, 2u);
    EXPECT_EQ(late.erase.totalNs, 7u);
    EXPECT_EQ(late.erase.maxNs, 7u);
    EXPECT_EQ(late.page.count, 2u);
    EXPECT_EQ(late.page.meanNs(), 8u);
    EXPECT_EQ(late.page.maxNs, 15u);
}

// Our run: no reads before or between; the stretch before the first erase includes opening the
// device, which is owed to that erase as the Write Enable before it is.
TEST(FlashTimeline, WithoutProgramsEveryReadComesBeforeWriting) {
    const bench::Timeline erased = bench::splitByActivity({command(5, 0x06), command(8, 0xD8), command(20, 0x05)}, 0, 25);
    EXPECT_EQ(erased.at(bench::Activity::erase), 20u);
    EXPECT_EQ(erased.at(bench::Activity::other), 5u);
    const bench::Timeline readOnly = bench::splitByActivity({command(50, 0x03, 100)}, 0, 50);
    EXPECT_EQ(readOnly.at(bench::Activity::readBefore), 50u);
    EXPECT_EQ(bench::splitByActivity({}, 10, 40).at(bench::Activity::other), 30u);
}

std::uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// This test program links the peer library, so its sleeps and clock are the ones a peer gets.
TEST(PeerClock, SleepsAndBusyWaitsPassInSimulatedTime) {
    tsim_reset();
    const std::uint64_t start = tsim_time_ns();
    usleep(10000);
    EXPECT_EQ(tsim_time_ns() - start, 10000000u);
    const timespec request{0, 2500000};
    nanosleep(&request, nullptr);
    EXPECT_EQ(tsim_time_ns() - start, 12500000u);

    // A busy wait of 3 ms the way a program waits for a flash: it ends 3 ms later in simulated
    // time, within one clock read.
    const std::uint64_t waitStart = monotonicNs();
    const std::uint64_t simulatedStart = tsim_time_ns();
    while (monotonicNs() - waitStart < 3000000) {
    }
    const std::uint64_t waited = tsim_time_ns() - simulatedStart;
    EXPECT_GE(waited, 3000000u);
    EXPECT_LE(waited, 3002000u);

    // Wall-clock dates stay real.
    timespec date{};
    clock_gettime(CLOCK_REALTIME, &date);
    EXPECT_GT(date.tv_sec, 1600000000);
}

}  // namespace
