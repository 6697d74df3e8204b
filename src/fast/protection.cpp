/*
 * Turns a chip's status register values into the address range they protect, and a wanted length
 * back into register values. protectedRange is the one place that decodes the bits into a range;
 * offeredRanges runs candidate settings through it and keeps those that lie at the asked end of
 * the chip, and planProtection picks from that list by length. All of it is calculation on copies
 * of the registers: nothing here talks to the chip.
 */
#include "protection.h"

#include <algorithm>
#include <cstdio>

namespace fastflash {
namespace {

// A mask of 0 stands for a bit the layout does not have; it reads as clear, so callers need no
// test for it.
bool isSet(const StatusBit& bit, const StatusRegisters& registers) {
    if (bit.mask == 0) return false;
    const std::uint8_t value = bit.reg == StatusBit::status1 ? registers.status1 : registers.second;
    return (value & bit.mask) != 0;
}

// BP's value and its largest value, from the layout's bits in status 1.
void blockProtectBits(const ProtectionLayout& layout, std::uint8_t status1, unsigned* value, unsigned* all) {
    *value = 0;
    *all = 0;
    // The list ends at its first zero mask. A bit's weight comes from its place in the list, not
    // in the register: with masks 0x04, 0x08, 0x10, a status 1 of 0x14 gives value 5 and all 7.
    for (std::size_t i = 0; i < layout.bpBits.size() && layout.bpBits[i] != 0; ++i) {
        if (status1 & layout.bpBits[i]) *value |= 1u << i;
        *all |= 1u << i;
    }
}

// Does nothing for a bit the layout lacks, so the same calls serve every layout.
void setBit(const StatusBit& bit, StatusRegisters& registers, bool on) {
    if (bit.mask == 0) return;
    std::uint8_t& value = bit.reg == StatusBit::status1 ? registers.status1 : registers.second;
    value = static_cast<std::uint8_t>(on ? value | bit.mask : value & ~bit.mask);
}

std::uint8_t bpMask(const ProtectionLayout& layout) {
    std::uint8_t mask = 0;
    for (std::uint8_t bit : layout.bpBits) mask |= bit;
    return mask;
}

}  // namespace

AddressRange protectedRange(const ChipInfo& chip, const StatusRegisters& registers) {
    const ProtectionLayout& layout = chip.protection;
    const std::uint64_t size = chip.size;
    unsigned bp = 0, all = 0;
    blockProtectBits(layout, registers.status1, &bp, &all);
    // On such a layout BP is not a length: one set bit, CMP included, covers the whole chip.
    if (layout.anyBitProtectsAll)
        return bp != 0 || isSet(layout.cmp, registers) ? AddressRange{0, chip.size} : AddressRange{};
    std::uint64_t length = 0;
    // BP with all its bits set means the whole chip whatever SEC says, so it is tested first.
    // Otherwise each step of BP doubles the length: a first unit of 256 KiB gives 1 MiB for BP 3.
    // With SEC the steps are 4, 8, 16 and 32 KiB, and larger values stay at 32 KiB.
    if (bp != 0 && bp == all)
        length = size;
    else if (bp != 0 && isSet(layout.sec, registers))
        length = std::min<std::uint64_t>(std::uint64_t{4096} << (bp - 1), 32768);
    else if (bp != 0)
        length = std::min<std::uint64_t>(std::uint64_t{layout.firstUnit} << (bp - 1), size);
    bool bottom = isSet(layout.tb, registers);
    // CMP protects the complement, which lies at the other end: the top 256 KiB of a 16 MiB chip
    // become 0 to 0xFC0000. BP 0 then means the whole chip, and BP with all bits set means
    // nothing.
    if (isSet(layout.cmp, registers)) {
        length = size - length;
        bottom = !bottom;
    }
    const std::uint32_t begin = static_cast<std::uint32_t>(bottom ? 0 : size - length);
    return {begin, static_cast<std::uint32_t>(begin + length)};
}

StatusRegisters withoutProtection(const ChipInfo& chip, const StatusRegisters& registers) {
    StatusRegisters cleared = registers;
    cleared.status1 = static_cast<std::uint8_t>(cleared.status1 & ~bpMask(chip.protection));
    // CMP left set over BP 0 would protect the whole chip, so it has to go together with the BP
    // bits.
    const StatusBit& cmp = chip.protection.cmp;
    if (cmp.mask != 0 && cmp.reg == StatusBit::second)
        cleared.second = static_cast<std::uint8_t>(cleared.second & ~cmp.mask);
    return cleared;
}

StatusRegisters withNoProtectionBits(const ChipInfo& chip, const StatusRegisters& registers) {
    StatusRegisters cleared = withoutProtection(chip, registers);
    const ProtectionLayout& layout = chip.protection;
    if (!layout.tbOneTime) setBit(layout.tb, cleared, false);
    setBit(layout.sec, cleared, false);
    return cleared;
}

StatusRegisters withProtectionOf(const ChipInfo& chip, const StatusRegisters& into, const StatusRegisters& from) {
    const ProtectionLayout& layout = chip.protection;
    StatusRegisters result = into;
    const std::uint8_t bp = bpMask(layout);
    result.status1 = static_cast<std::uint8_t>((result.status1 & ~bp) | (from.status1 & bp));
    // Bits the layout lacks read as clear and are not written, so they need no case here.
    for (const StatusBit* bit : {&layout.tb, &layout.sec, &layout.cmp}) setBit(*bit, result, isSet(*bit, from));
    return result;
}

std::vector<ProtectionChoice> offeredRanges(const ChipInfo& chip, const StatusRegisters& registers, bool top) {
    const ProtectionLayout& layout = chip.protection;
    const StatusRegisters base = withoutProtection(chip, registers);
    const bool tbSetNow = isSet(layout.tb, registers);
    unsigned all = 0, bp = 0;
    // Status 0 is passed because only the largest value is wanted here; bp is not used.
    blockProtectBits(layout, 0, &bp, &all);
    std::vector<ProtectionChoice> found;
    // Preference order: no one-time bit set, then CMP clear, then SEC clear, then BP ascending.
    for (int cmp = 0; cmp <= (layout.cmp.mask != 0 ? 1 : 0); ++cmp)
        for (int sec = 0; sec <= (layout.sec.mask != 0 ? 1 : 0); ++sec)
            for (int tb = 0; tb <= (layout.tb.mask != 0 ? 1 : 0); ++tb) {
                // A one-time TB that is set cannot go back, so settings with TB clear are out of
                // reach.
                if (layout.tbOneTime && tbSetNow && tb == 0) continue;
                // Starts at 1: BP 0 gives nothing, or with CMP the whole chip, which BP with all
                // bits set gives without CMP.
                for (unsigned value = 1; value <= all; ++value) {
                    ProtectionChoice choice;
                    choice.registers = base;
                    for (std::size_t i = 0; i < layout.bpBits.size() && layout.bpBits[i] != 0; ++i)
                        if (value & (1u << i)) choice.registers.status1 |= layout.bpBits[i];
                    setBit(layout.tb, choice.registers, tb != 0);
                    setBit(layout.sec, choice.registers, sec != 0);
                    setBit(layout.cmp, choice.registers, cmp != 0);
                    choice.range = protectedRange(chip, choice.registers);
                    choice.setsOneTimeBit = layout.tbOneTime && tb != 0 && !tbSetNow;
                    // The whole chip passes for both sides, as it starts at 0 and ends at the
                    // chip's end.
                    const bool placed = top ? choice.range.end == chip.size : choice.range.begin == 0;
                    if (!choice.range.empty() && placed) found.push_back(choice);
                }
            }
    // The sort must be stable: it moves the settings with a one-time bit to the back and keeps the
    // loops' order of preference within both groups.
    std::stable_sort(found.begin(), found.end(), [](const ProtectionChoice& a, const ProtectionChoice& b) {
        return a.setsOneTimeBit < b.setsOneTimeBit;
    });
    std::vector<ProtectionChoice> offered;
    // The first setting of each size wins. Size alone tells ranges apart here, since all of them
    // share the same fixed end.
    for (const ProtectionChoice& choice : found)
        if (std::none_of(offered.begin(), offered.end(),
                         [&choice](const ProtectionChoice& o) { return o.range.size() == choice.range.size(); }))
            offered.push_back(choice);
    std::sort(offered.begin(), offered.end(), [](const ProtectionChoice& a, const ProtectionChoice& b) {
        return a.range.size() < b.range.size();
    });
    return offered;
}

ProtectPlan planProtection(const ChipInfo& chip, const StatusRegisters& registers, const ProtectRequest& request) {
    ProtectPlan plan;
    const std::vector<ProtectionChoice> offered = offeredRanges(chip, registers, request.top);
    const ProtectionChoice* smaller = nullptr;
    const ProtectionChoice* larger = nullptr;
    // Relies on the ascending order: smaller ends as the last range below the length, larger as
    // the first above it. With 256 KiB, 512 KiB and 1 MiB offered, 600 KiB gives 512 KiB and 1
    // MiB. A length of 0 has no exact match, as empty ranges are not offered.
    for (const ProtectionChoice& choice : offered) {
        if (choice.range.size() == request.length) {
            plan.kind = ProtectPlan::exact;
            plan.choice = choice;
        } else if (choice.range.size() < request.length) {
            smaller = &choice;
        } else if (larger == nullptr) {
            larger = &choice;
        }
    }
    if (plan.kind != ProtectPlan::exact) {
        // kind is still notOffered here, and nearest gets up to two ranges, the smaller first.
        if (!request.roundUp || larger == nullptr) {
            for (const ProtectionChoice* near : {smaller, larger})
                if (near != nullptr) plan.nearest.push_back(near->range);
            return plan;
        }
        plan.kind = ProtectPlan::roundedUp;
        plan.choice = *larger;
    }
    // Replaces exact or roundedUp but leaves the choice filled, so the caller can tell what would
    // be set permanently.
    if (plan.choice.setsOneTimeBit && !request.permanent) plan.kind = ProtectPlan::needsPermanent;
    return plan;
}

std::string describeProtection(const ChipInfo& chip, const StatusRegisters& registers) {
    const AddressRange range = protectedRange(chip, registers);
    char registersText[64];
    if (chip.secondRegisterRead != 0)
        std::snprintf(registersText, sizeof registersText, "status 1 0x%02X, register 0x%02X: 0x%02X",
                      registers.status1, chip.secondRegisterRead, registers.second);
    else
        std::snprintf(registersText, sizeof registersText, "status 1 0x%02X", registers.status1);
    // Has to come before the text below, which prints the last protected byte as end - 1.
    if (range.empty()) return std::string("nothing (") + registersText + ")";
    char text[128];
    std::snprintf(text, sizeof text, "0x%06X-0x%06X (%s)", range.begin, range.end - 1, registersText);
    return text;
}

}  // namespace fastflash
