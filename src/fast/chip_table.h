// The SPI NOR flash chips the fast engine knows, keyed by the bytes they answer to read ID (0x9F):
// geometry, erase commands, typical and maximum times, the highest clock of the read command,
// and which status bits protect which part of the array.
#ifndef TARNFLASH_FAST_CHIP_TABLE_H
#define TARNFLASH_FAST_CHIP_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fastflash {

// A bit of the first status register (read 0x05) or of the chip's second register (status 2,
// configuration or function register, read with ChipInfo::secondRegisterRead). Mask 0: none.
struct StatusBit {
    enum Register : std::uint8_t { status1, second };
    Register reg = status1;
    std::uint8_t mask = 0;
};

// How the status bits select the protected part of the array. BP counts from its lowest bit
// (bpBits[0]); BP = 0 protects nothing, all BP bits set the whole chip, any other value
// 2^(BP-1) x firstUnit bytes (with SEC: 2^(BP-1) 4 KiB sectors, at most 32 KiB) at the top of
// the array, or at the bottom with TB; CMP protects the rest of the chip instead.
struct ProtectionLayout {
    std::array<std::uint8_t, 4> bpBits{};  // masks in status 1, lowest first; 0 ends the list
    StatusBit tb, sec, cmp;
    std::uint32_t firstUnit = 0;
    // The chips that may answer decode the bits in different ways (or in ways nobody told): any BP
    // bit set, or CMP, reads as the whole chip.
    bool anyBitProtectsAll = false;
    // TB can be set but never cleared (Macronix's TB, Spansion's TBPROT, ISSI's TBS); tbName names
    // it and where it sits, for the line that asks before setting it.
    bool tbOneTime = false;
    const char* tbName = "TB";
    // Second-register bits that keep the BP bits from protecting lastingly: BPNV (they are
    // volatile and all come back set at power-up) and FREEZE (the registers are locked until
    // power-down). Mask 0: none.
    StatusBit volatileBp, freeze;
    // A third register whose bit hands protection to per-block locks, so that the BP bits decide
    // nothing (Winbond's WPS in status 3, Macronix's WPSEL in the security register): the command
    // that reads it, the bit, and its name. Read 0: none.
    std::uint8_t lockSelectRead = 0;
    std::uint8_t lockSelectMask = 0;
    const char* lockSelectName = "";
};

struct EraseCommand {
    std::uint8_t opcode = 0;  // 0: the chip has none usable
    std::uint32_t size = 0;   // the unit it erases; where chips differ, the largest
    std::uint32_t typicalUs = 0;
    std::uint32_t maxUs = 0;
    // Where the chips that may answer erase less than size with it, the smallest unit: a unit of
    // size is then erased by one command at every step, so that it is erased whole on each of
    // them. 0: the same as size.
    std::uint32_t step = 0;

    std::uint32_t stepSize() const { return step != 0 ? step : size; }
    std::uint32_t commandsPerUnit() const { return stepSize() != 0 ? size / stepSize() : 1; }
};

// A chip that answers the same read ID bytes as a table entry but differs from it where it
// matters here. Without SFDP nothing tells the two apart, so the engine may only do what is safe
// for the entry and every such member (safeForEveryMember).
struct IdMember {
    std::string name;
    std::uint32_t pageSize = 0;
    // What 0x20, 0xD8 and chip erase do on it; opcode 0 where it does not take the command.
    EraseCommand smallErase, blockErase, chipErase;
    std::uint32_t pageProgramMaxUs = 0;
    std::uint32_t writeStatusMaxUs = 0;
    std::uint8_t secondRegisterRead = 0;  // 0: it has none, so reading one tells nothing
    bool secondRegisterWrittenWithStatus1 = false;
    std::uint8_t secondRegisterWrite = 0;  // as ChipInfo's
    bool protectionDiffers = false;        // decodes BP/TB/SEC/CMP otherwise than the entry
};

struct ChipInfo {
    std::string name;
    std::string family;  // the name the three ID bytes give, where they name several layouts
    std::array<std::uint8_t, 3> id;
    // Read ID bytes 4 to 6 where three bytes name several layouts: value and mask of each.
    std::array<std::uint8_t, 3> extended, extendedMask;
    std::uint32_t size;
    std::uint32_t pageSize;
    std::uint32_t pageProgramTypicalUs, pageProgramMaxUs;
    EraseCommand smallErase;  // 4 KiB (0x20)
    EraseCommand blockErase;  // 64 KiB, or the chip's uniform sector (0xD8)
    EraseCommand chipErase;   // the whole array (0xC7)
    std::uint32_t writeStatusMaxUs;
    std::uint32_t readMaxHz;  // highest SPI clock of the read command (0x03)
    std::uint8_t secondRegisterRead;        // 0: none
    bool secondRegisterWrittenWithStatus1;  // as the second data byte of write status (0x01)
    std::uint8_t errorBits;                 // status 1 bits reporting a failed program or erase
    ProtectionLayout protection;
    std::uint8_t secondRegisterWrite = 0;  // writes the second register alone (0x31, 0x42); 0: none
    std::vector<IdMember> sharedWith;      // other chips that answer exactly what this entry matches

    bool needsExtendedId() const { return extendedMask != std::array<std::uint8_t, 3>{}; }
};

// Every entry.
const std::vector<ChipInfo>& chipTable();

// Bytes read from the flash's read ID: at least 3; more are used where a family needs them.
constexpr std::size_t idBytesRead = 6;

// What the read ID bytes name.
struct ChipMatch {
    enum Kind {
        known,       // chip is set
        absent,      // all 0x00 or all 0xFF: no flash answering
        unknown,     // no entry has these three bytes
        ambiguous,   // a family that the extended bytes had to tell apart did not match; family names it
    } kind = unknown;
    const ChipInfo* chip = nullptr;
    std::string family;
    std::vector<const ChipInfo*> candidates;  // ambiguous: every entry with these three bytes
};
ChipMatch lookUpChip(const std::uint8_t* id, std::size_t count);

// One way a member writes its second status register.
struct StatusWriteWay {
    bool withStatus1 = false;     // as the second data byte of 0x01
    std::uint8_t opcode = 0;      // or alone with this command (0x31, 0x42)
    bool operator==(const StatusWriteWay& other) const {
        return withStatus1 == other.withStatus1 && opcode == other.opcode;
    }
};

// What is safe for every chip that may answer an ID: the smallest page, only the erase commands
// every member takes (each with the largest unit any member erases with it and the longest
// maximum), the longest maxima, each member's way of writing its second register, whether a
// second register can be read on all of them, and whether they decode protection alike.
struct SharedIdFigures {
    std::vector<std::string> members;
    std::uint32_t pageSize = 0;
    std::vector<EraseCommand> erases;  // without chip erase
    EraseCommand chipErase;            // opcode 0 when not every member takes it
    std::uint32_t pageProgramMaxUs = 0;
    std::uint32_t writeStatusMaxUs = 0;
    bool secondRegisterReadByAll = false;
    std::vector<StatusWriteWay> statusWrites;  // distinct ways, in the members' order
    bool protectionDiffers = false;
};
// Over an entry and its sharedWith.
SharedIdFigures safeForEveryMember(const ChipInfo& entry);
// Over several entries (an ambiguous match's candidates) and their sharedWith.
SharedIdFigures safeForEveryMember(const std::vector<const ChipInfo*>& entries);

// An entry for a chip the table does not know whose size the caller states: 256-byte pages,
// 0xD8 erases only, each taken to erase up to 256 KiB (as on some chips it does) and sent every
// 64 KiB, the longest maximum (and typical) times of the table, at most 15 MHz, and any of
// BP0-BP2 in bits 2-4 taken to protect the whole chip.
ChipInfo statedChip(const std::uint8_t* id, std::uint32_t size);
// The largest unit that 0xD8 erases on any chip the table or its shared IDs name.
constexpr std::uint32_t largestBlockErase = 256 * 1024;

// The highest SPI clock for a chip of unknown identity.
constexpr std::uint32_t unknownChipMaxHz = 15000000;

// "EF 40 18"
std::string idText(const std::uint8_t* id, std::size_t count);

}  // namespace fastflash

#endif
