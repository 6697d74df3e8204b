/*
 * Each call appends MPSSE bytes to one buffer and returns the stream, so calls chain and nothing
 * is sent from here. The expected reply count grows alongside it. Bytes clocked between a select
 * and the next deselect belong to one flash command, so the order of calls matters.
 */
#include "spi_stream.h"

#include <algorithm>

#include "d2xx/command_bytes.h"

namespace fastflash {

SpiStream& SpiStream::select() {
    stream.insert(stream.end(), {mpsse::setLowGpio, tarnboard::selected(idle), tarnboard::lowDirection});
    return *this;
}

SpiStream& SpiStream::deselect() {
    stream.insert(stream.end(), {mpsse::setLowGpio, idle, tarnboard::lowDirection});
    return *this;
}

void SpiStream::clockingCommand(std::uint8_t opcode, std::size_t n) {
    const std::array<std::uint8_t, 3> header = mpsse::clockingHeader(opcode, n);
    stream.insert(stream.end(), header.begin(), header.end());
}

SpiStream& SpiStream::out(std::initializer_list<std::uint8_t> bytes) {
    return out(bytes.begin(), bytes.size(), nullptr, 0);
}

// Both parts are joined before splitting, and chip select stays untouched between chunks, so the
// flash sees one command: 4 header and 65536 data bytes go out as 65536, then 4. data may be null
// when dataLength is 0.
SpiStream& SpiStream::out(const std::uint8_t* header, std::size_t headerLength, const std::uint8_t* data,
                          std::size_t dataLength) {
    std::vector<std::uint8_t> all(header, header + headerLength);
    if (dataLength > 0) all.insert(all.end(), data, data + dataLength);
    for (std::size_t done = 0; done < all.size();) {
        const std::size_t n = std::min(all.size() - done, mpsse::maxClockedBytes);
        clockingCommand(mpsse::clockBytesOutOnFallingEdge, n);
        stream.insert(stream.end(), all.begin() + static_cast<std::ptrdiff_t>(done),
                      all.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
    }
    return *this;
}

SpiStream& SpiStream::in(std::size_t n) {
    // Counted first, because the loop runs n down to zero.
    reply += n;
    while (n > 0) {
        const std::size_t chunk = std::min(n, mpsse::maxClockedBytes);
        clockingCommand(mpsse::clockBytesInOnRisingEdge, chunk);
        n -= chunk;
    }
    return *this;
}

SpiStream& SpiStream::sendImmediate() {
    stream.push_back(mpsse::sendImmediate);
    return *this;
}

SpiStream& SpiStream::clockDivisor(std::uint16_t divisor) {
    // Low byte first: divisor 0x0105 is sent as 05, 01.
    stream.insert(stream.end(), {mpsse::setClockDivisor, static_cast<std::uint8_t>(divisor & 0xFF),
                                 static_cast<std::uint8_t>(divisor >> 8)});
    return *this;
}

SpiStream& SpiStream::append(const SpiStream& other) {
    stream.insert(stream.end(), other.stream.begin(), other.stream.end());
    reply += other.reply;
    return *this;
}

// Adds no send-immediate; a caller waiting for the reply appends it.
SpiStream& SpiStream::command(std::initializer_list<std::uint8_t> bytes, std::size_t replyBytes) {
    select();
    out(bytes);
    if (replyBytes > 0) in(replyBytes);
    return deselect();
}

}  // namespace fastflash
