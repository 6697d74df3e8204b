#include "protection.h"

#include <algorithm>
#include <cstdio>

namespace fastflash {
namespace {

bool isSet(const StatusBit& bit, const StatusRegisters& registers) {
    if (bit.mask == 0) return false;
    const std::uint8_t value = bit.reg == StatusBit::status1 ? registers.status1 : registers.second;
    return (value & bit.mask) != 0;
}

// BP's value and its largest value, from the layout's bits in status 1.
void blockProtectBits(const ProtectionLayout& layout, std::uint8_t status1, unsigned* value, unsigned* all) {
    *value = 0;
    *all = 0;
    for (std::size_t i = 0; i < layout.bpBits.size() && layout.bpBits[i] != 0; ++i) {
        if (status1 & layout.bpBits[i]) *value |= 1u << i;
        *all |= 1u << i;
    }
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
    if (layout.anyBitProtectsAll)
        return bp != 0 || isSet(layout.cmp, registers) ? AddressRange{0, chip.size} : AddressRange{};
    std::uint64_t length = 0;
    if (bp != 0 && bp == all)
        length = size;
    else if (bp != 0 && isSet(layout.sec, registers))
        length = std::min<std::uint64_t>(std::uint64_t{4096} << (bp - 1), 32768);
    else if (bp != 0)
        length = std::min<std::uint64_t>(std::uint64_t{layout.firstUnit} << (bp - 1), size);
    bool bottom = isSet(layout.tb, registers);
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
    const StatusBit& cmp = chip.protection.cmp;
    if (cmp.mask != 0 && cmp.reg == StatusBit::second)
        cleared.second = static_cast<std::uint8_t>(cleared.second & ~cmp.mask);
    return cleared;
}

std::string describeProtection(const ChipInfo& chip, const StatusRegisters& registers) {
    const AddressRange range = protectedRange(chip, registers);
    char registersText[64];
    if (chip.secondRegisterRead != 0)
        std::snprintf(registersText, sizeof registersText, "status 1 0x%02X, register 0x%02X: 0x%02X",
                      registers.status1, chip.secondRegisterRead, registers.second);
    else
        std::snprintf(registersText, sizeof registersText, "status 1 0x%02X", registers.status1);
    if (range.empty()) return std::string("nothing (") + registersText + ")";
    char text[128];
    std::snprintf(text, sizeof text, "0x%06X-0x%06X (%s)", range.begin, range.end - 1, registersText);
    return text;
}

}  // namespace fastflash
