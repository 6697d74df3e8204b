/*
 * Finds the region of a flash address by binary search over the sorted regions and maps the
 * address to its place in that region's own buffer.
 */
#include "region_bytes.h"

#include <algorithm>

namespace fastflash {

RegionBytes::RegionBytes(std::vector<AddressRange> regions, std::uint8_t fill) : spans(std::move(regions)) {
    for (const AddressRange& r : spans) bytes.emplace_back(r.size(), fill);
}

// Gives the first region that ends after the address, or spans.size() past the last one. In a gap
// that is the next region, so holds also compares begin, and at must be given an address inside a
// region.
std::size_t RegionBytes::regionOf(std::uint32_t address) const {
    const auto found = std::partition_point(spans.begin(), spans.end(),
                                            [address](const AddressRange& r) { return r.end <= address; });
    return static_cast<std::size_t>(found - spans.begin());
}

bool RegionBytes::holds(std::uint32_t address) const {
    const std::size_t i = regionOf(address);
    return i < spans.size() && spans[i].begin <= address;
}

std::uint8_t* RegionBytes::at(std::uint32_t address) {
    const std::size_t i = regionOf(address);
    return bytes[i].data() + (address - spans[i].begin);
}

const std::uint8_t* RegionBytes::at(std::uint32_t address) const {
    const std::size_t i = regionOf(address);
    return bytes[i].data() + (address - spans[i].begin);
}

}  // namespace fastflash
