// The peer run: Debian's flashrom erases, writes and verifies the same image on the same simulated
// board (the simulator's libusb-1.0 front, under libftdi1), starting from the same flash contents.
// Only the image's range is written: a layout file whose one region is that range, "-i" for it
// and "--noverify-all", so flashrom leaves the rest of the chip alone.
#ifndef TARNBENCH_FLASHROM_PEER_H
#define TARNBENCH_FLASHROM_PEER_H

#include <cstdint>
#include <string>

#include "chip_profile.h"
#include "record.h"

namespace bench {

struct PeerSetup {
    std::string flashrom;          // the program
    std::string simUsbDir;         // folder of the simulator's libusb-1.0.so.0
    std::string shimPath;          // libtarnbench-peer.so
    std::string sanitizerRuntime;  // preloaded first when the build is instrumented; else empty
    std::string workdir;
};

// flashrom's own SPI clock on an FT2232H (divisor 2 of 60 MHz), and the divisor that gives the
// tool's 6 MHz.
constexpr double flashromDefaultSpiHz = 30e6;
constexpr unsigned int divisorForToolClock = 10;

// flashrom's name for the chip with this JEDEC ID, given with -c so that no other chip with the
// same ID is picked; empty when flashrom has no such chip in the versions we know.
std::string flashromChipName(const std::string& jedec);

// Runs flashrom once; divisor 0 keeps its default clock. The record has the simulator's figures
// ("total.*", "flash.*"), the erase, program and verify times split out of the flash command log,
// flashrom's CPU time, and "completed" when flashrom succeeded and the flash holds the image in
// its range and the old data everywhere else; "skipped" when the chip has no flashrom name.
Record runFlashrom(const PeerSetup& setup, const ChipProfile& chip, std::uint32_t imageSize, unsigned int divisor);

}  // namespace bench

#endif
