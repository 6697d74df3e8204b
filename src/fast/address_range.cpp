#include "address_range.h"

#include <algorithm>

namespace fastflash {

std::vector<AddressRange> uncovered(const std::vector<AddressRange>& ranges, const AddressRange& range) {
    std::vector<AddressRange> gaps;
    // The first range that ends after the range begins: those before it cover none of it.
    auto next = std::partition_point(ranges.begin(), ranges.end(),
                                     [&range](const AddressRange& r) { return r.end <= range.begin; });
    std::uint32_t at = range.begin;
    for (; next != ranges.end() && next->begin < range.end && at < range.end; ++next) {
        if (next->begin > at) gaps.push_back({at, next->begin});
        at = std::max(at, std::min(next->end, range.end));
    }
    if (at < range.end) gaps.push_back({at, range.end});
    return gaps;
}

}  // namespace fastflash
