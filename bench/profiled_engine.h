// The flash engine as the window drives it, with every D2XX call counted and timed in simulated
// time, by function and by phase of the run, on whichever library the engine loaded.
#ifndef TARNBENCH_PROFILED_ENGINE_H
#define TARNBENCH_PROFILED_ENGINE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Tarnconfig.h"
#include "record.h"

namespace bench {

enum class RunPhase { other, erase, program, verify };
constexpr std::size_t runPhaseCount = 4;
const char* runPhaseName(RunPhase phase);

// D2XX calls by phase and function: how many, and the simulated time spent inside them.
class D2xxProfile {
public:
    static const std::vector<std::string>& functionNames();

    void setPhase(RunPhase phase) { current = static_cast<std::size_t>(phase); }
    void count(std::size_t function, std::uint64_t simNs);
    std::uint64_t totalCalls() const { return calls; }
    void store(Record& record) const;

private:
    struct Cost {
        std::uint64_t calls = 0;
        std::uint64_t simNs = 0;
    };
    std::size_t current = 0;
    std::uint64_t calls = 0;
    std::array<std::vector<Cost>, runPhaseCount> costs;
};

class ProfiledEngine : public tarnConfig {
public:
    ProfiledEngine();
    ~ProfiledEngine() override;

    void addLog(wxString line) override;
    const std::vector<std::string>& logLines() const { return log; }

    // Loads the driver library and puts counting entry points in front of its functions.
    // Returns LoadFTLib's result.
    std::uint32_t loadDriver();
    // The path of the library that the engine's FT_Open comes from.
    std::string driverPath() const;
    // Whether the loaded library itself, not one it depends on, defines this symbol (the
    // simulator's D2XX front defines tsim_*).
    bool driverDefines(const char* symbol) const;

    // Position of the first board found by the last scan whose entry names serial; -1 if none.
    int positionOf(const std::string& serial) const;

    // The window's programming run. Stores the figures of the run and of its erase, program and
    // verify phases in record.
    void programRun(unsigned int position, Record& record);
    bool completed() const;

    D2xxProfile& profile() { return d2xxProfile; }

private:
    void installCounters();
    Phase snapshot() const;

    std::vector<std::string> log;
    D2xxProfile d2xxProfile;
    void* libraryFtOpen = nullptr;
};

// ToggleCS holds the chip select low for 10 ms of wall time; three of them fall between the phases
// of a run. The simulator does not see that sleep, so it is added to the total as it is on a board.
constexpr std::uint64_t toggleCsSleepNs = 10000000;
constexpr unsigned int toggleCsPerRun = 3;

}  // namespace bench

#endif
