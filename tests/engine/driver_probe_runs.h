// The driver-loading probe (driver_probe.cpp) run in a process of its own, the way each platform
// finds a library: each platform's file (driver_probe_runs_posix.cpp,
// tests/windows/driver_probe_runs_win32.cpp) starts it with a library where the platform looks for
// one, with none, or with one only where the platform does not look.
#ifndef TARNFLASH_TESTS_DRIVER_PROBE_RUNS_H
#define TARNFLASH_TESTS_DRIVER_PROBE_RUNS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

// What the probe printed: its facts by name, and its log lines in order.
struct ProbeReport {
    std::map<std::string, long> facts;
    std::vector<std::string> log;
};

ProbeReport parseProbeReport(const std::string& output);

// ---- Each platform's own ways ---------------------------------------------------------------------
// Every run checks that the probe ended on its own with status 0.

// The name the tool loads the library by.
extern const char driverLibraryName[];
// No library anywhere the tool looks.
ProbeReport runProbeWithoutLibrary();
// The simulator's library where the tool looks first; with missingFunction, the simulator's
// variant that lacks that entry point.
ProbeReport runProbeFinding(const char* missingFunction = nullptr);

// A place a library is planted in but the tool must not look, and the run of the probe with no
// library but that one.
struct UnsearchedPlace {
    const char* name;
    std::function<ProbeReport()> run;
};
std::vector<UnsearchedPlace> unsearchedPlaces();

#endif
