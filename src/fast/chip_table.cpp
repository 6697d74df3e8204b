#include "chip_table.h"

#include <algorithm>
#include <cstdio>

namespace fastflash {
namespace {

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * KiB;

ProtectionLayout winbondLayout() {
    // SEC and TB in status 1, CMP in status 2; BP counts blocks of 1/64 of 16 MiB.
    return {{0x04, 0x08, 0x10, 0}, {StatusBit::status1, 0x20}, {StatusBit::status1, 0x40},
            {StatusBit::second, 0x40}, 256 * KiB};
}

ProtectionLayout micronLayout() {
    // BP3 sits in bit 6, above TB.
    return {{0x04, 0x08, 0x10, 0x40}, {StatusBit::status1, 0x20}, {}, {}, 64 * KiB};
}

ProtectionLayout macronixLayout() {
    // Bit 6 is QE; TB lives in the configuration register (read 0x15).
    return {{0x04, 0x08, 0x10, 0x20}, {StatusBit::second, 0x08}, {}, {}, 64 * KiB};
}

ProtectionLayout spansionLayout() {
    // Bits 5 and 6 report errors; TBPROT lives in configuration register 1 (read 0x35).
    return {{0x04, 0x08, 0x10, 0}, {StatusBit::second, 0x20}, {}, {}, 256 * KiB};
}

ProtectionLayout issiLayout() {
    // Bit 6 is QE; TBS lives in the function register (read 0x48).
    return {{0x04, 0x08, 0x10, 0x20}, {StatusBit::second, 0x02}, {}, {}, 64 * KiB};
}

constexpr std::array<std::uint8_t, 3> noExtended{};

// Figures: typical and maximum times from each datasheet's AC characteristics; where a family
// shares one ID, the typical times of the part the simulator models (or the slower part) and the
// longest maximum times of the family.
std::vector<ChipInfo> makeTable() {
    std::vector<ChipInfo> t;
    const ChipInfo w25q128{"W25Q128JV/FV/BV", "W25Q128", {0xEF, 0x40, 0x18}, noExtended, noExtended,
                           16 * MiB, 256, 400, 3000,
                           {0x20, 4 * KiB, 45000, 400000}, {0xD8, 64 * KiB, 150000, 2000000},
                           {0xC7, 16 * MiB, 40000000, 200000000},
                           15000, 50000000, 0x35, true, 0, winbondLayout()};
    t.push_back(w25q128);
    ChipInfo w25q128m = w25q128;
    w25q128m.name = w25q128m.family = "W25Q128JV-IM/JM";
    w25q128m.id = {0xEF, 0x70, 0x18};
    t.push_back(w25q128m);
    t.push_back({"N25Q128A/MT25QL128", "N25Q128A/MT25QL128", {0x20, 0xBA, 0x18}, noExtended, noExtended,
                 16 * MiB, 256, 500, 5000,
                 {0x20, 4 * KiB, 250000, 800000}, {0xD8, 64 * KiB, 700000, 3000000},
                 {0xC7, 16 * MiB, 170000000, 250000000},
                 8000, 54000000, 0, false, 0, micronLayout()});
    // The extended ID's second byte tells the sector layout: 00 uniform 256 KiB sectors with
    // 512-byte pages, 01 4 KiB parameter sectors beside 64 KiB sectors. The parameter sectors
    // take 0x20 only inside their region, so the 4 KiB erase is not used on them.
    const ChipInfo s25fl128Uniform{"S25FL128S/127S (256 KiB sectors)", "S25FL128S/127S", {0x01, 0x20, 0x18},
                                   {0x4D, 0x00, 0x00}, {0xFF, 0xFF, 0x00},
                                   16 * MiB, 512, 340, 1300,
                                   {}, {0xD8, 256 * KiB, 520000, 2600000},
                                   {0xC7, 16 * MiB, 33000000, 165000000},
                                   2000000, 50000000, 0x35, false, 0x60, spansionLayout()};
    t.push_back(s25fl128Uniform);
    ChipInfo s25fl128Hybrid = s25fl128Uniform;
    s25fl128Hybrid.name = "S25FL128S/127S (4 KiB parameter sectors)";
    s25fl128Hybrid.extended = {0x4D, 0x01, 0x00};
    s25fl128Hybrid.pageSize = 256;
    s25fl128Hybrid.pageProgramTypicalUs = 250;
    s25fl128Hybrid.blockErase = {0xD8, 64 * KiB, 130000, 650000};
    t.push_back(s25fl128Hybrid);
    t.push_back({"MX25L12835F/12833F", "MX25L12835F/12833F", {0xC2, 0x20, 0x18}, noExtended, noExtended,
                 16 * MiB, 256, 500, 3000,
                 {0x20, 4 * KiB, 40000, 300000}, {0xD8, 64 * KiB, 400000, 2000000},
                 {0xC7, 16 * MiB, 80000000, 200000000},
                 40000, 50000000, 0x15, false, 0, macronixLayout()});
    t.push_back({"MX25L6433F", "MX25L6433F", {0xC2, 0x20, 0x17}, noExtended, noExtended,
                 8 * MiB, 256, 500, 3000,
                 {0x20, 4 * KiB, 30000, 240000}, {0xD8, 64 * KiB, 250000, 2000000},
                 {0xC7, 8 * MiB, 20000000, 80000000},
                 40000, 50000000, 0x15, false, 0, macronixLayout()});
    t.push_back({"IS25LP128", "IS25LP128", {0x9D, 0x60, 0x18}, noExtended, noExtended,
                 16 * MiB, 256, 200, 800,
                 {0x20, 4 * KiB, 70000, 300000}, {0xD8, 64 * KiB, 150000, 1000000},
                 {0xC7, 16 * MiB, 45000000, 180000000},
                 15000, 50000000, 0x48, false, 0, issiLayout()});
    t.push_back({"GD25Q128C", "GD25Q128C", {0xC8, 0x40, 0x18}, noExtended, noExtended,
                 16 * MiB, 256, 600, 2400,
                 {0x20, 4 * KiB, 50000, 400000}, {0xD8, 64 * KiB, 300000, 1200000},
                 {0xC7, 16 * MiB, 60000000, 250000000},
                 30000, 80000000, 0x35, true, 0, winbondLayout()});
    return t;
}

bool allEqual(const std::uint8_t* bytes, std::size_t count, std::uint8_t value) {
    return std::all_of(bytes, bytes + count, [value](std::uint8_t b) { return b == value; });
}

bool extendedMatches(const ChipInfo& chip, const std::uint8_t* id, std::size_t count) {
    if (!chip.needsExtendedId()) return true;
    if (count < 6) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if ((id[3 + i] & chip.extendedMask[i]) != chip.extended[i]) return false;
    return true;
}

}  // namespace

const std::vector<ChipInfo>& chipTable() {
    static const std::vector<ChipInfo> table = makeTable();
    return table;
}

ChipMatch lookUpChip(const std::uint8_t* id, std::size_t count) {
    ChipMatch match;
    if (count < 3) return match;
    if (allEqual(id, 3, 0x00) || allEqual(id, 3, 0xFF)) {
        match.kind = ChipMatch::absent;
        return match;
    }
    for (const ChipInfo& chip : chipTable()) {
        if (!std::equal(chip.id.begin(), chip.id.end(), id)) continue;
        if (extendedMatches(chip, id, count)) {
            match.kind = ChipMatch::known;
            match.chip = &chip;
            match.family = chip.family;
            return match;
        }
        match.kind = ChipMatch::ambiguous;
        match.family = chip.family;
    }
    return match;
}

ChipInfo statedChip(const std::uint8_t* id, std::uint32_t size) {
    ChipInfo chip{};
    chip.name = "unknown chip " + idText(id, 3);
    chip.family = chip.name;
    std::copy(id, id + 3, chip.id.begin());
    chip.size = size;
    chip.pageSize = 256;
    chip.blockErase = {0xD8, 64 * KiB, 0, 0};
    for (const ChipInfo& known : chipTable()) {
        chip.pageProgramTypicalUs = std::max(chip.pageProgramTypicalUs, known.pageProgramTypicalUs);
        chip.pageProgramMaxUs = std::max(chip.pageProgramMaxUs, known.pageProgramMaxUs);
        chip.blockErase.typicalUs = std::max(chip.blockErase.typicalUs, known.blockErase.typicalUs);
        chip.blockErase.maxUs = std::max(chip.blockErase.maxUs, known.blockErase.maxUs);
        chip.writeStatusMaxUs = std::max(chip.writeStatusMaxUs, known.writeStatusMaxUs);
    }
    chip.readMaxHz = unknownChipMaxHz;
    chip.protection.bpBits = {0x04, 0x08, 0x10, 0};
    chip.protection.firstUnit = size;  // any BP value: the whole chip
    return chip;
}

std::string idText(const std::uint8_t* id, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", id[i]);
        text += byte;
    }
    return text;
}

}  // namespace fastflash
