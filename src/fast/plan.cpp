/*
 * Works out which erases and page programs bring a flash chip from what it holds to a set of
 * segments, keeping the other bytes of blocks whose old contents are supplied. Segments are
 * widened to whole erase blocks. Each block is then added in address order with its current bytes,
 * which first fill the gaps in the wanted bytes and are then compared with them. Finishing weighs
 * the summed block plans against one chip erase and moves the lists and the wanted bytes into the
 * plan.
 */
#include "plan.h"

#include <algorithm>

namespace fastflash {
namespace {

bool allErased(const std::uint8_t* bytes, std::uint32_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0xFF; });
}

enum class UnitState { equal, programmable, needsErase };

// How one unit gets from what it holds to what it must hold.
UnitState stateOf(const std::uint8_t* now, const std::uint8_t* wanted, std::uint32_t count) {
    // Programming can only turn 1 bits into 0. Holding 0xF0 and wanting 0x30 is programmable,
    // since 0xF0 & 0x30 is 0x30; holding 0x30 and wanting 0xF0 needs an erase. One such byte
    // settles the whole unit.
    bool equal = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (now[i] == wanted[i]) continue;
        equal = false;
        if ((now[i] & wanted[i]) != wanted[i]) return UnitState::needsErase;  // a 0 would have to become 1
    }
    return equal ? UnitState::equal : UnitState::programmable;
}

using Work = Planner::Work;

// Pages and units come in address order, so a range that touches the last one extends it.
void addChanged(std::vector<AddressRange>& changed, const AddressRange& range) {
    // {0x1000, 0x1100} followed by {0x1100, 0x1200} becomes {0x1000, 0x1200}. Only the last range
    // is looked at, so ranges given out of address order would stay separate.
    if (!changed.empty() && range.begin >= changed.back().begin && range.begin <= changed.back().end)
        changed.back().end = std::max(changed.back().end, range.end);
    else
        changed.push_back(range);
}

void append(Work& to, Work&& from) {
    to.erases.insert(to.erases.end(), from.erases.begin(), from.erases.end());
    to.pages.insert(to.pages.end(), from.pages.begin(), from.pages.end());
    for (const AddressRange& r : from.changed) addChanged(to.changed, r);
    to.costUs += from.costUs;
    from = Work();
}

// Erases that destroy other data go to the end of their list and the pages that restore it to the
// front of theirs, so the two stand closest together. The partitions are stable, so address order
// survives within each group.
void order(Work& work) {
    std::stable_partition(work.erases.begin(), work.erases.end(), [](const EraseStep& e) { return !e.holdsOtherData; });
    std::stable_partition(work.pages.begin(), work.pages.end(), [](const PageStep& p) { return p.holdsOtherData(); });
}

// The blocks of the regions that do not lie within one segment.
std::vector<AddressRange> blocksNeedingOld(const Segments& segments, const std::vector<Region>& regions,
                                           std::uint32_t blockSize) {
    std::vector<AddressRange> runs;
    for (const Region& region : regions)
        for (std::uint32_t b = region.begin; b < region.end; b += blockSize) {
            // A block covered by two adjoining segments counts as not within one, because its
            // bytes then have no single contiguous source to point into.
            const bool withinOne = std::any_of(segments.begin(), segments.end(), [&](const Segment& s) {
                return s.address <= b && s.end() >= std::uint64_t{b} + blockSize;
            });
            if (withinOne) continue;
            if (!runs.empty() && runs.back().end == b)
                runs.back().end = b + blockSize;
            else
                runs.push_back({b, b + blockSize});
        }
    return runs;
}

}  // namespace

DesiredBytes::DesiredBytes(const Segments& segments, const std::vector<Region>& regions, std::uint32_t blockSize)
    : segments(segments), image(rangesOf(segments)), blockSize(blockSize),
      held(blocksNeedingOld(segments, regions, blockSize), 0xFF) {
    for (const AddressRange& run : held.regions())
        for (const Segment& s : segments) {
            const std::uint64_t begin = std::max<std::uint64_t>(s.address, run.begin);
            const std::uint64_t end = std::min<std::uint64_t>(s.end(), run.end);
            if (begin < end)
                std::copy_n(s.data + (begin - s.address), end - begin, held.at(static_cast<std::uint32_t>(begin)));
        }
}

// Must run before the block is planned. With 64 KiB blocks and a segment at 0x10000 to 0x18000,
// only 0x18000 to 0x20000 is copied from the old bytes; the segment's own bytes stay. A block
// inside one segment has nothing to keep and is left alone.
void DesiredBytes::takeOld(std::uint32_t block, const std::uint8_t* bytes) {
    if (!held.holds(block)) return;
    std::uint8_t* into = held.at(block);
    for (const AddressRange& other : uncovered(image, {block, block + blockSize}))
        std::copy_n(bytes + (other.begin - block), other.size(), into + (other.begin - block));
}

const std::uint8_t* DesiredBytes::at(std::uint32_t address) const {
    if (held.holds(address)) return held.at(address);
    // The binary search needs the segments sorted by address and not overlapping. There is no
    // check for running off the end, so the address must lie in a held block or a segment.
    const auto found = std::partition_point(segments.begin(), segments.end(),
                                            [address](const Segment& s) { return s.end() <= address; });
    return found->data + (address - found->address);
}

Planner::Planner(PlanSetup planSetup)
    : setup(std::move(planSetup)), chip(*setup.chip), image(rangesOf(*setup.segments)),
      regionList(regionsOf(chip, *setup.segments)), desired(*setup.segments, regionList, chip.blockErase.size) {
    // Microseconds to clock one byte: 0.2 at 40 MHz, so a 256-byte page adds 266 * 0.2 = 53.2 to
    // its typical programming time. The lower limit of 1 avoids dividing by a zero clock.
    const double byteUs = 8e6 / std::max<std::uint32_t>(setup.clockHz, 1);
    // Write Enable, the status read, the command, address and data, the status poll's start.
    pageCostUs = chip.pageProgramTypicalUs + (chip.pageSize + 10) * byteUs;
    // At most every page once: the list never grows by copying itself.
    std::uint64_t bytes = 0;
    for (const Region& r : regionList) bytes += r.size();
    byBlock.pages.reserve(bytes / chip.pageSize);
}

// A null now means the contents are unknown: the block is erased without comparison, and nothing
// outside the segments is taken over for it. Otherwise now must hold a full block.
void Planner::addBlock(std::uint32_t block, const std::uint8_t* now) {
    if (now != nullptr) desired.takeOld(block, now);
    append(byBlock, planBlock(block, now));
}

Plan Planner::finish() {
    Work chosen = std::move(byBlock);
    byBlock = Work();
    // A chip erase is considered only when some erase is needed anyway and the segments cover the
    // whole chip, so that it destroys no other data. On equal cost the block plan stays.
    if (!chosen.erases.empty() && coversChip() && chip.chipErase.opcode != 0 && chipEraseCostUs() < chosen.costUs) {
        chosen = Work();  // freed before the other plan is made
        chosen = eraseAndProgram(chip.chipErase, 0);
    }
    order(chosen);
    Plan plan;
    plan.erases = std::move(chosen.erases);
    plan.pages = std::move(chosen.pages);
    plan.changed = std::move(chosen.changed);
    plan.estimatedUs = chosen.costUs;
    // Moved last, because both the chip erase estimate and its plan still read the wanted bytes.
    // The planner is used up afterwards.
    plan.desired = std::move(desired);
    return plan;
}

bool Planner::coversChip() const { return uncovered(image, {0, chip.size}).empty(); }

// What eraseAndProgram(chip erase) would cost, without its lists.
double Planner::chipEraseCostUs() const {
    // Has to add up the same costs as eraseAndProgram, or finish would choose on a wrong figure;
    // that also relies on the chip erase's size being the chip's size.
    double costUs = static_cast<double>(chip.chipErase.typicalUs) * chip.chipErase.commandsPerUnit();
    for (std::uint32_t p = 0; p < chip.size; p += chip.pageSize)
        if (!allErased(wanted(p), chip.pageSize)) costUs += pageCostUs;
    return costUs;
}

// Other data in [begin, end): bytes outside the segments that are not erased.
bool Planner::holdsOtherData(std::uint32_t begin, std::uint32_t end) const {
    for (const AddressRange& other : uncovered(image, {begin, end}))
        if (!allErased(wanted(other.begin), other.size())) return true;
    return false;
}

void Planner::addPage(Work& work, std::uint32_t address, bool erased) const {
    const std::uint32_t length = chip.pageSize;
    // Without an erase, other data in the page is still in the flash, so only a page of an erased
    // unit is marked as restoring it.
    work.pages.emplace_back(address, erased && holdsOtherData(address, address + length));
    addChanged(work.changed, {address, address + length});
    work.costUs += pageCostUs;
}

// Erases the unit and programs its pages that are not all 0xFF.
Work Planner::eraseAndProgram(const EraseCommand& command, std::uint32_t address) const {
    Work work;
    const std::uint32_t end = address + command.size;
    work.erases.push_back({command, address, holdsOtherData(address, end)});
    // The whole unit counts as changed, even where its pages stay 0xFF and are not programmed.
    addChanged(work.changed, {address, end});
    work.costUs += static_cast<double>(command.typicalUs) * command.commandsPerUnit();
    for (std::uint32_t p = address; p < end; p += chip.pageSize)
        if (!allErased(wanted(p), chip.pageSize)) addPage(work, p, true);
    return work;
}

Work Planner::programDifferingPages(const std::uint8_t* now, std::uint32_t address, std::uint32_t size) const {
    Work work;
    for (std::uint32_t p = address; p < address + size; p += chip.pageSize, now += chip.pageSize)
        if (!std::equal(now, now + chip.pageSize, wanted(p))) addPage(work, p, false);
    return work;
}

bool Planner::smallEraseAllowed(std::uint32_t address) const {
    return chip.smallErase.opcode != 0 && (!setup.mayErase || setup.mayErase(chip.smallErase, address));
}

// Unit by unit (4 KiB where the chip erases them, else the block), or the block erased whole;
// a unit to erase where the chip allows no small erase takes the whole block.
Work Planner::planBlock(std::uint32_t block, const std::uint8_t* now) const {
    const EraseCommand& blockErase = chip.blockErase;
    if (now == nullptr) return eraseAndProgram(blockErase, block);
    const bool small = chip.smallErase.opcode != 0;
    const std::uint32_t unit = small ? chip.smallErase.size : blockErase.size;
    Work byUnit;
    bool anyErase = false;
    for (std::uint32_t u = block; u < block + blockErase.size; u += unit) {
        const std::uint8_t* unitNow = now + (u - block);
        switch (stateOf(unitNow, wanted(u), unit)) {
        case UnitState::equal:
            break;
        case UnitState::programmable:
            append(byUnit, programDifferingPages(unitNow, u, unit));
            break;
        case UnitState::needsErase:
            // The unit plans gathered so far are dropped, since erasing the block also wipes the
            // units that were already equal or programmable.
            if (!small || !smallEraseAllowed(u)) return eraseAndProgram(blockErase, block);
            anyErase = true;
            append(byUnit, eraseAndProgram(chip.smallErase, u));
            break;
        }
    }
    // With no erase among the units, the block erase cannot win: every differing page has a 0 bit
    // to program, so the erase would need those pages too.
    if (!anyErase || !small) return byUnit;
    Work whole = eraseAndProgram(blockErase, block);
    // If a small erase took 45 ms and a block erase 150 ms, one unit to erase would favour the
    // small one, while sixteen would cost 720 ms and favour the block.
    return whole.costUs < byUnit.costUs ? whole : byUnit;
}

std::vector<Region> regionsOf(const ChipInfo& chip, const Segments& segments) {
    const std::uint64_t block = chip.blockErase.size;
    std::vector<Region> regions;
    for (const Segment& s : segments) {
        // With 0x10000 blocks, a segment from 0x12000 to 0x21000 gives the region 0x10000 to
        // 0x30000. A following segment at 0x28000 rounds down to 0x20000 and is merged, so no
        // block appears twice, provided the segments are sorted.
        const auto begin = static_cast<std::uint32_t>(s.address - s.address % block);
        const auto end = static_cast<std::uint32_t>((s.end() + block - 1) / block * block);
        if (!regions.empty() && begin <= regions.back().end)
            regions.back().end = std::max(regions.back().end, end);
        else
            regions.push_back({begin, end});
    }
    return regions;
}

}  // namespace fastflash
