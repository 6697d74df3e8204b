/*
 * Keeps the order and timing of bulk OUT transfers. The caller asks for the next packet, moves its
 * bytes, then reports it moved, in that order, because both steps work on the head of the queue. A
 * transfer that finishes or is cancelled leaves its progress in ended_ until it is released. Halts
 * are counted, and packets move only when the count is zero.
 */
#include "usb_out_queue.h"

#include <algorithm>

#include "cost_model.h"

namespace tarnsim {

OutTransferId UsbOutQueue::submit(const uint8_t* data, size_t n, Ps earliest, size_t moves) {
    Queued q;
    q.id = next_id_++;
    q.bytes.assign(data, data + n);
    q.moves = std::min(moves, n);
    q.earliest = earliest;
    queue_.push_back(std::move(q));
    return queue_.back().id;
}

bool UsbOutQueue::next_packet(Packet* packet) const {
    if (queue_.empty() || halts_ > 0) return false;
    const Queued& head = queue_.front();
    // Points into the queued copy, so it is valid until this transfer finishes or is cancelled.
    packet->bytes = head.bytes.data() + head.moved;
    packet->size = std::min<size_t>(head.moves - head.moved, cost::kBulkPacketBytes);
    packet->earliest = std::max({bus_free_, head.earliest, resumed_at_});
    return true;
}

bool UsbOutQueue::packet_moved(Ps done) {
    Queued& head = queue_.front();
    // Recomputes the size that next_packet gave; nothing may change head.moved in between.
    const size_t size = std::min<size_t>(head.moves - head.moved, cost::kBulkPacketBytes);
    const bool first_data = head.moved == 0 && size > 0;
    head.moved += size;
    head.started = true;
    bus_free_ = done;
    if (head.moved == head.moves) finish_head(done);
    return first_data;
}

void UsbOutQueue::finish_head(Ps done) {
    const Queued& head = queue_.front();
    OutProgress p;
    p.moved = head.moved;
    p.finished = true;
    p.finished_at = done;
    p.failed = head.moves < head.bytes.size();
    if (p.failed) {
        ++halts_;
        // Remembering the id lets release end exactly the halt this failure caused.
        halted_by_.insert(head.id);
    }
    ended_[head.id] = p;
    queue_.pop_front();
}

OutProgress UsbOutQueue::progress(OutTransferId id) const {
    const auto ended = ended_.find(id);
    if (ended != ended_.end()) return ended->second;
    for (const Queued& q : queue_)
        if (q.id == id) {
            OutProgress p;
            p.moved = q.moved;
            return p;
        }
    return OutProgress{0, true, 0, false, false};  // unknown: released already
}

OutProgress UsbOutQueue::cancel(OutTransferId id, Ps t) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->id != id) continue;
        OutProgress p;
        p.moved = it->moved;
        p.finished = true;
        p.finished_at = t;
        p.cancelled = true;
        ended_[id] = p;
        // A cancelled transfer adds no halt, even one set to fail later.
        queue_.erase(it);
        return p;
    }
    return progress(id);
}

void UsbOutQueue::release(OutTransferId id, Ps t) {
    ended_.erase(id);
    if (halted_by_.erase(id) > 0) resume(t);
}

void UsbOutQueue::resume(Ps t) {
    if (halts_ == 0) return;
    --halts_;
    // Packets behind the halt may not start before the time it ended.
    resumed_at_ = std::max(resumed_at_, t);
}

size_t UsbOutQueue::packets_left(const Queued& q) {
    const size_t bytes = q.moves - q.moved;
    if (bytes == 0) return 1;  // a zero-length or failing transaction still takes its slot
    return (bytes + cost::kBulkPacketBytes - 1) / cost::kBulkPacketBytes;
}

Ps UsbOutQueue::finish_estimate(OutTransferId id, Ps now) const {
    const auto ended = ended_.find(id);
    if (ended != ended_.end()) return ended->second.finished_at;
    if (halts_ > 0) return kNever;
    Ps t = std::max({now, bus_free_, resumed_at_});
    for (const Queued& q : queue_) {
        // With 512-byte packets, 1025 bytes left count as three packet times.
        t = std::max(t, q.earliest) + packets_left(q) * cost::kBulkPacket;
        // Tested before the failure check, so a transfer that will itself fail still gets an
        // estimate.
        if (q.id == id) return t;
        if (q.moves < q.bytes.size()) return kNever;  // it halts the endpoint in front of id
    }
    return kNever;
}

}  // namespace tarnsim
