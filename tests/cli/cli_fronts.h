// The two simulator fronts that the command line's process tests run on, and what those tests
// share: a file written whole, and the program started on the chosen front.
#ifndef TARNFLASH_TESTS_CLI_FRONTS_H
#define TARNFLASH_TESTS_CLI_FRONTS_H

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_process.h"
#include "test_bytes.h"

struct Front {
    const char* name;
    const char* libraryDir;  // first on the loader path
};
inline void PrintTo(const Front& front, std::ostream* out) { *out << front.name; }

// The simulator's D2XX library, and its libusb under our D2XX library from the private folder.
inline const Front d2xxFront{"d2xx", TARNSIM_D2XX_DIR};
#ifdef TARNSIM_USB_DIR
inline const Front libftdiFront{"libftdi", TARNSIM_USB_DIR};
#endif

inline std::string frontName(const testing::TestParamInfo<Front>& info) { return info.param.name; }

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline ProcessRun command(std::vector<std::string> arguments) {
    ProcessRun run;
    run.arguments = std::move(arguments);
    return run;
}

// The program on the front, with the simulator configured by sim.conf in the working directory.
inline ProcessResult runOnFront(const Front& front, ProcessRun process) {
    process.environment.push_back({"TARNSIM_CONFIG", "sim.conf"});
    process.environment.push_back({"LD_LIBRARY_PATH", front.libraryDir});
    const ProcessResult result = runProcess(TARNFLASH_CLI, process);
    EXPECT_FALSE(result.killedAtBound) << "out:\n" << result.out << "\nerr:\n" << result.err;
    return result;
}

#endif
