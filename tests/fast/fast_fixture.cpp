/*
 * Turns the simulator's flash, GPIO and driver-call records into plain answers for tests, and
 * prepares the fixture they run on. SetUp ties the engine's clock and sleeps to simulated time
 * before freshBoard resets the simulator and adds the one board. The helpers keep no state and
 * scan the records afresh, so they belong after the run they judge.
 */
#include "fast_fixture.h"

#include <cstdio>

std::vector<std::string> changesCarriedOut(int board) {
    std::vector<std::string> out;
    for (const tsim_flash_op& op : flashOps(board)) {
        if (!op.accepted) continue;
        if (op.opcode != 0x02 && op.opcode != 0x20 && op.opcode != 0xD8 && op.opcode != 0xC7) continue;
        char text[16];
        // Chip erase carries no address. The others take 2 + 1 + 6 characters and a terminator for
        // a 24-bit address, 10 of the 16.
        if (op.opcode == 0xC7)
            std::snprintf(text, sizeof text, "C7");
        else
            std::snprintf(text, sizeof text, "%02X@%06X", op.opcode, op.address);
        out.push_back(text);
    }
    return out;
}

bool progBReleased(int board) {
    const tsim_gpio_event last = lastGpio(board);
    // A pin left as an input fails the direction test here and in progBAsserted, so both can be
    // false at once.
    return (last.direction & 0x80) != 0 && (last.value & 0x80) == 0;
}

bool progBAsserted(int board) {
    const tsim_gpio_event last = lastGpio(board);
    return (last.direction & 0x80) != 0 && (last.value & 0x80) != 0;
}

int progBAssertions(int board) {
    int assertions = 0;
    bool asserted = false;
    for (std::size_t i = 0; i < tsim_gpio_history_size(board); ++i) {
        tsim_gpio_event event{};
        tsim_gpio_history_get(board, i, &event);
        const bool now = (event.direction & 0x80) != 0 && (event.value & 0x80) != 0;
        // Only a change to asserted counts: high, high, low, high gives 2.
        if (now && !asserted) ++assertions;
        asserted = now;
    }
    return assertions;
}

bool deviceClosed() {
    bool open = false;
    for (std::size_t i = 0; i < tsim_trace_size(); ++i) {
        tsim_call call{};
        tsim_trace_get(i, &call);
        const std::string f = call.function;
        // A failed open leaves the flag alone; an empty trace counts as closed.
        if (f == "FT_Open" && call.status == 0) open = true;
        if (f == "FT_Close") open = false;
    }
    return !open;
}

bool allDevicesClosed() {
    std::size_t opened = 0, closed = 0;
    for (std::size_t i = 0; i < tsim_trace_size(); ++i) {
        tsim_call call{};
        tsim_trace_get(i, &call);
        const std::string f = call.function;
        if (f == "FT_Open" && call.status == 0) ++opened;
        if (f == "FT_Close") ++closed;
    }
    // With two devices open, a single FT_Close satisfies deviceClosed, but totals of 2 and 1
    // differ here.
    return opened == closed;
}

std::vector<std::string> failureLines(const std::vector<std::string>& lines) {
    std::vector<std::string> failures;
    for (const std::string& line : lines) {
        // rfind at position 0 is a prefix test.
        const bool told = line.rfind("Flash ", 0) == 0 || line.rfind("Programming ", 0) == 0 ||
                          line.find(" is answered by ") != std::string::npos ||
                          line.find("set up again") != std::string::npos ||
                          line.find("was written back") != std::string::npos ||
                          line.find("may be lost: the board went away") != std::string::npos;
        if (!told) failures.push_back(line);
    }
    return failures;
}

void FastTest::SetUp() {
    engine.setClock([] { return tsim_time_ns() / 1000000; });
    engine.setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
    freshBoard();
}

int FastTest::freshBoard(const char* chip, unsigned otherDataSeed) {
    tsim_reset();
    tsim_board_config config{};
    config.bridge = TSIM_FT2232H;
    config.serial = "FA01";
    config.chip = chip;
    config.cs_pin = -1;
    board = tsim_add_board(&config);
    EXPECT_GE(board, 0);
    tsim_chip profile{};
    tsim_board_chip(board, &profile);
    // The size is read back from the added board, so the fill spans whichever chip was chosen.
    const Bytes other = randomBytes(profile.size, otherDataSeed);
    tsim_flash_write(board, 0, other.data(), other.size());
    reporter = RecordingReporter();
    return board;
}

BoardInfo FastTest::listed() {
    fastflash::Result result = fastflash::Result::deviceFailure;
    const std::vector<BoardInfo> boards = engine.listBoards(&result);
    EXPECT_EQ(result, fastflash::Result::completed);
    EXPECT_EQ(boards.size(), 1u);
    // EXPECT_EQ lets the test go on, so an empty list must be kept from front().
    return boards.empty() ? BoardInfo{} : boards.front();
}
