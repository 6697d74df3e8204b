// Who the flash is, decided from what the chip says of itself (its JESD216 SFDP) and from the chip
// table: the chip's word first for geometry and times, the table for the name, the protection
// layout and what SFDP does not give. Where both give a figure and differ, the safer of the two is
// used and the difference told. An ID that several chips answer gets, where SFDP does not speak,
// only what is safe for every one of them. Pure code: the engine reads the ID and the SFDP bytes.
#ifndef TARNFLASH_FAST_FLASH_IDENTITY_H
#define TARNFLASH_FAST_FLASH_IDENTITY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chip_table.h"
#include "sfdp.h"

namespace fastflash {

// How the status registers are read and written.
struct RegisterAccess {
    // Reads the second register (the one that holds TB or CMP: status 2, a configuration or a
    // function register); 0: it is not read, since not every chip that may answer has it there.
    std::uint8_t secondRead = 0;
    // The ways the second register is written, tried in turn until reading it back confirms one.
    std::vector<StatusWriteWay> secondWrites;
    // A write status (0x01) of one byte would clear the second register, so status 1 is always
    // written with the second register's value as the second byte.
    bool status1WithSecond = false;
};

// Where a figure of the identity came from.
enum class Source {
    sfdp,         // the chip's SFDP
    table,        // the chip table's entry for the ID
    sharedId,     // what is safe for every chip that answers the ID
    stated,       // the size the caller stated
    unknownChip,  // what is assumed of a chip nobody described
};
const char* sourceName(Source source);  // "sfdp", "table", "shared_id", "stated", "unknown_chip"

struct FigureSource {
    std::string figure;  // "size", "page_size", "erase_0x20", "erase_0x20_max", "protection", ...
    std::string value;   // "256 bytes", "4 KiB", "at most 896 ms"
    Source source = Source::table;
    std::string from;  // "SFDP 1.5 (JESD216A)", "the chip table", "what is safe for every chip answering C2 20 17"
};

struct ChipIdentity {
    ChipInfo chip{};  // the figures the engine works with
    RegisterAccess access;
    std::vector<FigureSource> sources;  // in the order info shows them
    // The SFDP revision used ("SFDP 1.5 (JESD216A)"), "none", or why it was not used.
    std::string sfdp;
    bool sfdpUsed = false;
    SfdpInfo sfdpInfo;  // when used: the sector map decides where an erase may go
    // Lines to log: an SFDP that was not used and why, where it and the table differ, the care
    // taken for a shared ID or a chip the table does not know.
    std::vector<std::string> lines;
    std::string refusal;  // not empty: the chip is refused, and this line says why

    const FigureSource* source(const std::string& figure) const;
    // Whether the command may erase the unit at address: the chip's sector map, where it has one,
    // allows it on every step of the unit.
    bool eraseAllowed(const EraseCommand& command, std::uint32_t address) const;
};

struct IdentityInput {
    const std::uint8_t* id = nullptr;  // as read, idCount bytes (at least 3)
    std::size_t idCount = 0;
    const ChipMatch* match = nullptr;  // of the ID; not absent
    const SfdpResult* sfdp = nullptr;
    std::uint32_t statedSize = 0;  // the caller's size of a chip the table does not know; 0: none
};

ChipIdentity decideIdentity(const IdentityInput& input);

}  // namespace fastflash

#endif
