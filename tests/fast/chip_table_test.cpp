// The chip table: every entry consistent, every ID naming one entry, the families that share
// three ID bytes told apart or refused by name, and each layout's protection bits.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chip_table.h"
#include "protection.h"

using namespace fastflash;

namespace {

using Id = std::vector<std::uint8_t>;

ChipMatch lookUp(const Id& id) { return lookUpChip(id.data(), id.size()); }

bool powerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

void expectEraseConsistent(const ChipInfo& chip, const EraseCommand& erase, const char* what) {
    SCOPED_TRACE(what);
    if (erase.opcode == 0) return;
    EXPECT_TRUE(powerOfTwo(erase.size));
    EXPECT_EQ(erase.size % chip.pageSize, 0u);
    EXPECT_EQ(chip.size % erase.size, 0u);
    EXPECT_GT(erase.typicalUs, 0u);
    EXPECT_LE(erase.typicalUs, erase.maxUs);
}

}  // namespace

TEST(ChipTable, EveryEntryIsConsistent) {
    for (const ChipInfo& chip : chipTable()) {
        SCOPED_TRACE(chip.name);
        EXPECT_TRUE(powerOfTwo(chip.size));
        EXPECT_LE(chip.size, 16u << 20) << "three address bytes reach 16 MiB";
        EXPECT_TRUE(chip.pageSize == 256 || chip.pageSize == 512);
        EXPECT_GT(chip.pageProgramTypicalUs, 0u);
        EXPECT_LE(chip.pageProgramTypicalUs, chip.pageProgramMaxUs);
        expectEraseConsistent(chip, chip.smallErase, "4 KiB erase");
        expectEraseConsistent(chip, chip.blockErase, "block erase");
        expectEraseConsistent(chip, chip.chipErase, "chip erase");
        EXPECT_NE(chip.blockErase.opcode, 0) << "every chip needs its block erase";
        if (chip.smallErase.opcode != 0) {
            EXPECT_EQ(chip.smallErase.size, 4096u);
        }
        EXPECT_EQ(chip.chipErase.size, chip.size);
        EXPECT_GE(chip.readMaxHz, 30000000u) << "the bridge's fastest clock is allowed";
        EXPECT_GT(chip.writeStatusMaxUs, 0u);
        // The bits that protect are distinct from busy, write enable, the error bits and each other.
        std::uint8_t seen = 0x03 | chip.errorBits;
        for (std::uint8_t bit : chip.protection.bpBits) {
            EXPECT_EQ(seen & bit, 0) << "BP bit " << int(bit);
            seen |= bit;
        }
        for (const StatusBit& bit : {chip.protection.tb, chip.protection.sec, chip.protection.cmp}) {
            if (bit.mask == 0) continue;
            if (bit.reg == StatusBit::status1) {
                EXPECT_EQ(seen & bit.mask, 0) << "bit " << int(bit.mask);
                seen |= bit.mask;
            } else {
                EXPECT_NE(chip.secondRegisterRead, 0) << "a bit in a register that is never read";
            }
        }
        EXPECT_TRUE(powerOfTwo(chip.protection.firstUnit));
        for (const IdMember& member : chip.sharedWith) {
            SCOPED_TRACE(member.name);
            EXPECT_TRUE(powerOfTwo(member.pageSize));
            for (const EraseCommand& erase : {member.smallErase, member.blockErase, member.chipErase}) {
                if (erase.opcode == 0) continue;
                EXPECT_TRUE(powerOfTwo(erase.size));
                EXPECT_EQ(chip.size % erase.size, 0u);
                EXPECT_GT(erase.maxUs, 0u);
                EXPECT_LE(erase.typicalUs, erase.maxUs);
            }
            EXPECT_GT(member.pageProgramMaxUs, 0u);
            EXPECT_GT(member.writeStatusMaxUs, 0u);
        }
    }
}

TEST(ChipTable, EveryIdNamesOneEntry) {
    std::set<std::string> names;
    const auto& table = chipTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
        // The entry's own ID (with its extended bytes) finds it, and not an earlier one.
        Id id(table[i].id.begin(), table[i].id.end());
        id.insert(id.end(), table[i].extended.begin(), table[i].extended.end());
        const ChipMatch match = lookUp(id);
        ASSERT_EQ(match.kind, ChipMatch::known) << table[i].name;
        EXPECT_EQ(match.chip, &table[i]);
        for (std::size_t j = 0; j < table.size(); ++j) {
            if (j == i || table[j].id != table[i].id) continue;
            EXPECT_TRUE(table[i].needsExtendedId() && table[j].needsExtendedId() &&
                        table[i].extended != table[j].extended)
                << table[i].name << " and " << table[j].name << " share an ID";
        }
    }
}

TEST(ChipTable, LooksUpTheCommonParts) {
    struct Case {
        Id id;
        ChipMatch::Kind kind;
        std::string name;  // the entry, or the family refused by name
    };
    const Case cases[] = {
        {{0xEF, 0x40, 0x18, 0xEF, 0x40, 0x18}, ChipMatch::known, "W25Q128JV/FV/BV"},
        {{0xEF, 0x70, 0x18, 0x00, 0x00, 0x00}, ChipMatch::known, "W25Q128JV-IM/JM"},
        // N25Q128A and MT25QL128 share 20 BA 18 and one layout: one entry with the longer times.
        {{0x20, 0xBA, 0x18, 0x10, 0x44, 0x00}, ChipMatch::known, "N25Q128A/MT25QL128"},
        {{0x20, 0xBA, 0x18, 0x10, 0x00, 0x00}, ChipMatch::known, "N25Q128A/MT25QL128"},
        {{0x01, 0x20, 0x18, 0x4D, 0x00, 0x80}, ChipMatch::known, "S25FL128S/127S (256 KiB sectors)"},
        {{0x01, 0x20, 0x18, 0x4D, 0x01, 0x80}, ChipMatch::known, "S25FL128S/127S (4 KiB parameter sectors)"},
        // Another sixth byte is not the FL-S family: the older FL-P, whose fifth byte gives the layout.
        {{0x01, 0x20, 0x18, 0x4D, 0x01, 0x81}, ChipMatch::known, "S25FL129P (64 KiB sectors)"},
        {{0x01, 0x20, 0x18, 0x4D, 0x00, 0x00}, ChipMatch::known, "S25FL129P (256 KiB sectors)"},
        {{0x01, 0x20, 0x18, 0x4D, 0x02, 0x80}, ChipMatch::ambiguous, "S25FL128S/127S"},
        {{0x01, 0x20, 0x18}, ChipMatch::ambiguous, "S25FL128S/127S"},
        {{0xC2, 0x20, 0x18, 0xC2, 0x20, 0x18}, ChipMatch::known, "MX25L12835F/12833F"},
        {{0xC2, 0x20, 0x17, 0xC2, 0x20, 0x17}, ChipMatch::known, "MX25L6433F"},
        {{0x9D, 0x60, 0x18, 0x9D, 0x60, 0x18}, ChipMatch::known, "IS25LP128"},
        {{0xC8, 0x40, 0x18, 0xC8, 0x40, 0x18}, ChipMatch::known, "GD25Q128C"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, ChipMatch::absent, ""},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ChipMatch::absent, ""},
        {{0xBF, 0x26, 0x43, 0xBF, 0x26, 0x43}, ChipMatch::unknown, ""},
        {{0xEF, 0x40}, ChipMatch::unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(idText(c.id.data(), c.id.size()));
        const ChipMatch match = lookUp(c.id);
        EXPECT_EQ(match.kind, c.kind);
        if (c.kind == ChipMatch::known) {
            ASSERT_NE(match.chip, nullptr);
            EXPECT_EQ(match.chip->name, c.name);
        } else if (c.kind == ChipMatch::ambiguous) {
            EXPECT_EQ(match.family, c.name);
        }
    }
    // The uniform-sector S25FL128S erases 256 KiB with 0xD8 and programs 512-byte pages; the
    // S25FL129P of the same layout has a 256-byte page buffer.
    const ChipInfo& uniform = *lookUp({0x01, 0x20, 0x18, 0x4D, 0x00, 0x80}).chip;
    EXPECT_EQ(uniform.blockErase.size, 256u << 10);
    EXPECT_EQ(uniform.pageSize, 512u);
    EXPECT_EQ(uniform.smallErase.opcode, 0);
    EXPECT_EQ(lookUp({0x01, 0x20, 0x18, 0x4D, 0x00, 0x03}).chip->pageSize, 256u);
    // The Spansion family's chip erase takes up to 330 s.
    EXPECT_EQ(uniform.chipErase.maxUs, 330000000u);
    // GigaDevice's GD25Q128C writes status 2 with 0x31 only.
    const ChipInfo& gd = *lookUp({0xC8, 0x40, 0x18}).chip;
    EXPECT_FALSE(gd.secondRegisterWrittenWithStatus1);
    EXPECT_EQ(gd.secondRegisterWrite, 0x31);
}

// An ID that several chips answer gets only what is safe for all of them.
TEST(ChipTable, SharedIdsGetWhatIsSafeForEveryMember) {
    // The largest unit any member erases with the command, and the smallest: the command is sent
    // at every step of the unit so that all of it is erased on each member.
    struct Erase {
        std::uint8_t opcode;
        std::uint32_t size, step;
    };
    struct Case {
        Id id;
        std::uint32_t pageSize;
        std::vector<Erase> erases;
        std::uint32_t chipEraseMaxAtLeastUs;
        bool secondRegisterReadByAll;
        std::vector<StatusWriteWay> statusWrites;
        bool protectionDiffers;
    };
    const Case cases[] = {
        // C2 20 17: 0x20 erases 64 KiB on the MX25L6405; no configuration register on the older
        // parts; the MX25L6406E and 6436E decode BP otherwise.
        {{0xC2, 0x20, 0x17}, 256, {{0x20, 64u << 10, 4u << 10}, {0xD8, 64u << 10, 64u << 10}}, 80000000, false, {{true, 0}}, true},
        // C2 20 18: the MX25L12805D and 12835E have no configuration register with TB.
        {{0xC2, 0x20, 0x18}, 256, {{0x20, 4u << 10, 4u << 10}, {0xD8, 64u << 10, 64u << 10}}, 200000000, false, {{true, 0}}, true},
        // C8 40 18: each GigaDevice generation writes status 2 its own way.
        {{0xC8, 0x40, 0x18}, 256, {{0x20, 4u << 10, 4u << 10}, {0xD8, 64u << 10, 64u << 10}}, 250000000, true,
         {{false, 0x31}, {true, 0}}, false},
        // 01 20 18 with three bytes only: no 4 KiB erase on the uniform members, 0xD8 up to
        // 256 KiB, 256-byte pages, 330 s.
        {{0x01, 0x20, 0x18}, 256, {{0xD8, 256u << 10, 64u << 10}}, 330000000, true, {{true, 0}}, false},
        // A six-byte ID that settles the member: that member alone.
        {{0x01, 0x20, 0x18, 0x4D, 0x00, 0x80}, 512, {{0xD8, 256u << 10, 256u << 10}}, 330000000, true, {{true, 0}}, false},
        // EF 40 18 is also the W25Q128RV, which writes status 2 with 0x31.
        {{0xEF, 0x40, 0x18}, 256, {{0x20, 4u << 10, 4u << 10}, {0xD8, 64u << 10, 64u << 10}}, 560000000, true, {{true, 0}, {false, 0x31}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(idText(c.id.data(), c.id.size()));
        const ChipMatch match = lookUp(c.id);
        ASSERT_NE(match.kind, ChipMatch::unknown);
        const SharedIdFigures safe =
            match.kind == ChipMatch::known ? safeForEveryMember(*match.chip) : safeForEveryMember(match.candidates);
        EXPECT_EQ(safe.pageSize, c.pageSize);
        ASSERT_EQ(safe.erases.size(), c.erases.size());
        for (std::size_t i = 0; i < c.erases.size(); ++i) {
            EXPECT_EQ(safe.erases[i].opcode, c.erases[i].opcode);
            EXPECT_EQ(safe.erases[i].size, c.erases[i].size);
            EXPECT_EQ(safe.erases[i].stepSize(), c.erases[i].step);
        }
        EXPECT_GE(safe.chipErase.maxUs, c.chipEraseMaxAtLeastUs);
        EXPECT_EQ(safe.secondRegisterReadByAll, c.secondRegisterReadByAll);
        EXPECT_EQ(safe.statusWrites, c.statusWrites);
        EXPECT_EQ(safe.protectionDiffers, c.protectionDiffers);
        // Every member's maxima are within the safe ones.
        std::vector<const ChipInfo*> entries = match.candidates;
        if (match.chip != nullptr) entries = {match.chip};
        for (const ChipInfo* entry : entries) {
            EXPECT_GE(safe.pageProgramMaxUs, entry->pageProgramMaxUs);
            for (const IdMember& member : entry->sharedWith) EXPECT_GE(safe.writeStatusMaxUs, member.writeStatusMaxUs);
        }
    }
}

TEST(ChipTable, AStatedSizeGivesTheSafestFiguresOfTheTable) {
    const std::uint8_t id[3] = {0xBF, 0x26, 0x43};
    const ChipInfo chip = statedChip(id, 8u << 20);
    EXPECT_EQ(chip.size, 8u << 20);
    EXPECT_EQ(chip.pageSize, 256u);
    EXPECT_EQ(chip.blockErase.opcode, 0xD8);
    // 0xD8 erases 256 KiB on some chips and 64 KiB on most: a 256 KiB unit is kept around each
    // erase, and the command is sent every 64 KiB so that all of it is erased on either.
    EXPECT_EQ(chip.blockErase.size, 256u << 10);
    EXPECT_EQ(chip.blockErase.stepSize(), 64u << 10);
    EXPECT_EQ(statedChip(id, 128u << 10).blockErase.size, 128u << 10) << "no unit larger than the chip";
    EXPECT_EQ(chip.smallErase.opcode, 0);
    EXPECT_EQ(chip.chipErase.opcode, 0);
    EXPECT_EQ(chip.readMaxHz, 15000000u);
    for (const ChipInfo& known : chipTable()) {
        EXPECT_GE(chip.pageProgramMaxUs, known.pageProgramMaxUs);
        EXPECT_GE(chip.blockErase.maxUs, known.blockErase.maxUs);
        EXPECT_GE(chip.writeStatusMaxUs, known.writeStatusMaxUs);
    }
    // Any BP bit is taken to protect all of it; bits 5 and 6 (QE on some) are not touched.
    EXPECT_TRUE(protectedRange(chip, {0x04, 0}).begin == 0 && protectedRange(chip, {0x04, 0}).end == chip.size);
    EXPECT_TRUE(protectedRange(chip, {0x60, 0}).empty());
    EXPECT_EQ(withoutProtection(chip, {0xFC, 0}).status1, 0xE0);
}

TEST(Protection, EachLayoutProtectsWhatItsBitsSay) {
    struct Case {
        Id id;
        std::uint8_t status1, second;
        std::uint32_t begin, end;
    };
    const Case cases[] = {
        {{0xEF, 0x40, 0x18}, 0x00, 0x00, 0, 0},
        {{0xEF, 0x40, 0x18}, 0x04, 0x00, 0xFC0000, 0x1000000},
        {{0xEF, 0x40, 0x18}, 0x18, 0x00, 0x800000, 0x1000000},
        {{0xEF, 0x40, 0x18}, 0x24, 0x00, 0, 0x40000},
        {{0xEF, 0x40, 0x18}, 0x44, 0x00, 0xFFF000, 0x1000000},
        {{0xEF, 0x40, 0x18}, 0x5C, 0x00, 0, 0x1000000},
        {{0xEF, 0x40, 0x18}, 0x00, 0x40, 0, 0x1000000},
        {{0xEF, 0x40, 0x18}, 0x1C, 0x40, 0, 0},
        {{0xEF, 0x40, 0x18}, 0x04, 0x42, 0, 0xFC0000},
        {{0xEF, 0x40, 0x18}, 0x00, 0x02, 0, 0},
        {{0x20, 0xBA, 0x18}, 0x04, 0, 0xFF0000, 0x1000000},
        {{0x20, 0xBA, 0x18}, 0x40, 0, 0x800000, 0x1000000},
        {{0x20, 0xBA, 0x18}, 0x24, 0, 0, 0x10000},
        {{0x20, 0xBA, 0x18}, 0x5C, 0, 0, 0x1000000},
        {{0xC2, 0x20, 0x17}, 0x40, 0x00, 0, 0},
        {{0xC2, 0x20, 0x17}, 0x04, 0x00, 0x7F0000, 0x800000},
        {{0xC2, 0x20, 0x17}, 0x04, 0x08, 0, 0x10000},
        {{0xC2, 0x20, 0x17}, 0x20, 0x00, 0, 0x800000},
        {{0x01, 0x20, 0x18, 0x4D, 0x01, 0x80}, 0x64, 0x00, 0xFC0000, 0x1000000},  // bits 5, 6 report errors
        {{0x01, 0x20, 0x18, 0x4D, 0x01, 0x80}, 0x04, 0x20, 0, 0x40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(idText(c.id.data(), c.id.size()) + " with " + std::to_string(c.status1) + "/" +
                     std::to_string(c.second));
        const ChipInfo& chip = *lookUp(c.id).chip;
        const AddressRange range = protectedRange(chip, {c.status1, c.second});
        if (c.begin == c.end) {
            EXPECT_TRUE(range.empty()) << range.begin << "-" << range.end;
        } else {
            EXPECT_EQ(range.begin, c.begin);
            EXPECT_EQ(range.end, c.end);
        }
    }
}

TEST(Protection, ClearingKeepsEveryBitThatDoesNotProtect) {
    struct Case {
        Id id;
        std::uint8_t status1, second;
        std::uint8_t clearedStatus1, clearedSecond;
    };
    const Case cases[] = {
        {{0xEF, 0x40, 0x18}, 0xFC, 0x42, 0xE0, 0x02},  // QE in status 2 kept, CMP cleared
        {{0xC2, 0x20, 0x17}, 0x7C, 0x08, 0x40, 0x08},  // QE in bit 6 kept
        {{0x20, 0xBA, 0x18}, 0xFC, 0x00, 0xA0, 0x00},  // bit 6 is BP3 there
        {{0x9D, 0x60, 0x18}, 0x7C, 0x02, 0x40, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(idText(c.id.data(), c.id.size()));
        const ChipInfo& chip = *lookUp(c.id).chip;
        const StatusRegisters cleared = withoutProtection(chip, {c.status1, c.second});
        EXPECT_EQ(cleared.status1, c.clearedStatus1);
        EXPECT_EQ(cleared.second, c.clearedSecond);
        EXPECT_TRUE(protectedRange(chip, cleared).empty());
    }
}
