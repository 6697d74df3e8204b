// How late a run saw the end of each erase and page program, from the simulator's log of flash
// commands: an operation ends its typical time after the command (the simulated flash takes
// exactly that long), and the status read that saw it idle is the first to end after that; the
// time between is how late the end was seen (USB delivery of the answer not counted).
#ifndef TARNBENCH_BUSY_LATENESS_H
#define TARNBENCH_BUSY_LATENESS_H

#include <cstdint>
#include <vector>

#include "flash_timeline.h"
#include "record.h"

namespace bench {

struct OperationTimes {
    std::uint64_t pageProgramNs = 0;
    std::uint64_t blockEraseNs = 0;    // 0xD8
    std::uint64_t sectorEraseNs = 0;   // 0x20
    std::uint64_t chipEraseNs = 0;     // 0xC7 and 0x60
};

struct Lateness {
    std::uint64_t count = 0;
    std::uint64_t totalNs = 0;
    std::uint64_t maxNs = 0;
    std::uint64_t meanNs() const { return count == 0 ? 0 : totalNs / count; }
};

struct BusyLateness {
    Lateness erase;
    Lateness page;
    // late.erase.* and late.page.*: count, mean_ns, max_ns.
    void store(Record& record) const;
};

BusyLateness busyLateness(const std::vector<FlashCommand>& commands, const OperationTimes& times);

}  // namespace bench

#endif
