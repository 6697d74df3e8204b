// How SPI flash commands travel as MPSSE commands: the length field of a byte-clocking command
// and the three address bytes that follow a flash opcode. Pure calculations, so that every user
// frames alike and each can be tested alone.
#ifndef TARNFLASH_D2XX_SPI_FRAMING_H
#define TARNFLASH_D2XX_SPI_FRAMING_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace mpsse {

// One byte-clocking command moves from 1 to 65536 bytes.
constexpr std::size_t maxClockedBytes = 65536;

// The opcode of a byte-clocking command (clockBytes... in command_bytes.h) and its length field
// for n bytes, n from 1 to maxClockedBytes: n - 1, low byte first.
constexpr std::array<std::uint8_t, 3> clockingHeader(std::uint8_t opcode, std::size_t n) {
    const std::size_t length = n - 1;
    return {opcode, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>((length >> 8) & 0xFF)};
}

}  // namespace mpsse

namespace spinor {

// A 24-bit flash address as it follows its opcode, most significant byte first; higher bits are
// dropped.
constexpr std::array<std::uint8_t, 3> addressBytes(std::uint32_t address) {
    return {static_cast<std::uint8_t>((address >> 16) & 0xFF), static_cast<std::uint8_t>((address >> 8) & 0xFF),
            static_cast<std::uint8_t>(address & 0xFF)};
}

}  // namespace spinor

#endif
