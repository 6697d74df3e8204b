// The flash's own description of itself: JESD216 Serial Flash Discoverable Parameters, read with
// 0x5A (three address bytes, eight dummy clocks). The header, the Basic Flash Parameter Table by
// the length its parameter header gives (9 DWORDs in JESD216 1.0, 16 in A and B, 20 in C and D;
// longer tables are read for what this code knows) and, where present, the Sector Map table.
// Pure code: the bytes come through a reader, so recorded tables are parsed as a chip's are.
#ifndef TARNFLASH_FAST_SFDP_H
#define TARNFLASH_FAST_SFDP_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fastflash {

// Fills out with count bytes of the SFDP area from address; false when they cannot be had (a
// recorded table that ends there, a failed transfer).
using SfdpReader = std::function<bool(std::uint32_t address, std::uint8_t* out, std::size_t count)>;

// How the quad enable bit is set, and so how the status registers are read and written
// (Quad Enable Requirements, BFPT DWORD 15 bits 22:20).
enum class QuadEnable : std::uint8_t {
    noBit = 0,           // no QE bit
    sr2Bit1Buggy = 1,    // SR2 bit 1, written as 0x01's second byte; a one-byte 0x01 clears SR2;
                         // SR2 cannot be read with 0x35
    sr1Bit6 = 2,         // SR1 bit 6; a second 0x01 byte would write another register
    sr2Bit7 = 3,         // bit 7 of a register read with 0x3F and written with 0x3E
    sr2Bit1 = 4,         // as sr2Bit1Buggy, but a one-byte 0x01 leaves SR2 as it is
    sr2Bit1Read35 = 5,   // SR2 bit 1, read with 0x35, written as 0x01's second byte
    sr2Bit1Write31 = 6,  // SR2 bit 1, read with 0x35, written with 0x31
    notGiven = 7,        // 111b (reserved), or a table too short to carry the field
};
const char* quadEnableText(QuadEnable qer);

struct SfdpEraseType {
    std::uint8_t opcode = 0;  // 0 with size 0: this erase type is not offered
    std::uint32_t size = 0;
    std::uint32_t typicalUs = 0;  // 0 where the table gives no times (JESD216 1.0)
    std::uint32_t maxUs = 0;
};

// A hybrid layout: in each configuration the array is cut into regions, each naming the erase
// types (bit i: erase type i + 1) that may be used inside it.
struct SfdpSectorMap {
    struct Region {
        std::uint32_t begin = 0, end = 0;
        std::uint8_t eraseTypes = 0;
    };
    struct Configuration {
        std::uint8_t id = 0;
        std::vector<Region> regions;
    };
    // A register read that selects the configuration in use (the chip's own registers decide).
    struct Detection {
        std::uint8_t opcode = 0;
        std::uint32_t address = 0;
        std::uint8_t mask = 0;
    };
    std::vector<Detection> detections;
    std::vector<Configuration> configurations;

    // Whether erase type (1 to 4) may be used on every byte of [begin, end) in every
    // configuration: without reading the detection registers, only what all of them allow.
    bool allows(int eraseType, std::uint32_t begin, std::uint32_t end) const;
};

struct SfdpInfo {
    std::uint8_t sfdpMajor = 0, sfdpMinor = 0;  // of the SFDP header
    std::uint8_t bfptMajor = 0, bfptMinor = 0;  // of the Basic Flash Parameter Table
    std::uint32_t bfptDwords = 0;
    std::uint32_t size = 0;                   // bytes
    std::uint8_t smallEraseOpcode = 0;        // the 4 KiB erase of DWORD 1, 0 when none
    std::array<SfdpEraseType, 4> eraseTypes;  // erase types 1 to 4
    bool hasTimes = false;                    // DWORDs 10 and 11 present (JESD216A on)
    std::uint32_t pageSize = 0;               // 0: not given
    std::uint32_t pageProgramTypicalUs = 0, pageProgramMaxUs = 0;
    std::uint32_t chipEraseTypicalUs = 0, chipEraseMaxUs = 0;
    QuadEnable quadEnable = QuadEnable::notGiven;
    bool hasSectorMap = false;
    SfdpSectorMap sectorMap;

    // "SFDP 1.6 (JESD216B)"
    std::string revisionText() const;
    // The erase type with this opcode, or nullptr.
    const SfdpEraseType* eraseTypeFor(std::uint8_t opcode) const;
    // Whether opcode may erase [begin, end): offered, aligned, and allowed there by the map.
    bool eraseAllowed(std::uint8_t opcode, std::uint32_t begin, std::uint32_t end) const;
};

struct SfdpResult {
    enum Kind {
        valid,      // info holds the table
        absent,     // no signature: the chip publishes no SFDP
        malformed,  // a signature, but lengths or pointers that cannot be right
        refused,    // well formed, but for a chip this tool does not drive (4-byte only, > 16 MiB)
    } kind = absent;
    SfdpInfo info;
    std::string reason;  // one line for every kind but valid
};

SfdpResult parseSfdp(const SfdpReader& read);

// The opcode of Read SFDP, and the dummy clocks after its three address bytes.
constexpr std::uint8_t readSfdpOpcode = 0x5A;
constexpr unsigned readSfdpDummyClocks = 8;

}  // namespace fastflash

#endif
