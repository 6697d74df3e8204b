/*
 * Keeps the bus time line as a map of busy stretches: find() walks it for the first gap that fits,
 * and book() adds a stretch, merging it with neighbours that touch it on either side.
 */
#include "bus_ledger.h"

#include <algorithm>
#include <iterator>

namespace tarnsim {

// With [0, 10) and [12, 20) booked, a length of 5 from t = 4 moves to 10, where it would run into
// 12, and so to 20.
Ps BusLedger::find(Ps t, Ps length) const {
    Ps start = t;
    auto next = busy_stretches_.upper_bound(start);
    if (next != busy_stretches_.begin()) start = std::max(start, std::prev(next)->second);
    for (; next != busy_stretches_.end() && next->first < start + length; ++next)
        start = std::max(start, next->second);
    return start;
}

void BusLedger::book(Ps start, Ps length) {
    Ps end = start + length;
    ++packets_;
    busy_ += length;
    auto next = busy_stretches_.lower_bound(start);
    if (next != busy_stretches_.end() && next->first == end) {
        end = next->second;
        next = busy_stretches_.erase(next);
    }
    if (next != busy_stretches_.begin()) {
        auto before = std::prev(next);
        if (before->second == start) {
            before->second = end;
            latest_ = std::max(latest_, end);
            return;
        }
    }
    busy_stretches_.emplace_hint(next, start, end);
    latest_ = std::max(latest_, end);
    // Forget what lies far behind.
    while (!busy_stretches_.empty() && busy_stretches_.begin()->second + kMemory < latest_)
        busy_stretches_.erase(busy_stretches_.begin());
}

}  // namespace tarnsim
