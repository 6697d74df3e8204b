// The receive buffer of an open interface: bytes that came from the device and have not been
// read yet, in arrival order.
#ifndef TARNFLASH_D2XX_LIBFTDI_BYTE_QUEUE_H
#define TARNFLASH_D2XX_LIBFTDI_BYTE_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d2xx_libftdi {

class ByteQueue {
public:
    std::size_t size() const { return bytes.size() - head; }
    bool empty() const { return size() == 0; }

    void append(const std::uint8_t* data, std::size_t count);
    // Room for count more bytes at the end, to be filled in place and then kept with commit.
    std::uint8_t* reserve(std::size_t count);
    void commit(std::size_t count);
    // Moves up to count bytes out to destination; returns how many were moved.
    std::size_t take(std::uint8_t* destination, std::size_t count);
    void clear();

private:
    void compact();

    std::vector<std::uint8_t> bytes;
    std::size_t head = 0;  // bytes before head have been taken
    std::size_t reserved = 0;
};

}  // namespace d2xx_libftdi

#endif
