/*
 * Sums, checks and converts lists of segments; spanOf looks at the first and last segment alone,
 * so it relies on the order that wellFormed checks.
 */
#include "segment.h"

namespace fastflash {

std::uint64_t byteCount(const Segments& segments) {
    std::uint64_t count = 0;
    for (const Segment& s : segments) count += s.length;
    return count;
}

bool wellFormed(const Segments& segments) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].length == 0 || segments[i].data == nullptr) return false;
        // Comparing neighbours is enough, as no segment is empty. One that ends at 0x2000 and a
        // next one that starts there pass.
        if (i > 0 && segments[i].address < segments[i - 1].end()) return false;
    }
    return true;
}

std::vector<AddressRange> rangesOf(const Segments& segments) {
    std::vector<AddressRange> ranges;
    for (const Segment& s : segments) ranges.push_back({s.address, static_cast<std::uint32_t>(s.end())});
    return ranges;
}

AddressRange spanOf(const Segments& segments) {
    if (segments.empty()) return {};
    return {segments.front().address, static_cast<std::uint32_t>(segments.back().end())};
}

}  // namespace fastflash
