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
#include "sim_readers.h"
#include "tarnsim.h"

#include "test_bytes.h"

// The bytes of every FT_Write, one entry per call.
std::vector<Bytes> writes();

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
