// What to erase and program so that the flash holds the image at its address, and holds what it
// held everywhere else: a pure calculation over the flash contents read before writing.
#ifndef TARNFLASH_FAST_PLAN_H
#define TARNFLASH_FAST_PLAN_H

#include <cstdint>
#include <vector>

#include "chip_table.h"
#include "protection.h"

namespace fastflash {

// The erase units (the chip's block erase, 64 KiB or 256 KiB) that hold bytes of the image.
struct Region {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};
Region regionOf(const ChipInfo& chip, std::uint32_t imageAddress, std::uint32_t imageLength);

struct PlanInput {
    const ChipInfo* chip = nullptr;
    std::uint32_t imageAddress = 0;
    const std::vector<std::uint8_t>* image = nullptr;
    Region region;
    // The flash contents over the region as read before writing; known[block] is false for a
    // block that was not read (the full mode reads only the blocks the image covers in part).
    const std::vector<std::uint8_t>* current = nullptr;
    std::vector<bool> knownBlocks;
    std::uint32_t clockHz = 30000000;
};

struct EraseStep {
    EraseCommand command;
    std::uint32_t address;
    bool holdsOtherData;  // bytes outside the image that must be written back
};

struct PageStep {
    std::uint32_t address;
    std::uint32_t length;
    bool holdsOtherData;
};

struct Plan {
    // What the region must hold afterwards: the image, and the old contents around it.
    std::vector<std::uint8_t> desired;
    std::uint32_t regionBegin = 0;
    // Erases with the units holding other data last; pages holding other data first, so that
    // those bytes are without a copy on the flash for as short a time as possible.
    std::vector<EraseStep> erases;
    std::vector<PageStep> pages;
    // The ranges that an erase or a page program changes: the verify reads these again.
    std::vector<AddressRange> changed;
    double estimatedUs = 0;

    const std::uint8_t* dataAt(std::uint32_t address) const { return desired.data() + (address - regionBegin); }
};

// Per block, the cheapest by the chip's typical times: nothing (equal), programming the pages
// that differ (no bit has to go from 0 to 1), or erasing (4 KiB sectors where the chip has them
// and that is cheaper, else the block) and programming the erased part's pages that are not all
// 0xFF. One chip erase instead when the image covers the whole chip and that is cheaper.
Plan makePlan(const PlanInput& input);

}  // namespace fastflash

#endif
