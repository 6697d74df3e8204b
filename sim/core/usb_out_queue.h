// Bulk OUT transfers in flight on one channel's endpoint, as a host controller runs them: queued
// back to back in submission order, each packet on the bus after the one before it, so that
// transfers submitted together share a microframe while its bandwidth lasts. Packets move only as
// the simulated clock passes their time, so a transfer cancelled in time never reaches the bridge.
//
// A transfer that fails part way (an injected fault) halts the endpoint after its last
// transaction, as a host controller halts a queue head on an error: nothing behind it moves until
// the host has been told and has released it. A chip that stops answering halts it too.
//
// This class keeps the queue and its timing; the channel moves the packets into the bridge.
#ifndef TARNSIM_CORE_USB_OUT_QUEUE_H
#define TARNSIM_CORE_USB_OUT_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "sim_time.h"

namespace tarnsim {

using OutTransferId = uint64_t;

struct OutProgress {
    size_t moved = 0;        // bytes that reached the bridge
    bool finished = false;   // moved all it will move, or was cancelled
    Ps finished_at = kNever; // when its last packet moved (or the cancellation)
    bool failed = false;     // ended by a failed transaction
    bool cancelled = false;  // taken off the bus before it had moved everything
};

class UsbOutQueue {
public:
    // `moves` bytes of `data` reach the bridge; fewer than n makes the transfer fail after them.
    OutTransferId submit(const uint8_t* data, size_t n, Ps earliest, size_t moves);

    // The next packet: its bytes (possibly none: a zero-length or failed transaction) and the
    // earliest time it may start on the bus. False when nothing may move (empty or halted).
    struct Packet {
        const uint8_t* bytes;
        size_t size;
        Ps earliest;
    };
    bool next_packet(Packet* packet) const;
    // The packet from next_packet moved, ending at `done`. True when it was the first packet
    // with data of its transfer (the transfer then counts as one that moved data).
    bool packet_moved(Ps done);

    OutProgress progress(OutTransferId id) const;
    // Takes a transfer's unmoved bytes off the bus at t; returns its progress.
    OutProgress cancel(OutTransferId id, Ps t);
    // Forgets a finished transfer; the halt its failure caused ends at t.
    void release(OutTransferId id, Ps t);
    // The earliest time the transfer can have moved its last packet if the bridge never makes
    // the bus wait; kNever while the endpoint is halted in front of it.
    Ps finish_estimate(OutTransferId id, Ps now) const;

    // A chip that stops answering; each halt ends with one resume.
    void halt() { ++halts_; }
    void resume(Ps t);
    bool empty() const { return queue_.empty(); }

private:
    struct Queued {
        OutTransferId id;
        std::vector<uint8_t> bytes;
        size_t moves;
        size_t moved = 0;
        Ps earliest;
        bool started = false;
    };
    static size_t packets_left(const Queued& q);
    void finish_head(Ps done);

    std::deque<Queued> queue_;
    std::map<OutTransferId, OutProgress> ended_;
    std::set<OutTransferId> halted_by_;  // failed transfers whose halt is not released yet
    OutTransferId next_id_ = 1;
    Ps bus_free_ = 0;
    Ps resumed_at_ = 0;
    unsigned halts_ = 0;
};

}  // namespace tarnsim

#endif
