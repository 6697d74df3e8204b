// Bytes over some regions of the flash, one buffer per region: the flash between the regions is
// not held, so an image with a wide gap costs no memory for the gap.
#ifndef TARNFLASH_FAST_REGION_BYTES_H
#define TARNFLASH_FAST_REGION_BYTES_H

#include <cstdint>
#include <vector>

#include "address_range.h"

namespace fastflash {

class RegionBytes {
public:
    RegionBytes() = default;
    // Regions in address order, none overlapping; every byte starts as fill.
    RegionBytes(std::vector<AddressRange> regions, std::uint8_t fill);

    const std::vector<AddressRange>& regions() const { return spans; }
    bool holds(std::uint32_t address) const;
    // The byte at an address inside one of the regions; the region's bytes follow it to its end.
    std::uint8_t* at(std::uint32_t address);
    const std::uint8_t* at(std::uint32_t address) const;

private:
    std::size_t regionOf(std::uint32_t address) const;

    std::vector<AddressRange> spans;
    std::vector<std::vector<std::uint8_t>> bytes;
};

}  // namespace fastflash

#endif
