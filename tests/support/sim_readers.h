// What the simulator recorded, copied out of it for tests: the call trace, and a board's flash
// commands, GPIO history and flash array. Both simulator fronts export the tsim_ functions these
// read; each test program links the front it drives.
#ifndef TARNFLASH_TESTS_SIM_READERS_H
#define TARNFLASH_TESTS_SIM_READERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnsim.h"
#include "test_bytes.h"

// One traced call, kept after the trace is cleared.
struct SimCall {
    std::string function;
    int board;
    int channel;
    std::uint32_t status;
    std::uint64_t args[4];
    std::uint32_t count;
    Bytes data;
    std::uint64_t timeNs;
};

std::vector<SimCall> traceCalls();
std::vector<std::string> traceFunctions();
// The calls of one function, in order.
std::vector<SimCall> callsOf(const std::string& function);
std::size_t countCalls(const std::string& function);

std::vector<tsim_flash_op> flashOps(int board);
// The board's GPIO events from the index `from` of its history on.
std::vector<tsim_gpio_event> gpioHistory(int board, std::size_t from = 0);
// The last GPIO event, or one of zeros when there is none.
tsim_gpio_event lastGpio(int board);
Bytes flashContents(int board, std::uint32_t address, std::size_t count);

#endif
