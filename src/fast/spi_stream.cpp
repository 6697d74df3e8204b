#include "spi_stream.h"

#include <algorithm>

#include "d2xx/command_bytes.h"

namespace fastflash {
namespace {

constexpr std::size_t maxClockedBytes = 65536;

}  // namespace

SpiStream& SpiStream::select() {
    stream.insert(stream.end(), {mpsse::setLowGpio, static_cast<std::uint8_t>(idle & ~gpioChipSelect), gpioDirection});
    return *this;
}

SpiStream& SpiStream::deselect() {
    stream.insert(stream.end(), {mpsse::setLowGpio, idle, gpioDirection});
    return *this;
}

void SpiStream::clockOutHeader(std::size_t n) {
    const std::size_t length = n - 1;
    stream.insert(stream.end(), {mpsse::clockBytesOutOnFallingEdge, static_cast<std::uint8_t>(length & 0xFF),
                                 static_cast<std::uint8_t>((length >> 8) & 0xFF)});
}

SpiStream& SpiStream::out(std::initializer_list<std::uint8_t> bytes) {
    return out(bytes.begin(), bytes.size(), nullptr, 0);
}

SpiStream& SpiStream::out(const std::uint8_t* header, std::size_t headerLength, const std::uint8_t* data,
                          std::size_t dataLength) {
    std::vector<std::uint8_t> all(header, header + headerLength);
    if (dataLength > 0) all.insert(all.end(), data, data + dataLength);
    for (std::size_t done = 0; done < all.size();) {
        const std::size_t n = std::min(all.size() - done, maxClockedBytes);
        clockOutHeader(n);
        stream.insert(stream.end(), all.begin() + static_cast<std::ptrdiff_t>(done),
                      all.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
    }
    return *this;
}

SpiStream& SpiStream::in(std::size_t n) {
    reply += n;
    while (n > 0) {
        const std::size_t chunk = std::min(n, maxClockedBytes);
        const std::size_t length = chunk - 1;
        stream.insert(stream.end(), {mpsse::clockBytesInOnRisingEdge, static_cast<std::uint8_t>(length & 0xFF),
                                     static_cast<std::uint8_t>((length >> 8) & 0xFF)});
        n -= chunk;
    }
    return *this;
}

SpiStream& SpiStream::sendImmediate() {
    stream.push_back(mpsse::sendImmediate);
    return *this;
}

SpiStream& SpiStream::command(std::initializer_list<std::uint8_t> bytes, std::size_t replyBytes) {
    select();
    out(bytes);
    if (replyBytes > 0) in(replyBytes);
    return deselect();
}

}  // namespace fastflash
