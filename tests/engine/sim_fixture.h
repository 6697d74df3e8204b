// Engine tests against the simulated board: the simulator's D2XX library is linked into the test
// and loaded again by name through the engine's own LoadFTLib.
#ifndef TARNFLASH_TESTS_SIM_FIXTURE_H
#define TARNFLASH_TESTS_SIM_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_engine.h"
#include "tarnsim.h"

#include "test_bytes.h"

// What the trace says about one D2XX call, copied out of the simulator.
struct Call {
    std::string function;
    std::uint32_t status;
    std::uint64_t args[4];
    std::uint32_t count;
    Bytes data;
    std::uint64_t timeNs;
};

std::vector<Call> traceCalls();
std::vector<std::string> traceFunctions();
// Calls of one function, in order.
std::vector<Call> callsOf(const char* function);
// The bytes of every FT_Write, one entry per call.
std::vector<Bytes> writes();
std::vector<tsim_flash_op> flashOps(int board);
std::vector<tsim_gpio_event> gpioHistory(int board);
Bytes flashContents(int board, std::uint32_t address, std::size_t count);

class SimTest : public testing::Test {
protected:
    RecordingEngine engine;

    void SetUp() override;
    // Plugs in a default Tarn board.
    int addTarnBoard(const char* serial);
    // Plugs in a board of another product (an unrelated FTDI device).
    int addBoard(tsim_bridge bridge, const char* product, const char* serial = nullptr);
    // Plugs in a Tarn board, scans, opens it and sets the channel up, then forgets the set-up's
    // trace and log. Returns the board.
    int plugAndOpenBoard();
    // Closes the device, clears the simulator and plugs in and opens a fresh board.
    int freshBoard();
    void openScannedBoard();
    // Clears the recorded log, hooks and trace.
    void forget();
    // Lets simulated time pass by asking the open device for its queue (written commands take
    // effect on the board when their USB transfer completes). The queries stay in the trace.
    void settle();
    // Waits, by queue queries, until the open device holds count bytes to read.
    void waitUntilQueued(unsigned int count);
};

#endif
