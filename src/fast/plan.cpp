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
    bool equal = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (now[i] == wanted[i]) continue;
        equal = false;
        if ((now[i] & wanted[i]) != wanted[i]) return UnitState::needsErase;  // a 0 would have to become 1
    }
    return equal ? UnitState::equal : UnitState::programmable;
}

// The work chosen for one block, and what it costs in typical time.
struct Work {
    std::vector<EraseStep> erases;
    std::vector<PageStep> pages;
    std::vector<AddressRange> changed;
    double costUs = 0;
};

class Planner {
public:
    explicit Planner(const PlanInput& in) : input(in), chip(*in.chip), image(rangesOf(*in.segments)) {
        const double byteUs = 8e6 / std::max<std::uint32_t>(in.clockHz, 1);
        // Write Enable, the status read, the command, address and data, the status poll's start.
        pageCostUs = chip.pageProgramTypicalUs + (chip.pageSize + 10) * byteUs;
    }

    Plan run() {
        Plan plan;
        plan.desired = *input.current;
        for (const Segment& s : *input.segments) std::copy(s.data, s.data + s.length, plan.desired.at(s.address));
        desired = &plan.desired;

        Work blocks;
        bool anyErase = false;
        const std::uint32_t block = chip.blockErase.size;
        for (const Region& region : input.current->regions())
            for (std::uint32_t b = region.begin; b < region.end; b += block) {
                const Work work = planBlock(b, input.knownBlocks[b / block]);
                anyErase = anyErase || !work.erases.empty();
                append(blocks, work);
            }
        Work chosen = blocks;
        if (anyErase && coversChip() && chip.chipErase.opcode != 0) {
            Work whole = eraseAndProgram(chip.chipErase, 0);
            if (whole.costUs < blocks.costUs) chosen = whole;
        }
        order(chosen);
        plan.erases = chosen.erases;
        plan.pages = chosen.pages;
        plan.changed = merged(chosen.changed);
        plan.estimatedUs = chosen.costUs;
        return plan;
    }

private:
    bool coversChip() const { return uncovered(image, {0, chip.size}).empty(); }
    const std::uint8_t* wanted(std::uint32_t address) const { return desired->at(address); }
    const std::uint8_t* now(std::uint32_t address) const { return input.current->at(address); }

    // Other data in [begin, end): bytes outside the segments that are not erased.
    bool holdsOtherData(std::uint32_t begin, std::uint32_t end) const {
        for (const AddressRange& other : uncovered(image, {begin, end}))
            if (!allErased(wanted(other.begin), other.size())) return true;
        return false;
    }

    void addPage(Work& work, std::uint32_t address, bool erased) {
        const std::uint32_t length = chip.pageSize;
        work.pages.push_back({address, length, erased && holdsOtherData(address, address + length)});
        work.changed.push_back({address, address + length});
        work.costUs += pageCostUs;
    }

    // Erases the unit and programs its pages that are not all 0xFF.
    Work eraseAndProgram(const EraseCommand& command, std::uint32_t address) {
        Work work;
        const std::uint32_t end = address + command.size;
        work.erases.push_back({command, address, holdsOtherData(address, end)});
        work.changed.push_back({address, end});
        work.costUs += static_cast<double>(command.typicalUs) * command.commandsPerUnit();
        for (std::uint32_t p = address; p < end; p += chip.pageSize)
            if (!allErased(wanted(p), chip.pageSize)) addPage(work, p, true);
        return work;
    }

    Work programDifferingPages(std::uint32_t address, std::uint32_t size) {
        Work work;
        for (std::uint32_t p = address; p < address + size; p += chip.pageSize)
            if (!std::equal(now(p), now(p) + chip.pageSize, wanted(p))) addPage(work, p, false);
        return work;
    }

    bool smallEraseAllowed(std::uint32_t address) const {
        return chip.smallErase.opcode != 0 && (!input.mayErase || input.mayErase(chip.smallErase, address));
    }

    // Unit by unit (4 KiB where the chip erases them, else the block), or the block erased whole;
    // a unit to erase where the chip allows no small erase takes the whole block.
    Work planBlock(std::uint32_t block, bool known) {
        const EraseCommand& blockErase = chip.blockErase;
        if (!known) return eraseAndProgram(blockErase, block);
        const bool small = chip.smallErase.opcode != 0;
        const std::uint32_t unit = small ? chip.smallErase.size : blockErase.size;
        Work byUnit;
        bool anyErase = false;
        for (std::uint32_t u = block; u < block + blockErase.size; u += unit) {
            switch (stateOf(now(u), wanted(u), unit)) {
            case UnitState::equal:
                break;
            case UnitState::programmable:
                append(byUnit, programDifferingPages(u, unit));
                break;
            case UnitState::needsErase:
                if (!small || !smallEraseAllowed(u)) return eraseAndProgram(blockErase, block);
                anyErase = true;
                append(byUnit, eraseAndProgram(chip.smallErase, u));
                break;
            }
        }
        if (!anyErase || !small) return byUnit;
        Work whole = eraseAndProgram(blockErase, block);
        return whole.costUs < byUnit.costUs ? whole : byUnit;
    }

    static void append(Work& to, const Work& from) {
        to.erases.insert(to.erases.end(), from.erases.begin(), from.erases.end());
        to.pages.insert(to.pages.end(), from.pages.begin(), from.pages.end());
        to.changed.insert(to.changed.end(), from.changed.begin(), from.changed.end());
        to.costUs += from.costUs;
    }

    static void order(Work& work) {
        std::stable_partition(work.erases.begin(), work.erases.end(),
                              [](const EraseStep& e) { return !e.holdsOtherData; });
        std::stable_partition(work.pages.begin(), work.pages.end(),
                              [](const PageStep& p) { return p.holdsOtherData; });
    }

    static std::vector<AddressRange> merged(std::vector<AddressRange> ranges) {
        std::sort(ranges.begin(), ranges.end(),
                  [](const AddressRange& a, const AddressRange& b) { return a.begin < b.begin; });
        std::vector<AddressRange> out;
        for (const AddressRange& r : ranges) {
            if (!out.empty() && r.begin <= out.back().end)
                out.back().end = std::max(out.back().end, r.end);
            else
                out.push_back(r);
        }
        return out;
    }

    const PlanInput& input;
    const ChipInfo& chip;
    const std::vector<AddressRange> image;  // the segments' addresses
    const RegionBytes* desired = nullptr;
    double pageCostUs = 0;
};

}  // namespace

std::vector<Region> regionsOf(const ChipInfo& chip, const Segments& segments) {
    const std::uint64_t block = chip.blockErase.size;
    std::vector<Region> regions;
    for (const Segment& s : segments) {
        const auto begin = static_cast<std::uint32_t>(s.address - s.address % block);
        const auto end = static_cast<std::uint32_t>((s.end() + block - 1) / block * block);
        if (!regions.empty() && begin <= regions.back().end)
            regions.back().end = std::max(regions.back().end, end);
        else
            regions.push_back({begin, end});
    }
    return regions;
}

Plan makePlan(const PlanInput& input) { return Planner(input).run(); }

}  // namespace fastflash
