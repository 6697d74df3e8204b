// Peak resident memory of the command line's program of one image on several boards at once, as
// a production bench runs it (--all, a full write): the simulator in the same process with its
// logs off, so that besides the program only its flash arrays hold memory, counted apart.
#ifndef TARNBENCH_MEMORY_RUN_H
#define TARNBENCH_MEMORY_RUN_H

#include <cstdint>
#include <string>

#include "record.h"

namespace bench {

struct MemorySetup {
    std::string cli;         // tarnflash-cli
    std::string libraryDir;  // the front: the simulator's D2XX library, or its libusb beside ours
    std::string workdir;
    std::string chip;        // a profile name
    std::uint32_t chipBytes = 0;
    std::string imagePath;   // written once for every run
    std::uint32_t imageBytes = 0;
};

// memory.peak_kib, memory.sim_flash_bytes (the boards' arrays), memory.image_bytes; failure when
// the program did not exit 0.
Record memoryRun(const MemorySetup& setup, unsigned boards);

}  // namespace bench

#endif
