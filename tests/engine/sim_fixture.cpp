#include "sim_fixture.h"

#include <fstream>
#include <iterator>
#include <random>

// The simulator's D2XX library is linked in: the fixture asks it about the device the engine has
// open, beside the engine.
extern "C" FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* queued);

std::vector<Call> traceCalls() {
    std::vector<Call> calls;
    const std::size_t size = tsim_trace_size();
    calls.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        tsim_call raw;
        if (tsim_trace_get(i, &raw) != 0) break;
        Call call{raw.function, raw.status, {}, raw.count, {}, raw.time_ns};
        std::copy(std::begin(raw.args), std::end(raw.args), call.args);
        if (raw.data != nullptr) call.data.assign(raw.data, raw.data + raw.data_len);
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> traceFunctions() {
    std::vector<std::string> names;
    for (const Call& call : traceCalls()) names.push_back(call.function);
    return names;
}

std::vector<Call> callsOf(const char* function) {
    std::vector<Call> calls;
    for (Call& call : traceCalls())
        if (call.function == function) calls.push_back(std::move(call));
    return calls;
}

std::vector<Bytes> writes() {
    std::vector<Bytes> out;
    for (Call& call : callsOf("FT_Write")) out.push_back(std::move(call.data));
    return out;
}

std::vector<tsim_flash_op> flashOps(int board) {
    std::vector<tsim_flash_op> ops(tsim_flash_ops_size(board));
    for (std::size_t i = 0; i < ops.size(); ++i) tsim_flash_ops_get(board, i, &ops[i]);
    return ops;
}

std::vector<tsim_gpio_event> gpioHistory(int board) {
    std::vector<tsim_gpio_event> events(tsim_gpio_history_size(board));
    for (std::size_t i = 0; i < events.size(); ++i) tsim_gpio_history_get(board, i, &events[i]);
    return events;
}

Bytes flashContents(int board, std::uint32_t address, std::size_t count) {
    Bytes bytes(count);
    tsim_flash_read(board, address, bytes.data(), count);
    return bytes;
}

void SimTest::SetUp() {
    tsim_reset();
    ASSERT_EQ(engine.LoadFTLib(), 0u);
    ASSERT_TRUE(engine.log.empty());
    engine.setClock([] { return tsim_time_ns() / 1000000; });
}

int SimTest::addTarnBoard(const char* serial) {
    const int board = tsim_add_tarn_board(serial);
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
    engine.closeSPI();
    tsim_reset();
    return plugAndOpenBoard();
}

void SimTest::openScannedBoard() {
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
    for (int i = 0; i < 100000 && queued < count; ++i) FT_GetQueueStatus(engine.deviceHandle(), &queued);
    ASSERT_GE(queued, count);
    tsim_trace_clear();
}
