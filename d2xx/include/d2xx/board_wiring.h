// How the Tarn Artix 7 FPGA Module wires channel A of its FTDI bridge: the SPI flash on the MPSSE
// pins and the FPGA's PROG_B on a GPIO pin, all on the low GPIO byte (ADBUS0..7).
//
// The tool's engines and the simulator's batched client drive the board from here. The
// simulator's board model reads the pins on its own, for the reason command_bytes.h gives.
#ifndef TARNFLASH_D2XX_BOARD_WIRING_H
#define TARNFLASH_D2XX_BOARD_WIRING_H

#include <cstdint>

namespace tarnboard {

// Bit positions on the low GPIO byte.
constexpr std::uint8_t clockPin = 0;       // ADBUS0, SK: the flash's clock
constexpr std::uint8_t dataOutPin = 1;     // ADBUS1, DO: into the flash
constexpr std::uint8_t dataInPin = 2;      // ADBUS2, DI: out of the flash
constexpr std::uint8_t chipSelectPin = 3;  // ADBUS3: the flash's chip select, active low
constexpr std::uint8_t progBPin = 7;       // ADBUS7: the FPGA's PROG_B control, 1 asserts

constexpr std::uint8_t bitOf(std::uint8_t pin) { return static_cast<std::uint8_t>(1u << pin); }

constexpr std::uint8_t clockBit = bitOf(clockPin);
constexpr std::uint8_t dataOutBit = bitOf(dataOutPin);
constexpr std::uint8_t dataInBit = bitOf(dataInPin);
constexpr std::uint8_t chipSelectBit = bitOf(chipSelectPin);
constexpr std::uint8_t progBBit = bitOf(progBPin);
// ADBUS4..6 are not wired and stay inputs.
constexpr std::uint8_t unusedBits = 0x70;

// The direction byte of a low GPIO write (1 = output): the host drives the clock, data out, the
// chip select and PROG_B; data in and the unused pins are inputs.
constexpr std::uint8_t lowDirection =
    static_cast<std::uint8_t>(clockBit | dataOutBit | chipSelectBit | progBBit);
// The pins that the MPSSE engine drives itself once the bit mode says so.
constexpr std::uint8_t mpsseOutputBits = static_cast<std::uint8_t>(clockBit | dataOutBit);

// The low byte between flash commands: clock low (SPI mode 0), data out high, the flash
// deselected, PROG_B asserted or released.
constexpr std::uint8_t idleLevels(bool progBAsserted) {
    return static_cast<std::uint8_t>(dataOutBit | chipSelectBit | (progBAsserted ? progBBit : 0));
}

// The same levels with the flash selected.
constexpr std::uint8_t selected(std::uint8_t levels) {
    return static_cast<std::uint8_t>(levels & ~chipSelectBit);
}

}  // namespace tarnboard

#endif
