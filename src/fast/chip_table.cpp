#include "chip_table.h"

#include <algorithm>
#include <cstdio>

namespace fastflash {
namespace {

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * KiB;

ProtectionLayout layoutOf(std::array<std::uint8_t, 4> bpBits, StatusBit tb, StatusBit sec, StatusBit cmp,
                          std::uint32_t firstUnit) {
    ProtectionLayout layout;
    layout.bpBits = bpBits;
    layout.tb = tb;
    layout.sec = sec;
    layout.cmp = cmp;
    layout.firstUnit = firstUnit;
    return layout;
}

ProtectionLayout winbondLayout() {
    // SEC and TB in status 1, CMP in status 2; BP counts blocks of 1/64 of 16 MiB. WPS is status
    // 3's bit 2 (read 0x15; W25Q128JV datasheet, Status Register 3).
    ProtectionLayout layout = layoutOf({0x04, 0x08, 0x10, 0}, {StatusBit::status1, 0x20}, {StatusBit::status1, 0x40},
                                       {StatusBit::second, 0x40}, 256 * KiB);
    layout.lockSelectRead = 0x15;
    layout.lockSelectMask = 0x04;
    layout.lockSelectName = "WPS (status register 3 bit 2)";
    return layout;
}

ProtectionLayout gigadeviceLayout() {
    // BP4 and BP3 are SEC and TB; no WPS bit is known for it.
    ProtectionLayout layout = winbondLayout();
    layout.lockSelectRead = 0;
    layout.lockSelectMask = 0;
    layout.lockSelectName = "";
    return layout;
}

ProtectionLayout micronLayout() {
    // BP3 sits in bit 6, above TB.
    return layoutOf({0x04, 0x08, 0x10, 0x40}, {StatusBit::status1, 0x20}, {}, {}, 64 * KiB);
}

ProtectionLayout macronixLayout() {
    // Bit 6 is QE; TB lives in the configuration register (read 0x15) and is one-time. WPSEL is
    // the security register's bit 7 (read 0x2B).
    ProtectionLayout layout = layoutOf({0x04, 0x08, 0x10, 0x20}, {StatusBit::second, 0x08}, {}, {}, 64 * KiB);
    layout.tbOneTime = true;
    layout.tbName = "TB (configuration register bit 3)";
    layout.lockSelectRead = 0x2B;
    layout.lockSelectMask = 0x80;
    layout.lockSelectName = "WPSEL (security register bit 7)";
    return layout;
}

ProtectionLayout spansionLayout() {
    // Bits 5 and 6 report errors; TBPROT (one-time), BPNV and FREEZE live in configuration
    // register 1 (read 0x35).
    ProtectionLayout layout = layoutOf({0x04, 0x08, 0x10, 0}, {StatusBit::second, 0x20}, {}, {}, 256 * KiB);
    layout.tbOneTime = true;
    layout.tbName = "TBPROT (configuration register 1 bit 5)";
    layout.volatileBp = {StatusBit::second, 0x08};
    layout.freeze = {StatusBit::second, 0x01};
    return layout;
}

ProtectionLayout issiLayout() {
    // Bit 6 is QE; TBS lives in the function register (read 0x48) and is one-time.
    ProtectionLayout layout = layoutOf({0x04, 0x08, 0x10, 0x20}, {StatusBit::second, 0x02}, {}, {}, 64 * KiB);
    layout.tbOneTime = true;
    layout.tbName = "TBS (function register bit 1)";
    return layout;
}

// Every time is in microseconds and every clock in Hz; each names its source. "Datasheet" means
// the chip's own document, its AC characteristics (program and erase performance) table. Figures
// marked "as before" were in this table before its sources were written down and could not be
// checked against the document here; where a public reading gave a longer maximum, that one is
// taken. Where no source was reached the comment says so and the figure is on the generous side:
// a bound too long only delays the report of a dead chip, one too short fails a healthy one.
//
// Public readings used: the chips' SFDP tables recorded in Linux commit messages (see
// tests/fast/sfdp_test.cpp and sim/core/chips.cpp), flashrom's chip list (flashchips.c), and the
// Linux spi-nor drivers (drivers/mtd/spi-nor/*.c).

ChipInfo w25q128jv() {
    return {
        .name = "W25Q128JV/FV/BV",
        .family = "W25Q128",
        .id = {0xEF, 0x40, 0x18},
        .extended = {},
        .extendedMask = {},
        .size = 16 * MiB,
        .pageSize = 256,
        // Datasheet W25Q128JV rev. F (2018-03-27): tPP 0.4 ms typical, 3 ms max; its SFDP (Linux
        // commit 83e824a4a595) gives 704 us x 6 = 4224 us, the longer.
        .pageProgramTypicalUs = 400,
        .pageProgramMaxUs = 4224,
        // tSE 45 ms / 400 ms; SFDP 64 ms x 14 = 896 ms.
        .smallErase = {0x20, 4 * KiB, 45000, 896000},
        // tBE2 150 ms / 2 s; SFDP 160 ms x 14 = 2240 ms.
        .blockErase = {0xD8, 64 * KiB, 150000, 2240000},
        // tCE 40 s / 200 s; SFDP 40 s x 14 = 560 s.
        .chipErase = {0xC7, 16 * MiB, 40000000, 560000000},
        // tW 15 ms max (as before).
        .writeStatusMaxUs = 15000,
        // fR, read (0x03): 50 MHz (as before).
        .readMaxHz = 50000000,
        // Status 2 read with 0x35, written as 0x01's second byte (its SFDP's QER 100b: a single
        // byte leaves it) or alone with 0x31.
        .secondRegisterRead = 0x35,
        .secondRegisterWrittenWithStatus1 = true,
        .errorBits = 0,
        .protection = winbondLayout(),
        .secondRegisterWrite = 0x31,
        .sharedWith =
            {
                // W25Q128RV: linux-mtd patch "mtd: spi-nor: winbond: Add support for W25Q12RV-Q/N"
                // (Miquel Raynal): same ID and geometry, status 2 written with 0x31 (SFDP QER
                // 110b), an SFDP that states 8 MiB. Its datasheet was not reached: the maxima of
                // the JV above.
                {.name = "W25Q128RV",
                 .pageSize = 256,
                 .smallErase = {0x20, 4 * KiB, 45000, 896000},
                 .blockErase = {0xD8, 64 * KiB, 150000, 2240000},
                 .chipErase = {0xC7, 16 * MiB, 40000000, 560000000},
                 .pageProgramMaxUs = 4224,
                 .writeStatusMaxUs = 15000,
                 .secondRegisterRead = 0x35,
                 .secondRegisterWrittenWithStatus1 = false,
                 .secondRegisterWrite = 0x31,
                 .protectionDiffers = false},
            },
    };
}

ChipInfo w25q128jvm() {
    // W25Q128JV-IM/JM: the same datasheet and figures; its SFDP (linux-mtd patch "mtd: spi-nor:
    // winbond: W25Q128JV-M: Drop redundant data") equals the -IQ's in every figure used here.
    ChipInfo chip = w25q128jv();
    chip.name = chip.family = "W25Q128JV-IM/JM";
    chip.id = {0xEF, 0x70, 0x18};
    chip.sharedWith.clear();
    return chip;
}

ChipInfo n25q128a() {
    return {
        .name = "N25Q128A/MT25QL128",
        .family = "N25Q128A/MT25QL128",
        .id = {0x20, 0xBA, 0x18},
        .extended = {},
        .extendedMask = {},
        .size = 16 * MiB,
        .pageSize = 256,
        // Datasheet N25Q128A (Micron, 3 V): tPP 0.5 ms / 5 ms; MT25QL128's are shorter (as
        // before: the family's longest).
        .pageProgramTypicalUs = 500,
        .pageProgramMaxUs = 5000,
        // tSSE 4 KiB subsector 0.25 s / 0.8 s (as before).
        .smallErase = {0x20, 4 * KiB, 250000, 800000},
        // tSE 64 KiB sector 0.7 s / 3 s (as before).
        .blockErase = {0xD8, 64 * KiB, 700000, 3000000},
        // tBE bulk erase 170 s / 250 s (as before).
        .chipErase = {0xC7, 16 * MiB, 170000000, 250000000},
        // tW 8 ms max (as before).
        .writeStatusMaxUs = 8000,
        // fR, read (0x03): 54 MHz (as before).
        .readMaxHz = 54000000,
        // No second register: write status takes one byte.
        .secondRegisterRead = 0,
        .secondRegisterWrittenWithStatus1 = false,
        .errorBits = 0,
        .protection = micronLayout(),
        .secondRegisterWrite = 0,
        .sharedWith = {},
    };
}

// The Spansion family at 01 20 18 is told apart by read ID bytes 4 to 6 (Linux spansion.c:
// s25fl128s0 4D 00 80, s25fl128s1 4D 01 80; s25fl129p0 4D 00, s25fl129p1 4D 01): the fifth byte
// gives the sector layout, the sixth is 0x80 for the FL-S family, another value for the older
// FL-P. All decode BP as 64ths of the chip with TBPROT in configuration register 1 (read 0x35,
// written as 0x01's second byte).
//
// Chip erase: the S25FL128S datasheet (Cypress 001-98283) gives 165 s max as this table had it;
// a vendor driver header gives 330 s (not reached here): the longer, for the whole family.
constexpr EraseCommand spansionChipErase = {0xC7, 16 * MiB, 33000000, 330000000};

ChipInfo s25fl128sUniform() {
    return {
        .name = "S25FL128S/127S (256 KiB sectors)",
        .family = "S25FL128S/127S",
        .id = {0x01, 0x20, 0x18},
        .extended = {0x4D, 0x00, 0x80},
        .extendedMask = {0xFF, 0xFF, 0xFF},
        .size = 16 * MiB,
        // Uniform 256 KiB sectors come with a 512-byte page buffer (datasheet 001-98283, as
        // before): 512-byte page program 340 us / 1.3 ms.
        .pageSize = 512,
        .pageProgramTypicalUs = 340,
        .pageProgramMaxUs = 1300,
        // 0x20 erases 4 KiB parameter sectors only, which this layout has none of.
        .smallErase = {},
        // 256 KiB sector erase 520 ms / 2.6 s (as before).
        .blockErase = {0xD8, 256 * KiB, 520000, 2600000},
        .chipErase = spansionChipErase,
        // Write registers (WRR) 2 s max (as before).
        .writeStatusMaxUs = 2000000,
        // Read (0x03): 50 MHz (as before).
        .readMaxHz = 50000000,
        .secondRegisterRead = 0x35,
        .secondRegisterWrittenWithStatus1 = true,
        .errorBits = 0x60,  // E_ERR, P_ERR
        .protection = spansionLayout(),
        .secondRegisterWrite = 0,
        .sharedWith = {},
    };
}

ChipInfo s25fl128sHybrid() {
    ChipInfo chip = s25fl128sUniform();
    chip.name = "S25FL128S/127S (4 KiB parameter sectors)";
    chip.extended = {0x4D, 0x01, 0x80};
    // 64 KiB sectors; the S25FL127S comes with a 256- or a 512-byte buffer the ID does not tell:
    // 256-byte pages fit both. 256-byte page program 250 us typical (as before).
    chip.pageSize = 256;
    chip.pageProgramTypicalUs = 250;
    // 64 KiB sector erase 130 ms / 650 ms (as before). The 4 KiB erase works only inside the
    // parameter sectors, so it is not used.
    chip.blockErase = {0xD8, 64 * KiB, 130000, 650000};
    return chip;
}

// S25FL129P: matched on the fifth byte with any sixth byte but the FL-S family's 0x80, as Linux
// matches s25fl129p0/1 on five bytes after the six-byte FL-S entries (the FS-S family's 0x81 lands
// here too: its fifth byte gives its sectors the same way, and 256-byte pages fit its buffer).
// Its datasheet was not reached. Linux spansion.c names its two layouts by the fifth
// byte and gives both 256-byte pages (its default); the times are the FL-S ones made longer
// (page program max 3 ms, sector erase max x1.5) with the family's chip erase.
ChipInfo s25fl129pUniform() {
    ChipInfo chip = s25fl128sUniform();
    chip.name = "S25FL129P (256 KiB sectors)";
    chip.extended = {0x4D, 0x00, 0x00};
    chip.extendedMask = {0xFF, 0xFF, 0x00};  // after the FL-S entries: any sixth byte but theirs
    chip.pageSize = 256;
    chip.pageProgramTypicalUs = 340;
    chip.pageProgramMaxUs = 3000;
    chip.blockErase = {0xD8, 256 * KiB, 520000, 3900000};
    // Read (0x03): 40 MHz, the FL-P family's normal read as commonly given (not checked here);
    // the engine's 30 MHz stays below it.
    chip.readMaxHz = 40000000;
    return chip;
}

ChipInfo s25fl129pHybrid() {
    ChipInfo chip = s25fl129pUniform();
    chip.name = "S25FL129P (64 KiB sectors)";
    chip.extended = {0x4D, 0x01, 0x00};
    chip.blockErase = {0xD8, 64 * KiB, 130000, 1000000};
    return chip;
}

// The Macronix chips answer three ID bytes only, so what shares them goes in sharedWith. The
// members and their erase sizes: flashrom's flashchips.c, whose entries for C2 20 17 are
// "MX25L6405", "MX25L6405D", "MX25L6406E/MX25L6408E" and "MX25L6436E/MX25L6445E/MX25L6465E/
// MX25L6473E" (flashrom lists all four when it probes such a chip), and for C2 20 18
// "MX25L12805D", "MX25L12835F/MX25L12873F", "MX25L12845E/MX25L12865E". The older members'
// datasheets were not reached: their maxima are generous (twice the newer part's).
IdMember macronixOlder(const std::string& name, std::uint32_t size, std::uint32_t smallEraseSize,
                       bool protectionDiffers) {
    return {.name = name,
            .pageSize = 256,
            .smallErase = {0x20, smallEraseSize, 0, 4000000},
            .blockErase = {0xD8, 64 * KiB, 0, 4000000},
            .chipErase = {0xC7, size, 0, 400000000},
            .pageProgramMaxUs = 6000,
            .writeStatusMaxUs = 100000,
            .secondRegisterRead = 0,  // no configuration register with TB
            .secondRegisterWrittenWithStatus1 = false,
            .secondRegisterWrite = 0,
            .protectionDiffers = protectionDiffers};
}

ChipInfo mx25l12835f() {
    return {
        .name = "MX25L12835F/12833F",
        .family = "MX25L12835F/12833F",
        .id = {0xC2, 0x20, 0x18},
        .extended = {},
        .extendedMask = {},
        .size = 16 * MiB,
        .pageSize = 256,
        // Datasheet MX25L12835F: tPP 0.5 ms / 3 ms (as before).
        .pageProgramTypicalUs = 500,
        .pageProgramMaxUs = 3000,
        // tSE 40 ms / 300 ms (as before).
        .smallErase = {0x20, 4 * KiB, 40000, 300000},
        // tBE 0.4 s / 2 s (as before).
        .blockErase = {0xD8, 64 * KiB, 400000, 2000000},
        // tCE 80 s / 200 s (as before).
        .chipErase = {0xC7, 16 * MiB, 80000000, 200000000},
        // tW 40 ms max (as before).
        .writeStatusMaxUs = 40000,
        // fR, read (0x03): 50 MHz (as before).
        .readMaxHz = 50000000,
        // Configuration register read with 0x15, written as 0x01's second byte.
        .secondRegisterRead = 0x15,
        .secondRegisterWrittenWithStatus1 = true,
        .errorBits = 0,
        .protection = macronixLayout(),
        .secondRegisterWrite = 0,
        .sharedWith =
            {
                macronixOlder("MX25L12805D", 16 * MiB, 4 * KiB, true),
                macronixOlder("MX25L12835E/12845E", 16 * MiB, 4 * KiB, true),
            },
    };
}

ChipInfo mx25l6433f() {
    return {
        .name = "MX25L6433F",
        .family = "MX25L6433F",
        .id = {0xC2, 0x20, 0x17},
        .extended = {},
        .extendedMask = {},
        .size = 8 * MiB,
        .pageSize = 256,
        // Datasheet MX25L6433F: tPP 0.5 ms / 3 ms (as before).
        .pageProgramTypicalUs = 500,
        .pageProgramMaxUs = 3000,
        // tSE 30 ms / 240 ms (as before).
        .smallErase = {0x20, 4 * KiB, 30000, 240000},
        // tBE 0.25 s / 2 s (as before).
        .blockErase = {0xD8, 64 * KiB, 250000, 2000000},
        // tCE 20 s / 80 s (as before).
        .chipErase = {0xC7, 8 * MiB, 20000000, 80000000},
        // tW 40 ms max (as before).
        .writeStatusMaxUs = 40000,
        // fR, read (0x03): 50 MHz (as before).
        .readMaxHz = 50000000,
        .secondRegisterRead = 0x15,
        .secondRegisterWrittenWithStatus1 = true,
        .errorBits = 0,
        .protection = macronixLayout(),
        .secondRegisterWrite = 0,
        .sharedWith =
            {
                // 0x20 erases 64 KiB on the MX25L6405; BP decodes as here, but with no TB.
                macronixOlder("MX25L6405", 8 * MiB, 64 * KiB, false),
                macronixOlder("MX25L6405D", 8 * MiB, 4 * KiB, false),
                // These decode their BP bits otherwise.
                macronixOlder("MX25L6406E/6408E", 8 * MiB, 4 * KiB, true),
                macronixOlder("MX25L6436E/6445E/6465E/6473E", 8 * MiB, 4 * KiB, true),
            },
    };
}

ChipInfo is25lp128() {
    return {
        .name = "IS25LP128",
        .family = "IS25LP128",
        .id = {0x9D, 0x60, 0x18},
        .extended = {},
        .extendedMask = {},
        .size = 16 * MiB,
        .pageSize = 256,
        // Datasheet IS25LP128 (ISSI): tPP 0.2 ms / 0.8 ms (as before).
        .pageProgramTypicalUs = 200,
        .pageProgramMaxUs = 800,
        // tSE 70 ms / 300 ms (as before).
        .smallErase = {0x20, 4 * KiB, 70000, 300000},
        // tBE 64 KiB 0.15 s / 1 s (as before).
        .blockErase = {0xD8, 64 * KiB, 150000, 1000000},
        // tCE 45 s / 180 s (as before).
        .chipErase = {0xC7, 16 * MiB, 45000000, 180000000},
        // tW 15 ms max (as before).
        .writeStatusMaxUs = 15000,
        // fR, read (0x03): 50 MHz (as before).
        .readMaxHz = 50000000,
        // Function register read with 0x48 (TBS, set only), written alone with 0x42.
        .secondRegisterRead = 0x48,
        .secondRegisterWrittenWithStatus1 = false,
        .errorBits = 0,
        .protection = issiLayout(),
        .secondRegisterWrite = 0x42,
        .sharedWith = {},
    };
}

ChipInfo gd25q128c() {
    return {
        .name = "GD25Q128C",
        .family = "GD25Q128C",
        .id = {0xC8, 0x40, 0x18},
        .extended = {},
        .extendedMask = {},
        .size = 16 * MiB,
        .pageSize = 256,
        // Datasheet GD25Q128C: tPP 0.6 ms / 2.4 ms (as before).
        .pageProgramTypicalUs = 600,
        .pageProgramMaxUs = 2400,
        // tSE 50 ms / 400 ms (as before).
        .smallErase = {0x20, 4 * KiB, 50000, 400000},
        // tBE 64 KiB 0.3 s / 1.2 s (as before).
        .blockErase = {0xD8, 64 * KiB, 300000, 1200000},
        // tCE 60 s / 250 s (as before).
        .chipErase = {0xC7, 16 * MiB, 60000000, 250000000},
        // tW 30 ms max (as before).
        .writeStatusMaxUs = 30000,
        // fR, read (0x03): 80 MHz (as before).
        .readMaxHz = 80000000,
        // Status 2 read with 0x35 and written only with 0x31: write status (0x01) takes one byte.
        .secondRegisterRead = 0x35,
        .secondRegisterWrittenWithStatus1 = false,
        .errorBits = 0,
        .protection = gigadeviceLayout(),
        .secondRegisterWrite = 0x31,
        .sharedWith =
            {
                // GD25Q128B and GD25Q128E answer C8 40 18 too. Their datasheets were not reached:
                // the B's status 2 is taken as written with 0x01's second byte (the older
                // GigaDevice way), the E's either way; the C's maxima doubled.
                {.name = "GD25Q128B",
                 .pageSize = 256,
                 .smallErase = {0x20, 4 * KiB, 0, 800000},
                 .blockErase = {0xD8, 64 * KiB, 0, 2400000},
                 .chipErase = {0xC7, 16 * MiB, 0, 500000000},
                 .pageProgramMaxUs = 4800,
                 .writeStatusMaxUs = 60000,
                 .secondRegisterRead = 0x35,
                 .secondRegisterWrittenWithStatus1 = true,
                 .secondRegisterWrite = 0,
                 .protectionDiffers = false},
                {.name = "GD25Q128E",
                 .pageSize = 256,
                 .smallErase = {0x20, 4 * KiB, 0, 800000},
                 .blockErase = {0xD8, 64 * KiB, 0, 2400000},
                 .chipErase = {0xC7, 16 * MiB, 0, 500000000},
                 .pageProgramMaxUs = 4800,
                 .writeStatusMaxUs = 60000,
                 .secondRegisterRead = 0x35,
                 .secondRegisterWrittenWithStatus1 = true,
                 .secondRegisterWrite = 0x31,
                 .protectionDiffers = false},
            },
    };
}

std::vector<ChipInfo> makeTable() {
    // Order matters where extended bytes are masked: the FL-S entries, which name their sixth
    // byte, come before the FL-P ones, which take any other.
    return {w25q128jv(),       w25q128jvm(),     n25q128a(),  s25fl128sUniform(),
            s25fl128sHybrid(), s25fl129pUniform(), s25fl129pHybrid(), mx25l12835f(),
            mx25l6433f(),      is25lp128(),      gd25q128c()};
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

IdMember memberOf(const ChipInfo& chip) {
    return {.name = chip.name,
            .pageSize = chip.pageSize,
            .smallErase = chip.smallErase,
            .blockErase = chip.blockErase,
            .chipErase = chip.chipErase,
            .pageProgramMaxUs = chip.pageProgramMaxUs,
            .writeStatusMaxUs = chip.writeStatusMaxUs,
            .secondRegisterRead = chip.secondRegisterRead,
            .secondRegisterWrittenWithStatus1 = chip.secondRegisterWrittenWithStatus1,
            .secondRegisterWrite = chip.secondRegisterWrite,
            .protectionDiffers = false};
}

// The command with the largest unit, the smallest step and the longest times of both, or none
// when either lacks it.
EraseCommand commonErase(const EraseCommand& a, const EraseCommand& b) {
    if (a.opcode == 0 || a.opcode != b.opcode) return {};
    EraseCommand common{a.opcode, std::max(a.size, b.size), std::max(a.typicalUs, b.typicalUs),
                        std::max(a.maxUs, b.maxUs), std::min(a.stepSize(), b.stepSize())};
    if (common.step == common.size) common.step = 0;
    return common;
}

// The erase this member does with opcode, or none.
EraseCommand eraseWith(const IdMember& member, std::uint8_t opcode) {
    for (const EraseCommand& erase : {member.smallErase, member.blockErase})
        if (erase.opcode == opcode && opcode != 0) return erase;
    return {};
}

SharedIdFigures safeOver(const std::vector<IdMember>& members) {
    SharedIdFigures safe;
    if (members.empty()) return safe;
    const IdMember& first = members.front();
    safe.pageSize = first.pageSize;
    safe.erases = {first.smallErase, first.blockErase};
    safe.chipErase = first.chipErase;
    safe.secondRegisterReadByAll = true;
    for (const IdMember& member : members) {
        safe.members.push_back(member.name);
        safe.pageSize = std::min(safe.pageSize, member.pageSize);
        for (EraseCommand& erase : safe.erases) erase = commonErase(erase, eraseWith(member, erase.opcode));
        safe.chipErase = commonErase(safe.chipErase, member.chipErase);
        safe.pageProgramMaxUs = std::max(safe.pageProgramMaxUs, member.pageProgramMaxUs);
        safe.writeStatusMaxUs = std::max(safe.writeStatusMaxUs, member.writeStatusMaxUs);
        safe.secondRegisterReadByAll = safe.secondRegisterReadByAll && member.secondRegisterRead != 0 &&
                                       member.secondRegisterRead == first.secondRegisterRead;
        for (const StatusWriteWay way : {StatusWriteWay{member.secondRegisterWrittenWithStatus1, 0},
                                         StatusWriteWay{false, member.secondRegisterWrite}}) {
            if (!way.withStatus1 && way.opcode == 0) continue;
            if (std::find(safe.statusWrites.begin(), safe.statusWrites.end(), way) == safe.statusWrites.end())
                safe.statusWrites.push_back(way);
        }
        safe.protectionDiffers = safe.protectionDiffers || member.protectionDiffers;
    }
    safe.erases.erase(std::remove_if(safe.erases.begin(), safe.erases.end(),
                                     [](const EraseCommand& erase) { return erase.opcode == 0; }),
                      safe.erases.end());
    return safe;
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
            match.candidates.clear();
            return match;
        }
        match.kind = ChipMatch::ambiguous;
        if (match.family.empty()) match.family = chip.family;
        match.candidates.push_back(&chip);
    }
    return match;
}

SharedIdFigures safeForEveryMember(const ChipInfo& entry) { return safeForEveryMember({&entry}); }

SharedIdFigures safeForEveryMember(const std::vector<const ChipInfo*>& entries) {
    std::vector<IdMember> members;
    for (const ChipInfo* entry : entries) {
        members.push_back(memberOf(*entry));
        members.insert(members.end(), entry->sharedWith.begin(), entry->sharedWith.end());
    }
    SharedIdFigures safe = safeOver(members);
    // Entries told apart by their extended bytes may still decode protection otherwise.
    for (const ChipInfo* entry : entries)
        if (entry->protection.bpBits != entries.front()->protection.bpBits ||
            entry->protection.firstUnit != entries.front()->protection.firstUnit)
            safe.protectionDiffers = true;
    return safe;
}

ChipInfo statedChip(const std::uint8_t* id, std::uint32_t size) {
    ChipInfo chip{};
    chip.name = "unknown chip " + idText(id, 3);
    chip.family = chip.name;
    std::copy(id, id + 3, chip.id.begin());
    chip.size = size;
    chip.pageSize = 256;
    constexpr std::uint32_t commonBlock = 64 * KiB;
    chip.blockErase = {0xD8, std::min(largestBlockErase, size), 0, 0, 0};
    if (chip.blockErase.size > commonBlock) chip.blockErase.step = commonBlock;
    for (const ChipInfo& known : chipTable()) {
        chip.pageProgramTypicalUs = std::max(chip.pageProgramTypicalUs, known.pageProgramTypicalUs);
        chip.pageProgramMaxUs = std::max(chip.pageProgramMaxUs, known.pageProgramMaxUs);
        chip.blockErase.typicalUs = std::max(chip.blockErase.typicalUs, known.blockErase.typicalUs);
        chip.blockErase.maxUs = std::max(chip.blockErase.maxUs, known.blockErase.maxUs);
        chip.writeStatusMaxUs = std::max(chip.writeStatusMaxUs, known.writeStatusMaxUs);
    }
    chip.readMaxHz = unknownChipMaxHz;
    chip.protection.bpBits = {0x04, 0x08, 0x10, 0};
    chip.protection.firstUnit = size;
    chip.protection.anyBitProtectsAll = true;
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
