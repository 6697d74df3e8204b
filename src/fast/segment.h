// The bytes an operation writes or compares, each run of them at its flash address: one segment
// for a plain image, several for an image with gaps, whose bytes stay on the flash as they are.
#ifndef TARNFLASH_FAST_SEGMENT_H
#define TARNFLASH_FAST_SEGMENT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "address_range.h"

namespace fastflash {

struct Segment {
    std::uint32_t address = 0;
    const std::uint8_t* data = nullptr;  // the caller's, alive until the operation returns
    std::size_t length = 0;
    std::uint64_t end() const { return address + std::uint64_t{length}; }
};
using Segments = std::vector<Segment>;

std::uint64_t byteCount(const Segments& segments);
// In address order, none empty, none overlapping (they may touch).
bool wellFormed(const Segments& segments);
// The addresses the segments cover, one range each; for segments that end within 4 GiB.
std::vector<AddressRange> rangesOf(const Segments& segments);
// From the first segment's first byte to one past the last one's last byte.
AddressRange spanOf(const Segments& segments);

}  // namespace fastflash

#endif
