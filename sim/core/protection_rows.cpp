#include "protection_rows.h"

namespace tarnsim {
namespace {

constexpr uint32_t kNone = 1;  // with last 0: no row protects anything

// Status 1 bits as the tables name them.
constexpr uint16_t BP0 = status1_bit(0x04), BP1 = status1_bit(0x08), BP2 = status1_bit(0x10);

// Winbond's layout at 128 Mbit: CMP (status 2 bit 6), SEC, TB, BP2, BP1, BP0.
// GD25Q128C prints the same rows with SEC and TB named BP4 and BP3.
std::vector<uint16_t> winbond_columns() {
    return {second_bit(0x40), status1_bit(0x40), status1_bit(0x20), BP2, BP1, BP0};
}

std::vector<ProtectionRow> winbond_128mbit() {
    return {
        // CMP = 0
        {"0xx000", kNone, 0},
        {"000001", 0xFC0000, 0xFFFFFF},  // upper 1/64
        {"000010", 0xF80000, 0xFFFFFF},
        {"000011", 0xF00000, 0xFFFFFF},
        {"000100", 0xE00000, 0xFFFFFF},
        {"000101", 0xC00000, 0xFFFFFF},
        {"000110", 0x800000, 0xFFFFFF},  // upper 1/2
        {"001001", 0x000000, 0x03FFFF},  // lower 1/64
        {"001010", 0x000000, 0x07FFFF},
        {"001011", 0x000000, 0x0FFFFF},
        {"001100", 0x000000, 0x1FFFFF},
        {"001101", 0x000000, 0x3FFFFF},
        {"001110", 0x000000, 0x7FFFFF},  // lower 1/2
        {"0xx111", 0x000000, 0xFFFFFF},  // all
        {"010001", 0xFFF000, 0xFFFFFF},  // upper 4 KiB
        {"010010", 0xFFE000, 0xFFFFFF},
        {"010011", 0xFFC000, 0xFFFFFF},
        {"01010x", 0xFF8000, 0xFFFFFF},  // upper 32 KiB
        {"011001", 0x000000, 0x000FFF},  // lower 4 KiB
        {"011010", 0x000000, 0x001FFF},
        {"011011", 0x000000, 0x003FFF},
        {"01110x", 0x000000, 0x007FFF},  // lower 32 KiB
        // CMP = 1
        {"1xx000", 0x000000, 0xFFFFFF},
        {"100001", 0x000000, 0xFBFFFF},  // lower 63/64
        {"100010", 0x000000, 0xF7FFFF},
        {"100011", 0x000000, 0xEFFFFF},
        {"100100", 0x000000, 0xDFFFFF},
        {"100101", 0x000000, 0xBFFFFF},
        {"100110", 0x000000, 0x7FFFFF},
        {"101001", 0x040000, 0xFFFFFF},  // upper 63/64
        {"101010", 0x080000, 0xFFFFFF},
        {"101011", 0x100000, 0xFFFFFF},
        {"101100", 0x200000, 0xFFFFFF},
        {"101101", 0x400000, 0xFFFFFF},
        {"101110", 0x800000, 0xFFFFFF},
        {"1xx111", kNone, 0},
        {"110001", 0x000000, 0xFFEFFF},  // all but the upper 4 KiB
        {"110010", 0x000000, 0xFFDFFF},
        {"110011", 0x000000, 0xFFBFFF},
        {"11010x", 0x000000, 0xFF7FFF},
        {"111001", 0x001000, 0xFFFFFF},  // all but the lower 4 KiB
        {"111010", 0x002000, 0xFFFFFF},
        {"111011", 0x004000, 0xFFFFFF},
        {"11110x", 0x008000, 0xFFFFFF},
    };
}

// Built on first use: boards may be made while the library is being loaded.
const std::vector<ProtectionTable>& tables() {
    static const std::vector<ProtectionTable> all = {
        // Winbond W25Q128JV datasheet, tables "W25Q128JV Status Register Memory
        // Protection (WPS = 0,
        // CMP = 0)" and "(WPS = 0, CMP = 1)" in section 7.1. The CMP = 0 rows
        // were checked against a
        // public copy of the same table for a part of this layout (Microchip
        // MC25VF128, Table 5-1
        // "Group Block Protection (CMP = 0)"). SEC = 1 with BP = 110 has no row.
        // WPS is status 3's bit 2 (read 0x15, written 0x11).
        {"W25Q128JV",
         "W25Q128JV datasheet, Status Register Memory Protection tables (WPS = "
         "0)",
         winbond_columns(), winbond_128mbit(), 0x15, 0x11, 0x04},
        // GigaDevice GD25Q128C datasheet (rev. 1.0), "GD25Q128C Protected area
        // size" tables (CMP = 0 and
        // CMP = 1); the table text itself was not reached here: its rows are
        // taken as the Winbond
        // rows above, which the GigaDevice 128 Mbit tables are known to repeat
        // with SEC and TB named
        // BP4 and BP3.
        {"GD25Q128C",
         "GD25Q128C datasheet, Protected area size tables (as the Winbond 128 "
         "Mbit rows)",
         winbond_columns(), winbond_128mbit()},
        // Winbond W25Q32JV datasheet, "Status Register Memory Protection" tables
        // (WPS = 0, CMP = 0 and
        // CMP = 1): the 128 Mbit layout with 64 KiB as the smallest block range
        // (upper 1/64 of 4 MiB).
        // The table text was not reached here; its rows follow the W25Q128JV's
        // fractions.
        {"W25Q32JV",
         "W25Q32JV datasheet, Status Register Memory Protection tables (WPS = 0)",
         winbond_columns(),
         {
             {"0xx000", kNone, 0},           {"000001", 0x3F0000, 0x3FFFFF}, {"000010", 0x3E0000, 0x3FFFFF},
             {"000011", 0x3C0000, 0x3FFFFF}, {"000100", 0x380000, 0x3FFFFF}, {"000101", 0x300000, 0x3FFFFF},
             {"000110", 0x200000, 0x3FFFFF}, {"001001", 0x000000, 0x00FFFF}, {"001010", 0x000000, 0x01FFFF},
             {"001011", 0x000000, 0x03FFFF}, {"001100", 0x000000, 0x07FFFF}, {"001101", 0x000000, 0x0FFFFF},
             {"001110", 0x000000, 0x1FFFFF}, {"0xx111", 0x000000, 0x3FFFFF}, {"010001", 0x3FF000, 0x3FFFFF},
             {"010010", 0x3FE000, 0x3FFFFF}, {"010011", 0x3FC000, 0x3FFFFF}, {"01010x", 0x3F8000, 0x3FFFFF},
             {"011001", 0x000000, 0x000FFF}, {"011010", 0x000000, 0x001FFF}, {"011011", 0x000000, 0x003FFF},
             {"01110x", 0x000000, 0x007FFF}, {"1xx000", 0x000000, 0x3FFFFF}, {"100001", 0x000000, 0x3EFFFF},
             {"100010", 0x000000, 0x3DFFFF}, {"100011", 0x000000, 0x3BFFFF}, {"100100", 0x000000, 0x37FFFF},
             {"100101", 0x000000, 0x2FFFFF}, {"100110", 0x000000, 0x1FFFFF}, {"101001", 0x010000, 0x3FFFFF},
             {"101010", 0x020000, 0x3FFFFF}, {"101011", 0x040000, 0x3FFFFF}, {"101100", 0x080000, 0x3FFFFF},
             {"101101", 0x100000, 0x3FFFFF}, {"101110", 0x200000, 0x3FFFFF}, {"1xx111", kNone, 0},
             {"110001", 0x000000, 0x3FEFFF}, {"110010", 0x000000, 0x3FDFFF}, {"110011", 0x000000, 0x3FBFFF},
             {"11010x", 0x000000, 0x3F7FFF}, {"111001", 0x001000, 0x3FFFFF}, {"111010", 0x002000, 0x3FFFFF},
             {"111011", 0x004000, 0x3FFFFF}, {"11110x", 0x008000, 0x3FFFFF},
         },
         0x15,
         0x11,
         0x04},
        // Micron N25Q128A (3 V) datasheet, "Protected Area Sizes - Upper Area"
        // (TB = 0) and "- Lower
        // Area" (TB = 1) tables; the 1.8 V N25Q128 datasheet (Numonyx) names them
        // Table 10 and
        // Table 11 and reached here only in its status register text. 64 KiB
        // sectors 0-255; BP from
        // 1001 on protects all of them.
        {"N25Q128A",
         "N25Q128A datasheet, Protected Area Sizes tables (upper and lower area)",
         {status1_bit(0x20), status1_bit(0x40), BP2, BP1, BP0},  // TB, BP3, BP2, BP1, BP0
         {
             {"x0000", kNone, 0},           {"00001", 0xFF0000, 0xFFFFFF},  // sector 255
             {"00010", 0xFE0000, 0xFFFFFF}, {"00011", 0xFC0000, 0xFFFFFF}, {"00100", 0xF80000, 0xFFFFFF},
             {"00101", 0xF00000, 0xFFFFFF}, {"00110", 0xE00000, 0xFFFFFF}, {"00111", 0xC00000, 0xFFFFFF},
             {"01000", 0x800000, 0xFFFFFF},  // sectors 128-255
             {"10001", 0x000000, 0x00FFFF},  // sector 0
             {"10010", 0x000000, 0x01FFFF}, {"10011", 0x000000, 0x03FFFF}, {"10100", 0x000000, 0x07FFFF},
             {"10101", 0x000000, 0x0FFFFF}, {"10110", 0x000000, 0x1FFFFF}, {"10111", 0x000000, 0x3FFFFF},
             {"11000", 0x000000, 0x7FFFFF},  // sectors 0-127
             {"x1001", 0x000000, 0xFFFFFF}, {"x101x", 0x000000, 0xFFFFFF}, {"x11xx", 0x000000, 0xFFFFFF},
         }},
        // Macronix MX25L6433F datasheet, Table 2 "Protected Area Sizes" (TB = 0
        // and TB = 1 halves;
        // TB is the configuration register's bit 3). Blocks 0-127 of 64 KiB; BP3
        // set protects all.
        // The table text was not reached here (only the same-named Table 2 of the
        // MX25L6445E and
        // MX25L25645G datasheets, whose rows follow the same pattern).
        {"MX25L6433F",
         "MX25L6433F datasheet, Table 2 Protected Area Sizes",
         {second_bit(0x08), status1_bit(0x20), BP2, BP1, BP0},  // TB, BP3, BP2, BP1, BP0
         {
             {"x0000", kNone, 0},
             {"00001", 0x7F0000, 0x7FFFFF},  // block 127
             {"00010", 0x7E0000, 0x7FFFFF},
             {"00011", 0x7C0000, 0x7FFFFF},
             {"00100", 0x780000, 0x7FFFFF},
             {"00101", 0x700000, 0x7FFFFF},
             {"00110", 0x600000, 0x7FFFFF},
             {"00111", 0x400000, 0x7FFFFF},  // blocks 64-127
             {"10001", 0x000000, 0x00FFFF},  // block 0
             {"10010", 0x000000, 0x01FFFF},
             {"10011", 0x000000, 0x03FFFF},
             {"10100", 0x000000, 0x07FFFF},
             {"10101", 0x000000, 0x0FFFFF},
             {"10110", 0x000000, 0x1FFFFF},
             {"10111", 0x000000, 0x3FFFFF},  // blocks 0-63
             {"x1xxx", 0x000000, 0x7FFFFF},
         },
         // WPSEL is the security register's bit 7 (read 0x2B), set once by its
         // own command.
         0x2B,
         0,
         0x80},
        // Macronix MX25L6405D datasheet, "Protected Area Sizes" table: BP3-BP0
        // from the top, no TB.
        // Its text was not reached here; decoded as the MX25L6433F's TB = 0 half
        // (not checked
        // against the document).
        {"MX25L6405",
         "MX25L6405D datasheet, Protected Area Sizes (as the MX25L6433F's upper "
         "half)",
         {status1_bit(0x20), BP2, BP1, BP0},  // BP3, BP2, BP1, BP0
         {
             {"0000", kNone, 0},
             {"0001", 0x7F0000, 0x7FFFFF},
             {"0010", 0x7E0000, 0x7FFFFF},
             {"0011", 0x7C0000, 0x7FFFFF},
             {"0100", 0x780000, 0x7FFFFF},
             {"0101", 0x700000, 0x7FFFFF},
             {"0110", 0x600000, 0x7FFFFF},
             {"0111", 0x400000, 0x7FFFFF},
             {"1xxx", 0x000000, 0x7FFFFF},
         }},
        // Spansion/Cypress S25FL128S datasheet (001-98283), "Upper Array Start of
        // Protection
        // (TBPROT = 0)" and "Lower Array Start of Protection (TBPROT = 1)" tables
        // (section 8.3,
        // Block Protection); TBPROT is configuration register 1's bit 5. The
        // table text was not
        // reached here: the rows are the family's 64ths of the array (not checked
        // against the
        // document).
        {"S25FL128S",
         "S25FL128S datasheet, Upper/Lower Array Start of Protection tables",
         {second_bit(0x20), BP2, BP1, BP0},  // TBPROT, BP2, BP1, BP0
         {
             {"x000", kNone, 0},
             {"0001", 0xFC0000, 0xFFFFFF},  // upper 64th
             {"0010", 0xF80000, 0xFFFFFF},
             {"0011", 0xF00000, 0xFFFFFF},
             {"0100", 0xE00000, 0xFFFFFF},
             {"0101", 0xC00000, 0xFFFFFF},
             {"0110", 0x800000, 0xFFFFFF},  // upper half
             {"1001", 0x000000, 0x03FFFF},  // lower 64th
             {"1010", 0x000000, 0x07FFFF},
             {"1011", 0x000000, 0x0FFFFF},
             {"1100", 0x000000, 0x1FFFFF},
             {"1101", 0x000000, 0x3FFFFF},
             {"1110", 0x000000, 0x7FFFFF},
             {"x111", 0x000000, 0xFFFFFF},
         }},
        // Spansion S25FL129P datasheet, "S25FL129P Protected Area Sizes" tables
        // (TBPROT = 0 and 1).
        // Not reached here: decoded as the S25FL128S rows, the family's common
        // layout.
        {"S25FL129P",
         "S25FL129P datasheet, Protected Area Sizes (as the S25FL128S rows)",
         {second_bit(0x20), BP2, BP1, BP0},
         {
             {"x000", kNone, 0},
             {"0001", 0xFC0000, 0xFFFFFF},
             {"0010", 0xF80000, 0xFFFFFF},
             {"0011", 0xF00000, 0xFFFFFF},
             {"0100", 0xE00000, 0xFFFFFF},
             {"0101", 0xC00000, 0xFFFFFF},
             {"0110", 0x800000, 0xFFFFFF},
             {"1001", 0x000000, 0x03FFFF},
             {"1010", 0x000000, 0x07FFFF},
             {"1011", 0x000000, 0x0FFFFF},
             {"1100", 0x000000, 0x1FFFFF},
             {"1101", 0x000000, 0x3FFFFF},
             {"1110", 0x000000, 0x7FFFFF},
             {"x111", 0x000000, 0xFFFFFF},
         }},
    };
    return all;
}

bool matches(const ProtectionTable& table, const ProtectionRow& row, uint16_t bits) {
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const char want = row.bits[i];
        if (want == 'x') continue;
        if (((bits & table.columns[i]) != 0) != (want == '1')) return false;
    }
    return true;
}

}  // namespace

const ProtectionTable* protection_table(const std::string& chip) {
    for (const ProtectionTable& table : tables())
        if (chip == table.chip) return &table;
    return nullptr;
}

void decode_protection(const ProtectionTable& table, uint32_t chip_size, uint16_t bits, uint32_t* begin,
                       uint32_t* end) {
    for (const ProtectionRow& row : table.rows) {
        if (!matches(table, row, bits)) continue;
        *begin = row.first > row.last ? 0 : row.first;
        *end = row.first > row.last ? 0 : row.last + 1;
        return;
    }
    *begin = 0;
    *end = chip_size;
}

}  // namespace tarnsim
