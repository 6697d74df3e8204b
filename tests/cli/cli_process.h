// Runs tarnflash-cli as a separate process, as a script or a person at a terminal would: its
// standard output on a pipe or a pseudo-terminal, its exit code, Ctrl-C sent when its output
// shows a given text, and a bound on the whole run.
#ifndef TARNFLASH_TESTS_CLI_PROCESS_H
#define TARNFLASH_TESTS_CLI_PROCESS_H

#include <string>
#include <utility>
#include <vector>

struct ProcessRun {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // added to the test's own
    bool onTerminal = false;     // standard output on a pseudo-terminal instead of a pipe
    std::string interruptWhen;   // SIGINT once standard output contains this text
    int interrupts = 1;          // how many SIGINTs then, 100 ms apart
    double boundSeconds = 120;   // killed after this; the result says so
};

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when a signal ended it
    std::string out;
    std::string err;
    bool killedAtBound = false;
    bool interrupted = false;  // the SIGINTs were sent
};

ProcessResult runProcess(const std::string& program, const ProcessRun& run);

#endif
