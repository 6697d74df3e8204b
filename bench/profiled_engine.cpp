/*
 * Puts a counting wrapper in front of each listed D2XX entry point and charges every call, with
 * the simulated time it took, to the phase then current in a D2xxProfile. loadDriver installs the
 * wrappers and must come before programRun, which moves the phase as the engine announces its
 * steps and subtracts snapshots taken at those boundaries. The wrappers find the profile through
 * one process-wide pointer, so one engine is profiled at a time.
 */
#include "profiled_engine.h"

#include <dlfcn.h>

#include <ctime>

#include "tarnsim.h"

namespace bench {

namespace {

// The D2XX functions in the order of the engine's entry-point table.
enum D2xxFunction : std::size_t {
// These values index both functionNames and the cost tables, which works because the names are
// generated from the same list.
#define TARNBENCH_ENUM(name, params) fn_##name,
    TARNFLASH_D2XX_FUNCTIONS(TARNBENCH_ENUM)
#undef TARNBENCH_ENUM
    d2xxFunctionCount
};

// The entry points are plain function pointers, so the counting wrappers reach the profile of the
// one engine that installed them through this pointer.
D2xxProfile* activeProfile = nullptr;

template <std::size_t Function, typename Pointer>
struct Counter;

// Takes the argument types out of the pointer type so that call matches the library's signature.
// The Function number gives each entry point its own library pointer, even when two share a
// signature.
template <std::size_t Function, typename... Args>
struct Counter<Function, FT_STATUS(FT_API*)(Args...)> {
    static inline FT_STATUS(FT_API* library)(Args...) = nullptr;
    static FT_STATUS FT_API call(Args... args) {
        const std::uint64_t start = tsim_time_ns();
        const FT_STATUS status = library(args...);
        // Without an active profile the call is still forwarded, only not counted.
        if (activeProfile != nullptr) activeProfile->count(Function, tsim_time_ns() - start);
        return status;
    }
};

// The engine's phases as the profile counts them: set-up and finish are "other".
RunPhase phaseOf(::RunPhase step) {
    switch (step) {
    case ::RunPhase::erase: return RunPhase::erase;
    case ::RunPhase::program: return RunPhase::program;
    case ::RunPhase::verify: return RunPhase::verify;
    case ::RunPhase::setUp:
    case ::RunPhase::finish: break;
    }
    return RunPhase::other;
}

std::uint64_t processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

const char* runPhaseName(RunPhase phase) {
    // In the order of bench::RunPhase, whose value is the index; the words become part of the
    // record keys.
    static const char* const names[runPhaseCount] = {"other", "erase", "program", "verify"};
    return names[static_cast<std::size_t>(phase)];
}

const std::vector<std::string>& D2xxProfile::functionNames() {
    static const std::vector<std::string> names = {
#define TARNBENCH_NAME(name, params) #name,
        TARNFLASH_D2XX_FUNCTIONS(TARNBENCH_NAME)
#undef TARNBENCH_NAME
    };
    return names;
}

void D2xxProfile::count(std::size_t function, std::uint64_t simNs) {
    std::vector<Cost>& phase = costs[current];
    // A phase's table stays empty until its first call, then gets a slot for every function at
    // once.
    if (phase.size() <= function) phase.resize(d2xxFunctionCount);
    ++phase[function].calls;
    phase[function].simNs += simNs;
    ++calls;
}

void D2xxProfile::store(Record& record) const {
    for (std::size_t p = 0; p < runPhaseCount; ++p) {
        for (std::size_t f = 0; f < costs[p].size(); ++f) {
            // Functions not called in a phase get no keys, so a missing key means zero calls.
            if (costs[p][f].calls == 0) continue;
            const std::string key =
                std::string("d2xx.") + runPhaseName(static_cast<RunPhase>(p)) + "." + functionNames()[f];
            record.set(key + ".calls", costs[p][f].calls);
            record.set(key + ".sim_ns", costs[p][f].simNs);
        }
    }
}

ProfiledEngine::ProfiledEngine() = default;

ProfiledEngine::~ProfiledEngine() {
    // Cleared only if it still points here, since a later engine may have installed its own
    // profile; otherwise a wrapper would count into a destroyed object.
    if (activeProfile == &d2xxProfile) activeProfile = nullptr;
}

void ProfiledEngine::addLog(wxString line) { log.push_back(line.ToStdString(wxConvUTF8)); }

std::uint32_t ProfiledEngine::loadDriver() {
    const std::uint32_t status = LoadFTLib();
    if (status != 0) return status;
    // Taken before installCounters replaces pFT_Open; afterwards the pointer would lead driverPath
    // to the wrapper's module instead of the driver.
    libraryFtOpen = reinterpret_cast<void*>(pFT_Open);
    installCounters();
    // The engine's clock then reads simulated milliseconds: 2500000 ns reads as 2.
    setClock([] { return tsim_time_ns() / 1000000; });
    return status;
}

std::string ProfiledEngine::driverPath() const {
    Dl_info info{};
    if (libraryFtOpen == nullptr || dladdr(libraryFtOpen, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

bool ProfiledEngine::driverDefines(const char* symbol) const {
    // dlsym on a handle also searches the library's dependencies, so the file that holds the
    // address found is compared with the driver's path.
    void* found = ftLibrary != nullptr ? dlsym(ftLibrary, symbol) : nullptr;
    Dl_info info{};
    if (found == nullptr || dladdr(found, &info) == 0 || info.dli_fname == nullptr) return false;
    return driverPath() == info.dli_fname;
}

void ProfiledEngine::installCounters() {
// The library's pointer must be saved before it is overwritten, or the wrapper would call itself.
#define TARNBENCH_WRAP(name, params)                               \
    Counter<fn_##name, PFN_##name>::library = p##name;             \
    p##name = &Counter<fn_##name, PFN_##name>::call;
    TARNFLASH_D2XX_FUNCTIONS(TARNBENCH_WRAP)
#undef TARNBENCH_WRAP
    activeProfile = &d2xxProfile;
}

int ProfiledEngine::positionOf(const std::string& serial) const {
    for (unsigned int i = 0; i < boardCount(); ++i)
        if (boardAt(i).serialNumber.ToStdString() == serial) return static_cast<int>(i);
    return -1;
}

// The figures are running totals, so they gain meaning as the difference of two snapshots.
// d2xxCalls comes from the wrappers, simCalls from the simulator's own count.
Phase ProfiledEngine::snapshot() const {
    tsim_stats stats{};
    tsim_get_stats(&stats);
    Phase p;
    p.simNs = tsim_time_ns();
    p.cpuNs = processCpuNs();
    p.d2xxCalls = d2xxProfile.totalCalls();
    p.simCalls = stats.d2xx_calls;
    p.usbTransfers = stats.usb_transfers;
    p.usbBytesOut = stats.usb_bytes_out;
    p.usbBytesIn = stats.usb_bytes_in;
    return p;
}

void ProfiledEngine::programRun(unsigned int position, Record& record) {
    // The phases' figures are taken at the boundaries the run announces; the chip-select pulse
    // that opens a phase belongs to the phase before it.
    Phase boundary[5]{};
    const Phase start = snapshot();
    d2xxProfile.setPhase(RunPhase::other);
    programBoard(position, [this, &boundary](::RunPhase step) {
        // The step's value is the slot. Slots 1 to 4 are read below as the starts of erase,
        // program and verify and the end of verify, so the engine's enum must keep that order.
        boundary[static_cast<std::size_t>(step)] = snapshot();
        d2xxProfile.setPhase(phaseOf(step));
    });
    const Phase end = snapshot();
    d2xxProfile.setPhase(RunPhase::other);

    (boundary[2] - boundary[1]).store(record, "erase");
    (boundary[3] - boundary[2]).store(record, "program");
    (boundary[4] - boundary[3]).store(record, "verify");
    Phase total = end - start;
    // Adds 3 x 10 ms, or 30000000 ns, to the total alone; the phase figures leave it out, and the
    // amount is recorded separately so that it can be taken off again.
    total.simNs += toggleCsPerRun * toggleCsSleepNs;
    total.store(record, "total");
    record.set("toggle_cs_sleep_ns", toggleCsPerRun * toggleCsSleepNs);
    d2xxProfile.store(record);
}

bool ProfiledEngine::completed() const {
    // Success is recognised by this exact log line, so rewording it in the engine would make every
    // run count as not completed.
    for (const std::string& line : log)
        if (line == "Programming completed...") return true;
    return false;
}

}  // namespace bench
