/*
 * Walks the command log once per accepted erase or page program, computes when the operation ends
 * and looks ahead for the first status read from then on. The delays are summed separately for
 * erases and page programs, and store writes them to a record. The log must be in time order.
 */
#include "busy_lateness.h"

#include <algorithm>
#include <string>

namespace bench {
namespace {

constexpr std::uint8_t readStatus = 0x05;

void add(Lateness& lateness, std::uint64_t ns) {
    ++lateness.count;
    lateness.totalNs += ns;
    lateness.maxNs = std::max(lateness.maxNs, ns);
}

void storeOne(Record& record, const std::string& kind, const Lateness& lateness) {
    record.set("late." + kind + ".count", lateness.count);
    record.set("late." + kind + ".mean_ns", lateness.meanNs());
    record.set("late." + kind + ".max_ns", lateness.maxNs);
}

}  // namespace

void BusyLateness::store(Record& record) const {
    storeOne(record, "erase", erase);
    storeOne(record, "page", page);
}

BusyLateness busyLateness(const std::vector<FlashCommand>& commands, const OperationTimes& times) {
    BusyLateness result;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const FlashCommand& c = commands[i];
        if (!c.accepted) continue;
        std::uint64_t durationNs = 0;
        Lateness* kind = &result.erase;
        switch (c.opcode) {
        // A program at 1,000,000 ns lasting 700,000 ns ends at 1,700,000; a read at 1,690,000 is
        // passed over, one at 1,720,000 counts as 20,000 late.
        case 0x02: durationNs = times.pageProgramNs, kind = &result.page; break;
        case 0xD8: durationNs = times.blockEraseNs; break;
        case 0x20: durationNs = times.sectorEraseNs; break;
        case 0xC7:
        case 0x60: durationNs = times.chipEraseNs; break;
        default: continue;
        }
        const std::uint64_t endNs = c.timeNs + durationNs;
        for (std::size_t j = i + 1; j < commands.size(); ++j)
            if (commands[j].opcode == readStatus && commands[j].timeNs >= endNs) {
                // An operation with no later status read adds nothing, not even to the count.
                add(*kind, commands[j].timeNs - endNs);
                break;
            }
    }
    return result;
}

}  // namespace bench
