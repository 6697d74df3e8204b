// The broken-write table, run on each simulated front the engine can drive: the simulator's D2XX
// library in process, and our D2XX library over libftdi with the simulator's libusb. Each test
// program links one front and instantiates the table with it (broken_write_d2xx_front.cpp,
// tests/libftdi/broken_write_stack_front.cpp).
#ifndef TARNFLASH_TESTS_BROKEN_WRITE_TABLE_H
#define TARNFLASH_TESTS_BROKEN_WRITE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "recording_engine.h"
#include "test_bytes.h"

// What differs between the fronts: which call the simulator breaks, and when the engine hears of it.
struct WriteFront {
    const char* name;
    // The call that carries one write of the engine to the bridge; the simulator fails or
    // shortens its n-th one.
    const char* writeCall;
    std::uint32_t failure;  // the status a failed writeCall returns
    // The length of each write in the trace, in order.
    std::vector<std::size_t> (*writeLengths)();
    // Writes complete in flight: a broken one is reported by the call after it, which need not be
    // a write. The failure stands until one of the engine's writes meets it and sets the bridge up
    // again, so one more frame may fail, and the last write of an operation is reported by the
    // next frame.
    bool reportedLate;
};

inline void PrintTo(const WriteFront* front, std::ostream* out) { *out << front->name; }

class BrokenWrite : public testing::TestWithParam<const WriteFront*> {
protected:
    struct Operation {
        const char* name;
        std::uint32_t first, last;  // the range it works on
        // Prepares the flash (beyond filling it with known data) and runs the operation.
        std::function<void(int board)> prepare;
        std::function<FT_STATUS(RecordingEngine&)> run;
    };

    RecordingEngine engine;
    int board = -1;

    void SetUp() override;
    void TearDown() override;
    // A new board filled with known data, prepared for op, scanned and opened, with the trace and
    // the log of the set-up forgotten.
    void freshFilledBoard(const Operation& op);
    // The length of each write of the operation when nothing breaks.
    std::vector<std::size_t> writeLengths(const Operation& op);
    void expectOnlyTheRangeTouched(const Operation& op);
    void expectBridgeInStep();
    void settle();
};

#endif
