/*
 * Moves bytes from the bridge to the host's queue under simulated time. A byte waits in pending_,
 * joins transfer_ when its packet is sent, and enters host_ with a dated batch when the transfer
 * completes. The batch counts add up to the size of host_ and their arrivals ascend; reading
 * depends on both. Emitting and send-immediate first run the latency timer up to their own time,
 * so calls should come in time order.
 */
#include "usb_in_pipe.h"

#include <algorithm>

#include "cost_model.h"

namespace tarnsim {

UsbInPipe::UsbInPipe(TransferCounter& counter, BusLedger* bus)
    : counter_(counter), bus_(bus), latency_(ms(cost::kDefaultLatencyMs)),
      in_transfer_size_(cost::kDefaultInTransferBytes) {}

void UsbInPipe::emit(uint8_t byte, Ps t) {
    // Expiries up to t are handled first, so this byte cannot join a packet that had already left.
    advance(t);
    pending_.push_back(byte);
    if (pending_.size() >= cost::kInPacketPayload) send_packet(t, true);
}

void UsbInPipe::send_immediate(Ps t) {
    advance(t);
    if (!pending_.empty() || transfer_packets_ > 0) send_packet(t, false);
    last_send_ = t;
}

void UsbInPipe::advance(Ps t) {
    // Zero latency switches the timer off; without this return the loop could not move on.
    if (latency_ == 0) return;
    while (last_send_ + latency_ <= t) {
        // With last_send_ at 0, latency 16 ms and t at 50 ms, the idle timer jumps straight to 48
        // ms.
        if (pending_.empty() && transfer_packets_ == 0) {
            // Only status packets go out while nothing waits; the timer keeps its rhythm.
            last_send_ += (t - last_send_) / latency_ * latency_;
            return;
        }
        send_packet(last_send_ + latency_, false);
    }
}

Ps UsbInPipe::next_event(Ps after) const {
    Ps next = kNever;
    if ((!pending_.empty() || transfer_packets_ > 0) && latency_ > 0) next = last_send_ + latency_;
    for (const Batch& batch : batches_)
        if (batch.arrival > after) {
            next = std::min(next, batch.arrival);
            break;
        }
    if (host_stopped_at_ != kNever) next = kNever;
    return next;
}

void UsbInPipe::send_packet(Ps t, bool full) {
    Ps start = std::max(t, bus_free_);
    if (bus_ != nullptr) start = bus_->reserve(start, cost::kBulkPacket);
    const Ps done = start + cost::kBulkPacket;
    bus_free_ = done;
    last_send_ = t;
    transfer_.insert(transfer_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    ++transfer_packets_;
    if (!full || transfer_packets_ * cost::kBulkPacketBytes >= in_transfer_size_)
        complete_transfer(done);
}

void UsbInPipe::complete_transfer(Ps t) {
    if (!transfer_.empty()) {
        Ps arrival = cost::microframe_end(t) + cost::kUrbComplete;
        // A later transfer may not overtake an earlier one, which keeps the arrivals ascending.
        if (!batches_.empty()) arrival = std::max(arrival, batches_.back().arrival);
        host_.insert(host_.end(), transfer_.begin(), transfer_.end());
        batches_.push_back({arrival, transfer_.size()});
        ++counter_.transfers;
        counter_.bytes_in += transfer_.size();
    }
    transfer_.clear();
    transfer_packets_ = 0;
}

size_t UsbInPipe::readable(Ps t) const {
    const Ps visible = std::min(t, host_stopped_at_);
    size_t n = 0;
    for (const Batch& batch : batches_) {
        if (batch.arrival > visible) break;
        n += batch.count;
    }
    return n;
}

size_t UsbInPipe::take(uint8_t* out, size_t n, Ps t) {
    n = std::min(n, readable(t));
    std::copy_n(host_.begin(), n, out);
    host_.erase(host_.begin(), host_.begin() + static_cast<std::ptrdiff_t>(n));
    size_t left = n;
    // With batches of 510 and 200 bytes, taking 600 removes the first and leaves 110 in the
    // second.
    while (left > 0) {
        Batch& front = batches_.front();
        const size_t used = std::min(left, front.count);
        front.count -= used;
        left -= used;
        if (front.count == 0) batches_.pop_front();
    }
    return n;
}

void UsbInPipe::purge() {
    pending_.clear();
    transfer_.clear();
    transfer_packets_ = 0;
    host_.clear();
    batches_.clear();
}

void UsbInPipe::stop_host(Ps t) { host_stopped_at_ = std::min(host_stopped_at_, t); }

void UsbInPipe::restart_host(Ps t) {
    if (host_stopped_at_ == kNever) return;
    // Batches due during the stop become readable at the restart; earlier ones keep their time.
    for (Batch& batch : batches_)
        if (batch.arrival > host_stopped_at_ && batch.arrival < t) batch.arrival = t;
    host_stopped_at_ = kNever;
}

}  // namespace tarnsim
