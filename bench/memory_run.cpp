/*
 * Describes a set of identical simulated boards in a config file, runs the command line against it
 * as a child process, and turns the child's peak memory and exit code into a Record.
 */
#include "memory_run.h"

#include <cstdio>
#include <fstream>

#include "child_process.h"

namespace bench {

Record memoryRun(const MemorySetup& setup, unsigned boards) {
    const std::string config = setup.workdir + "/memory-" + std::to_string(boards) + ".conf";
    {
        // The enclosing block closes the stream, so the whole config is on disk before the child
        // starts.
        std::ofstream out(config);
        out << "logs = 0\n";
        for (unsigned i = 0; i < boards; ++i) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "TM%06u", i + 1);
            out << "[board]\nserial = " << serial << "\nchip = " << setup.chip << "\n";
        }
    }
    const std::string stdoutPath = setup.workdir + "/memory.out", stderrPath = setup.workdir + "/memory.err";
    const ChildResult result =
        runChild({setup.cli, "program", setup.imagePath, "--all", "--full"},
                 {{"TARNSIM_CONFIG", config}, {"LD_LIBRARY_PATH", setup.libraryDir}, {"LD_PRELOAD", ""}}, stdoutPath,
                 stderrPath);
    Record record;
    record.set("memory.boards", boards);
    record.set("memory.peak_kib", result.peakResidentKib);
    // Widened before multiplying: 256 boards of 16 MiB make 2^32 bytes, which 32 bits would wrap
    // to 0.
    record.set("memory.sim_flash_bytes", std::uint64_t{setup.chipBytes} * boards);
    record.set("memory.image_bytes", setup.imageBytes);
    record.set("completed", result.exitCode == 0 ? 1 : 0);
    if (result.exitCode != 0) {
        std::ifstream err(stderrPath);
        std::string line;
        // Only the first error line is kept; if there is none, the exit code stands alone.
        std::getline(err, line);
        record.set("failure", "exit " + std::to_string(result.exitCode) + (line.empty() ? "" : ": " + line));
    }
    return record;
}

}  // namespace bench
