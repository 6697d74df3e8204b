// Runs a program in a process of its own, with extra environment settings, its output in files.
#ifndef TARNBENCH_CHILD_PROCESS_H
#define TARNBENCH_CHILD_PROCESS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct ChildResult {
    int exitCode = -1;       // -1 when it could not be started or did not exit normally
    std::uint64_t cpuNs = 0; // user and system CPU time of the process
    std::uint64_t peakResidentKib = 0;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] (a path) with argv; `environment` is set on top of this process's environment
// (an empty value removes the variable). stdout and stderr go to the files named.
ChildResult runChild(const std::vector<std::string>& argv, const Environment& environment,
                     const std::string& stdoutPath, const std::string& stderrPath);

}  // namespace bench

#endif
