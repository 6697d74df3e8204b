// Which part of the array a chip's status bits protect, and the register values that protect
// nothing while keeping every other bit (quad enable above all: a board wired for x4 SPI would
// stop booting without it).
#ifndef TARNFLASH_FAST_PROTECTION_H
#define TARNFLASH_FAST_PROTECTION_H

#include <cstdint>
#include <string>

#include "address_range.h"
#include "chip_table.h"

namespace fastflash {

struct StatusRegisters {
    std::uint8_t status1 = 0;
    std::uint8_t second = 0;  // meaningful when the chip has a second register
};

AddressRange protectedRange(const ChipInfo& chip, const StatusRegisters& registers);

// The values with every BP bit and CMP cleared. TB and SEC stay: with BP clear they protect
// nothing, and on some chips they can be set only once.
StatusRegisters withoutProtection(const ChipInfo& chip, const StatusRegisters& registers);

// "0xFC0000-0xFFFFFF (status 1 0x04)"; "nothing (status 1 0x40)".
std::string describeProtection(const ChipInfo& chip, const StatusRegisters& registers);

}  // namespace fastflash

#endif
