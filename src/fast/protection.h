// Which part of the array a chip's status bits protect, and the register values that protect
// nothing while keeping every other bit (quad enable above all: a board wired for x4 SPI would
// stop booting without it).
#ifndef TARNFLASH_FAST_PROTECTION_H
#define TARNFLASH_FAST_PROTECTION_H

#include <cstdint>
#include <string>
#include <vector>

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

// As withoutProtection, and TB and SEC cleared too where they can be (TB that is one-time stays).
StatusRegisters withNoProtectionBits(const ChipInfo& chip, const StatusRegisters& registers);

// The registers with the protection bits (BP, TB, SEC, CMP) of from and every other bit of into:
// what puts back a protection found earlier without touching what changed since.
StatusRegisters withProtectionOf(const ChipInfo& chip, const StatusRegisters& into, const StatusRegisters& from);

// "0xFC0000-0xFFFFFF (status 1 0x04)"; "nothing (status 1 0x40)".
std::string describeProtection(const ChipInfo& chip, const StatusRegisters& registers);

// One range the chip's bits can protect, and the registers that give it.
struct ProtectionChoice {
    AddressRange range;
    StatusRegisters registers;
    bool setsOneTimeBit = false;  // it sets a TB that can never be cleared
};

// Every range starting at address 0 (or, for top, ending at the chip's end) that the layout
// offers from the registers as they are, smallest first, each once: where several settings give
// it, the one that sets no one-time bit, then without CMP, then without SEC. A one-time TB that is
// set already stays set.
std::vector<ProtectionChoice> offeredRanges(const ChipInfo& chip, const StatusRegisters& registers, bool top);

struct ProtectRequest {
    std::uint32_t length = 0;
    bool top = false;      // the top length bytes instead of [0, length)
    bool roundUp = false;  // the smallest offered range that covers length, when none is exact
    bool permanent = false;  // setting a one-time bit is allowed
};

struct ProtectPlan {
    enum Kind { exact, roundedUp, notOffered, needsPermanent } kind = notOffered;
    ProtectionChoice choice;            // exact, roundedUp, needsPermanent
    std::vector<AddressRange> nearest;  // notOffered: the nearest smaller and larger ranges offered
};
ProtectPlan planProtection(const ChipInfo& chip, const StatusRegisters& registers, const ProtectRequest& request);

}  // namespace fastflash

#endif
