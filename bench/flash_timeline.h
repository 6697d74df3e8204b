// Splits a run's simulated time by what the flash was doing, from the simulator's log of flash
// commands. Used for runs that cannot be timed from the inside, such as a peer program's, whose
// erase and program steps interleave block by block.
#ifndef TARNBENCH_FLASH_TIMELINE_H
#define TARNBENCH_FLASH_TIMELINE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace bench {

// One flash command as the simulator logged it: at its end (chip select rising).
struct FlashCommand {
    std::uint64_t timeNs = 0;
    std::uint8_t opcode = 0;
    std::uint32_t length = 0;  // data bytes after the header
    bool accepted = false;
};

enum class Activity { other, readBefore, erase, readBetween, program, verify };
constexpr std::size_t activityCount = 6;
const char* activityName(Activity activity);

struct Timeline {
    std::array<std::uint64_t, activityCount> ns{};
    std::array<std::uint64_t, activityCount> readBytes{};  // bytes read in the read activities
    std::array<std::uint64_t, 256> commands{};             // accepted commands by opcode
    std::uint64_t at(Activity a) const { return ns[static_cast<std::size_t>(a)]; }

    void store(Record& record) const;
};

// The time from startNs to endNs, cut at the end of each command: a stretch that ends with a
// main command (erase, program, read or any other) is that command's, together with the Write
// Enable just before it; a stretch that ends with a status read, or with a command the chip
// ignored, belongs to the command being waited for. Reads are placed by where they fall: before
// the first erase or program, after the last program, or in between.
Timeline splitByActivity(const std::vector<FlashCommand>& commands, std::uint64_t startNs, std::uint64_t endNs);

}  // namespace bench

#endif
