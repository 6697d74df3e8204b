// Which part of the array a profile's status bits protect, as its datasheet's
// protection table lists it, row by row. The rows are written out as the tables
// print them, not computed, so that the simulated chip keeps to the document
// even where a tool reads the bits some other way.
#ifndef TARNSIM_CORE_PROTECTION_ROWS_H
#define TARNSIM_CORE_PROTECTION_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tarnsim {

// The bits a row looks at, in one 16-bit word: status 1 in the low byte, the
// profile's second register (status 2 or a configuration register) in the high
// byte.
constexpr uint16_t status1_bit(uint8_t mask) {
    return mask;
}
constexpr uint16_t second_bit(uint8_t mask) {
    return static_cast<uint16_t>(mask << 8);
}

struct ProtectionRow {
    // One character per column of the table: '0', '1', or 'x' for either.
    const char* bits;
    // The protected addresses, first to last, as the table prints them; first >
    // last: none.
    uint32_t first;
    uint32_t last;
};

struct ProtectionTable {
    const char* chip;
    const char* source;             // the datasheet and its table
    std::vector<uint16_t> columns;  // the table's bit columns, left to right
    std::vector<ProtectionRow> rows;
    // A third register whose bit hands protection from these rows to per-block
    // locks (Winbond's status 3 with WPS, Macronix's security register with
    // WPSEL): its read and write commands (write 0: the chip has no command that
    // writes it) and the bit. Read 0: none.
    uint8_t lock_select_read = 0;
    uint8_t lock_select_write = 0;
    uint8_t lock_select_mask = 0;
};

// The profile's table, or nullptr when it has none.
const ProtectionTable* protection_table(const std::string& chip);

// The protected range [*begin, *end) that the first matching row gives. A
// combination that no row lists protects the whole chip: a real part may do
// anything there, and a tool that writes such bits must see it.
void decode_protection(const ProtectionTable& table, uint32_t chip_size, uint16_t bits, uint32_t* begin, uint32_t* end);

}  // namespace tarnsim

#endif
