// MPSSE byte streams of SPI flash commands, built whole so that many commands go in one USB
// write: chip-select edges as low GPIO writes, bytes clocked out on the falling edge and in on
// the rising edge (SPI mode 0), and send-immediate where the host waits for answers.
#ifndef TARNFLASH_FAST_SPI_STREAM_H
#define TARNFLASH_FAST_SPI_STREAM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "d2xx/board_wiring.h"
#include "d2xx/spi_framing.h"

namespace fastflash {

class SpiStream {
public:
    explicit SpiStream(bool progBAsserted) : idle(tarnboard::idleLevels(progBAsserted)) {}

    SpiStream& select();
    SpiStream& deselect();
    // Clocks out the bytes of each part as one command (any length; split every 64 KiB).
    SpiStream& out(std::initializer_list<std::uint8_t> bytes);
    SpiStream& out(const std::uint8_t* header, std::size_t headerLength, const std::uint8_t* data,
                   std::size_t dataLength);
    // Clocks n bytes in; they come back to the host in order.
    SpiStream& in(std::size_t n);
    SpiStream& sendImmediate();
    // Sets the bridge's SPI clock divisor (60 MHz / ((1 + divisor) * 2)) for what follows.
    SpiStream& clockDivisor(std::uint16_t divisor);

    // A whole command: select, the bytes, reply bytes clocked in, deselect.
    SpiStream& command(std::initializer_list<std::uint8_t> bytes, std::size_t replyBytes = 0);

    // Another stream's commands after these.
    SpiStream& append(const SpiStream& other);

    std::vector<std::uint8_t>& bytes() { return stream; }
    std::size_t size() const { return stream.size(); }
    std::size_t replyBytes() const { return reply; }

private:
    void clockingCommand(std::uint8_t opcode, std::size_t n);
    std::uint8_t idle;
    std::vector<std::uint8_t> stream;
    std::size_t reply = 0;
};

// A 24-bit address after its opcode.
inline std::vector<std::uint8_t> addressed(std::uint8_t opcode, std::uint32_t address) {
    const std::array<std::uint8_t, 3> bytes = spinor::addressBytes(address);
    return {opcode, bytes[0], bytes[1], bytes[2]};
}

}  // namespace fastflash

#endif
