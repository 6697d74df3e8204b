// The time line of one high-speed USB bus that several devices share: each bulk packet, IN or OUT,
// holds the bus alone for a packet's time (13 of 512 bytes fill a microframe), and takes the
// earliest free stretch at or after the moment it could start. Packets are booked in the order the
// host's calls run, so a stretch booked first is not given up to a packet booked later.
#ifndef TARNSIM_CORE_BUS_LEDGER_H
#define TARNSIM_CORE_BUS_LEDGER_H

#include <cstdint>
#include <map>

#include "sim_time.h"

namespace tarnsim {

class BusLedger {
public:
    // The start of the earliest free stretch of `length` at or after t; books nothing.
    Ps find(Ps t, Ps length) const;
    // Books [start, start + length), which find() gave.
    void book(Ps start, Ps length);
    // find() and book() in one.
    Ps reserve(Ps t, Ps length) {
        const Ps start = find(t, length);
        book(start, length);
        return start;
    }

    uint64_t packets() const { return packets_; }
    Ps busy() const { return busy_; }
    void clear() { *this = BusLedger(); }

    // Stretches this far behind the latest one booked are forgotten; a packet booked that late
    // no longer finds them (a board left alone for that long and then run on).
    static constexpr Ps kMemory = kPsPerS;

private:
    std::map<Ps, Ps> busy_stretches_;  // start -> end, disjoint, touching ones merged
    Ps latest_ = 0;
    uint64_t packets_ = 0;
    Ps busy_ = 0;
};

}  // namespace tarnsim

#endif
