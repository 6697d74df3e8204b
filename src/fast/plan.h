// What to erase and program so that the flash holds the image's segments at their addresses, and
// holds what it held everywhere else (the gaps between the segments included): a calculation over
// the flash contents read before writing, taken one erase block at a time so that no copy of the
// image or of the flash is needed.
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

// What the regions must hold afterwards. A block that lies within one segment is that segment's
// bytes, answered from the caller's image; only the other blocks (an image's first and last, and
// those around its gaps) are held here: the flash's old bytes with the segments' bytes over them.
class DesiredBytes {
public:
    DesiredBytes() = default;
    DesiredBytes(const Segments& segments, const std::vector<Region>& regions, std::uint32_t blockSize);

    // The block's bytes as the flash held them; those outside the segments are kept where the
    // block is held.
    void takeOld(std::uint32_t block, const std::uint8_t* bytes);
    // The byte at an address of the regions; the bytes that follow it to the end of its erase
    // block follow it here too.
    const std::uint8_t* at(std::uint32_t address) const;

private:
    Segments segments;
    std::vector<AddressRange> image;  // the segments' addresses
    std::uint32_t blockSize = 0;
    RegionBytes held;
};

struct EraseStep {
    EraseCommand command;  // a unit of command.size, one command at every command.stepSize()
    std::uint32_t address;
    bool holdsOtherData;  // bytes outside the segments that must be written back
};

// One page of the chip's page size to program, in four bytes (a plan of 16 MiB holds 65536): its
// address, and in the bit that a page's alignment leaves free, whether it holds bytes outside the
// segments that must be written back.
class PageStep {
public:
    PageStep(std::uint32_t address, bool holdsOtherData) : word(address | (holdsOtherData ? 1u : 0u)) {}
    std::uint32_t address() const { return word & ~1u; }
    bool holdsOtherData() const { return (word & 1u) != 0; }

private:
    std::uint32_t word;
};

struct Plan {
    DesiredBytes desired;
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

struct PlanSetup {
    const ChipInfo* chip = nullptr;
    const Segments* segments = nullptr;  // well formed, within the chip; alive while planning
    std::uint32_t clockHz = 30000000;
    // Whether the chip allows the small erase on the unit at address (a hybrid layout's sector
    // map); empty: everywhere. Where it does not, the block around it is erased instead.
    std::function<bool(const EraseCommand& command, std::uint32_t address)> mayErase;
};

// Per block, the cheapest by the chip's typical times: nothing (equal), programming the pages
// that differ (no bit has to go from 0 to 1), or erasing (4 KiB sectors where the chip has them,
// allows them and that is cheaper, else the block) and programming the erased part's pages that
// are not all 0xFF. One chip erase instead when the segments cover the whole chip and that is
// cheaper.
class Planner {
public:
    explicit Planner(PlanSetup setup);

    const std::vector<Region>& regions() const { return regionList; }
    std::uint32_t blockSize() const { return chip.blockErase.size; }
    // Takes one block of the regions as the flash holds it, every block once in address order;
    // nullptr for a block that was not read (the full mode reads only the blocks whose old bytes
    // are needed), which is erased.
    void addBlock(std::uint32_t block, const std::uint8_t* now);
    // Once every block of the regions was added.
    Plan finish();

    // The work chosen for one block, and what it costs in typical time.
    struct Work {
        std::vector<EraseStep> erases;
        std::vector<PageStep> pages;
        std::vector<AddressRange> changed;
        double costUs = 0;
    };

private:
    bool coversChip() const;
    double chipEraseCostUs() const;
    const std::uint8_t* wanted(std::uint32_t address) const { return desired.at(address); }
    bool holdsOtherData(std::uint32_t begin, std::uint32_t end) const;
    void addPage(Work& work, std::uint32_t address, bool erased) const;
    Work eraseAndProgram(const EraseCommand& command, std::uint32_t address) const;
    Work programDifferingPages(const std::uint8_t* now, std::uint32_t address, std::uint32_t size) const;
    bool smallEraseAllowed(std::uint32_t address) const;
    Work planBlock(std::uint32_t block, const std::uint8_t* now) const;

    PlanSetup setup;
    const ChipInfo& chip;
    std::vector<AddressRange> image;  // the segments' addresses
    std::vector<Region> regionList;
    DesiredBytes desired;
    double pageCostUs = 0;
    Work byBlock;  // the blocks taken so far
};

}  // namespace fastflash

#endif
