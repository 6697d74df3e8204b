/*
 * Drives the engine against simulated boards on simulated time. A test starts from a reset
 * simulator, plugs in a board, then scans and opens it; the log, hooks and call trace are then
 * emptied, so later checks see only the test's own actions. Waiting is done by polling the open
 * device's queue.
 */
#include "sim_fixture.h"

// The simulator's D2XX library is linked in: the fixture asks it about the device the engine has
// open, beside the engine.
extern "C" FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* queued);

std::vector<Bytes> writes() {
    std::vector<Bytes> out;
    for (SimCall& call : callsOf("FT_Write")) out.push_back(std::move(call.data));
    return out;
}

void SimTest::SetUp() {
    tsim_reset();
    ASSERT_EQ(engine.LoadFTLib(), 0u);
    ASSERT_TRUE(engine.log.empty());
    // Nanoseconds become milliseconds: 2,500,000 ns reads as 2.
    engine.setClock([] { return tsim_time_ns() / 1000000; });
}

int SimTest::addTarnBoard(const char* serial) {
    const int board = tsim_add_tarn_board(serial);
    // ASSERT_GE would not compile here, as it returns void.
    EXPECT_GE(board, 0);
    return board;
}

int SimTest::addBoard(tsim_bridge bridge, const char* product, const char* serial) {
    tsim_board_config config{};
    config.bridge = bridge;
    config.product = product;
    config.serial = serial;
    config.cs_pin = -1;
    const int board = tsim_add_board(&config);
    EXPECT_GE(board, 0);
    return board;
}

int SimTest::plugAndOpenBoard() {
    const int board = addTarnBoard("TA01");
    openScannedBoard();
    return board;
}

int SimTest::freshBoard() {
    // Closed before the reset, while the simulator still has the board behind the handle.
    engine.closeSPI();
    tsim_reset();
    return plugAndOpenBoard();
}

void SimTest::openScannedBoard() {
    // Leftover log lines would fail the empty-log check below.
    forget();
    ASSERT_EQ(engine.scanDevices(), 0u);
    ASSERT_GE(engine.boardCount(), 1u);
    ASSERT_EQ(engine.openSPI(0), 0u);
    ASSERT_TRUE(engine.log.empty()) << engine.log.front();
    forget();
}

void SimTest::forget() {
    engine.log.clear();
    engine.entries.clear();
    engine.progress.clear();
    engine.refreshes = 0;
    tsim_trace_clear();
}

void SimTest::settle() {
    const std::uint64_t until = tsim_time_ns() + 1000000;  // 1 ms: several microframes
    FT_DWORD queued = 0;
    while (tsim_time_ns() < until) FT_GetQueueStatus(engine.deviceHandle(), &queued);
}

void SimTest::waitUntilQueued(unsigned int count) {
    FT_DWORD queued = 0;
    // The bound makes missing data a failure, not a hang.
    for (int i = 0; i < 100000 && queued < count; ++i) FT_GetQueueStatus(engine.deviceHandle(), &queued);
    ASSERT_GE(queued, count);
    // Earlier calls go too, not just these queries.
    tsim_trace_clear();
}
