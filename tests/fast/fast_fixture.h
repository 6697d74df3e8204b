// The fast engine against the simulated board: the simulator's D2XX library is linked in and
// loaded again by name through the adapter; waits run on the simulated clock.
#ifndef TARNFLASH_TESTS_FAST_FIXTURE_H
#define TARNFLASH_TESTS_FAST_FIXTURE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.h"
#include "sim_readers.h"
#include "tarnsim.h"
#include "test_bytes.h"

// Records what the engine reports; a stop can be requested after a number of progress calls.
class RecordingReporter : public fastflash::Reporter {
public:
    struct Phase {
        std::string name;
        std::uint64_t total;
        std::uint64_t startNs;
    };
    std::vector<Phase> phases;
    std::vector<std::string> lines;
    std::uint64_t progressCalls = 0;
    std::uint64_t stopAfterProgress = 0;  // 0: never
    std::string stopInPhase;              // where the count applies; empty: anywhere

    void phaseBegins(const std::string& name, std::uint64_t total) override {
        phases.push_back({name, total, tsim_time_ns()});
        progressCalls = 0;
    }
    void progress(std::uint64_t, std::uint64_t) override { ++progressCalls; }
    void log(const std::string& line) override { lines.push_back(line); }
    bool stopRequested() override {
        const bool inPhase = stopInPhase.empty() || (!phases.empty() && phases.back().name == stopInPhase);
        return stopAfterProgress != 0 && inPhase && progressCalls >= stopAfterProgress;
    }
    std::vector<std::string> phaseNames() const {
        std::vector<std::string> names;
        for (const Phase& p : phases) names.push_back(p.name);
        return names;
    }
};

// Arms a fault (once) when the run reaches a phase.
class ArmingReporter : public RecordingReporter {
public:
    std::string armIn;
    std::function<void()> arm;
    void phaseBegins(const std::string& name, std::uint64_t total) override {
        RecordingReporter::phaseBegins(name, total);
        if (name == armIn && arm) {
            arm();
            arm = nullptr;
        }
    }
};

// The changing commands (erase and page program) the flash carried out, as "20@001000",
// "D8@010000", "C7", "02@000100".
std::vector<std::string> changesCarriedOut(int board);
// PROG_B is released (ADBUS7 an output driven low) in the board's last GPIO state.
bool progBReleased(int board);
// ADBUS7 is driven high in the board's last GPIO state (never driven counts as not asserted).
bool progBAsserted(int board);
// How many times PROG_B went from not asserted to asserted over the board's GPIO history: once for
// each time the FPGA was held and let go.
int progBAssertions(int board);
// The device is closed when the trace's last FT_Open has an FT_Close after it.
bool deviceClosed();
// Every device opened (FT_Open succeeded) was closed again, when several were open at once.
bool allDevicesClosed();
// Lines that tell of a failure, leaving out those that tell of what was done about it.
std::vector<std::string> failureLines(const std::vector<std::string>& lines);

class FastTest : public testing::Test {
protected:
    RecordingReporter reporter;
    fastflash::Engine engine{reporter};
    fastflash::Options options;
    int board = -1;

    void SetUp() override;
    // Starts again with one board of this chip profile whose flash holds other data.
    int freshBoard(const char* chip = nullptr, unsigned otherDataSeed = 99);
    // The board as the engine lists it.
    BoardInfo listed();
};

#endif
