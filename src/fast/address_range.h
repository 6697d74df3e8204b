// A range of flash addresses, one past its last byte at its end.
#ifndef TARNFLASH_FAST_ADDRESS_RANGE_H
#define TARNFLASH_FAST_ADDRESS_RANGE_H

#include <cstdint>
#include <vector>

namespace fastflash {

struct AddressRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;  // one past the last byte
    bool empty() const { return begin >= end; }
    std::uint32_t size() const { return empty() ? 0 : end - begin; }
    bool overlaps(const AddressRange& other) const {
        return !empty() && !other.empty() && begin < other.end && other.begin < end;
    }
};

// The parts of range that none of the ranges covers, in address order; ranges are in address
// order and do not overlap.
std::vector<AddressRange> uncovered(const std::vector<AddressRange>& ranges, const AddressRange& range);

}  // namespace fastflash

#endif
