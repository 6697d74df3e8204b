// One run of the fast engine on a simulated board, for the benchmark's rows of that engine: a
// full write over other data, the same image again (nothing to change), and an image that
// differs from the flash in one 64 KiB block.
#ifndef TARNBENCH_FAST_RUN_H
#define TARNBENCH_FAST_RUN_H

#include <cstdint>
#include <string>

#include "record.h"

namespace bench {

enum class FastScenario { fullWrite, unchanged, oneBlock };
constexpr FastScenario fastScenarios[] = {FastScenario::fullWrite, FastScenario::unchanged, FastScenario::oneBlock};

// "full", "unchanged", "block": as the runner's --fast names them.
inline const char* fastScenarioName(FastScenario scenario) {
    switch (scenario) {
    case FastScenario::fullWrite: return "full";
    case FastScenario::unchanged: return "unchanged";
    case FastScenario::oneBlock: return "block";
    }
    return "?";
}

inline bool parseFastScenario(const std::string& name, FastScenario* scenario) {
    for (FastScenario s : fastScenarios)
        if (name == fastScenarioName(s)) {
            *scenario = s;
            return true;
        }
    return false;
}

// The block that differs in the one-block scenario: in the middle of the image.
std::uint32_t changedBlockAddress(std::uint32_t imageBytes);

// Sets the board's flash up for the scenario, programs the image from address 0 through the
// fast engine at 30 MHz and stores the figures of its read, erase, program and verify phases
// and of the whole run. Returns whether the flash holds the image and nothing else changed.
// paced: the simulator follows wall time and the engine sleeps for real, as with a board; the
// wall time, the process's CPU, the simulator's own CPU and the sleeps are stored as paced.*.
bool fastRun(int board, FastScenario scenario, std::uint32_t imageBytes, Record& record, bool paced = false);

}  // namespace bench

#endif
