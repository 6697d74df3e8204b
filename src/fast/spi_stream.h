// MPSSE byte streams of SPI flash commands, built whole so that many commands go in one USB
// write: chip-select edges as low GPIO writes, bytes clocked out on the falling edge and in on
// the rising edge (SPI mode 0), and send-immediate where the host waits for answers.
#ifndef TARNFLASH_FAST_SPI_STREAM_H
#define TARNFLASH_FAST_SPI_STREAM_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fastflash {

// The low GPIO byte of the board: SK (0) low, DO (1) high, chip select (3), PROG_B (7, 1 asserts).
constexpr std::uint8_t gpioDirection = 0x8B;
constexpr std::uint8_t gpioChipSelect = 0x08;
constexpr std::uint8_t gpioProgB = 0x80;
constexpr std::uint8_t idleGpio(bool progBAsserted) {
    return static_cast<std::uint8_t>(0x0A | (progBAsserted ? gpioProgB : 0));
}

class SpiStream {
public:
    explicit SpiStream(bool progBAsserted) : idle(idleGpio(progBAsserted)) {}

    SpiStream& select();
    SpiStream& deselect();
    // Clocks out the bytes of each part as one command (any length; split every 64 KiB).
    SpiStream& out(std::initializer_list<std::uint8_t> bytes);
    SpiStream& out(const std::uint8_t* header, std::size_t headerLength, const std::uint8_t* data,
                   std::size_t dataLength);
    // Clocks n bytes in; they come back to the host in order.
    SpiStream& in(std::size_t n);
    SpiStream& sendImmediate();

    // A whole command: select, the bytes, reply bytes clocked in, deselect.
    SpiStream& command(std::initializer_list<std::uint8_t> bytes, std::size_t replyBytes = 0);

    std::vector<std::uint8_t>& bytes() { return stream; }
    std::size_t replyBytes() const { return reply; }

private:
    void clockOutHeader(std::size_t n);
    std::uint8_t idle;
    std::vector<std::uint8_t> stream;
    std::size_t reply = 0;
};

// A 24-bit address after its opcode.
inline std::vector<std::uint8_t> addressed(std::uint8_t opcode, std::uint32_t address) {
    return {opcode, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
}

}  // namespace fastflash

#endif
