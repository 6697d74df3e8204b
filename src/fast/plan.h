// What to erase and program so that the flash holds the image's segments at their addresses, and
// holds what it held everywhere else (the gaps between the segments included): a pure calculation
// over the flash contents read before writing.
#ifndef TARNFLASH_FAST_PLAN_H
#define TARNFLASH_FAST_PLAN_H

#include <cstdint>
#include <functional>
#include <vector>

#include "chip_table.h"
#include "protection.h"
#include "region_bytes.h"
#include "segment.h"

namespace fastflash {

// A run of the chip's erase blocks (64 KiB or 256 KiB).
using Region = AddressRange;
// The blocks that hold bytes of the segments, in address order; blocks that touch, also those of
// two segments, make one region, so a block shared by two segments is planned once.
std::vector<Region> regionsOf(const ChipInfo& chip, const Segments& segments);

struct PlanInput {
    const ChipInfo* chip = nullptr;
    const Segments* segments = nullptr;  // well formed, within the chip
    // The flash contents over the segments' regions as read before writing; knownBlocks[address /
    // block size] is false for a block that was not read (the full mode reads only the blocks that
    // hold bytes outside the segments).
    const RegionBytes* current = nullptr;
    std::vector<bool> knownBlocks;
    std::uint32_t clockHz = 30000000;
    // Whether the chip allows the small erase on the unit at address (a hybrid layout's sector
    // map); empty: everywhere. Where it does not, the block around it is erased instead.
    std::function<bool(const EraseCommand& command, std::uint32_t address)> mayErase;
};

struct EraseStep {
    EraseCommand command;  // a unit of command.size, one command at every command.stepSize()
    std::uint32_t address;
    bool holdsOtherData;  // bytes outside the segments that must be written back
};

struct PageStep {
    std::uint32_t address;
    std::uint32_t length;
    bool holdsOtherData;
};

struct Plan {
    // What the regions must hold afterwards: the segments, and the old contents around them.
    RegionBytes desired;
    // Erases with the units holding other data last; pages holding other data first, so that
    // those bytes are without a copy on the flash for as short a time as possible.
    std::vector<EraseStep> erases;
    std::vector<PageStep> pages;
    // The ranges that an erase or a page program changes: the verify reads these again. Each
    // lies within one region.
    std::vector<AddressRange> changed;
    double estimatedUs = 0;

    const std::uint8_t* dataAt(std::uint32_t address) const { return desired.at(address); }
};

// Per block, the cheapest by the chip's typical times: nothing (equal), programming the pages
// that differ (no bit has to go from 0 to 1), or erasing (4 KiB sectors where the chip has them,
// allows them and that is cheaper, else the block) and programming the erased part's pages that
// are not all 0xFF. One chip erase instead when the segments cover the whole chip and that is cheaper.
Plan makePlan(const PlanInput& input);

}  // namespace fastflash

#endif
