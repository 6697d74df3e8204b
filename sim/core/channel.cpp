/*
 * Carries host bytes through the bridge on simulated time. They enter fifo_ either from write(),
 * which works through its whole transfer at once, or from transfers queued by submit_out(), whose
 * packets advance() moves in as time passes. consume_one() takes the oldest byte and feeds it to
 * the engine, whose replies come back through emit() into pipe_, where read() finds them.
 * engine_free_, the time the engine can take its next byte, ties both ways together. Calls that
 * depend on the state at t run advance(t) first.
 */
#include "channel.h"

#include <algorithm>

#include "cost_model.h"

namespace tarnsim {
namespace {
constexpr uint8_t kModeMpsse = 0x02;
}

Channel::Channel(MpssePort& port, bool has_mpsse, UsbCounters& counters, BusLedger* bus)
    : port_(port), has_mpsse_(has_mpsse), counters_(counters), bus_(bus), engine_(port, *this),
      pipe_(counters, bus), latency_ms_(cost::kDefaultLatencyMs), baud_(cost::kDefaultBaud) {}

Ps Channel::write(const uint8_t* data, size_t n, Ps t, Ps deadline, size_t* accepted) {
    size_t done = 0;
    t += cost::kUrbSubmit;
    while (done < n) {
        const size_t chunk = std::min<size_t>(n - done, cost::kOutTransferBytes);
        size_t sent = 0;
        while (sent < chunk) {
            const size_t packet = std::min<size_t>(chunk - sent, cost::kBulkPacketBytes);
            // A full buffer makes the engine run ahead of the host's clock; room is then the
            // moment it took the last byte that had to go.
            Ps room = t;
            while (fifo_.size() + packet > cost::kDeviceFifoBytes) room = std::max(room, consume_one());
            const Ps delivered = room + cost::kBulkPacket;
            if (delivered > deadline) break;
            for (size_t i = 0; i < packet; ++i) fifo_.push_back({data[done + sent + i], delivered});
            sent += packet;
            t = delivered;
        }
        ++counters_.transfers;
        counters_.bytes_out += sent;
        done += sent;
        if (sent < chunk) {
            *accepted = done;
            return deadline;
        }
        t = cost::microframe_end(t) + cost::kUrbComplete;
        if (done < n) t += cost::kUrbSubmit;
    }
    *accepted = done;
    return t;
}

// Returns the moment the byte left the buffer and its room came free: with the engine free at 50
// and arrival at 80, that is 80. The pipe is brought to that time first, as the engine may emit
// into it.
Ps Channel::consume_one() {
    const Pending next = fifo_.front();
    fifo_.pop_front();
    const Ps start = std::max(engine_free_, next.arrival);
    pipe_.advance(start);
    if (bit_mode_ == kModeMpsse)
        engine_free_ = engine_.feed(next.byte, start);
    else
        engine_free_ = start + uart_byte_time();
    return start;
}

Ps Channel::uart_byte_time() const {
    // A baud rate of 0 counts as 1, to keep the division defined.
    return kPsPerS * cost::kUartBitsPerByte / std::max<uint32_t>(baud_, 1);
}

OutTransferId Channel::submit_out(const uint8_t* data, size_t n, Ps t, size_t moves) {
    advance(t);
    return out_.submit(data, n, t + cost::kUrbSubmit, moves);
}

OutProgress Channel::out_progress(OutTransferId id, Ps t) {
    advance(t);
    return out_.progress(id);
}

OutProgress Channel::cancel_out(OutTransferId id, Ps t) {
    advance(t);
    return out_.cancel(id, t);
}

void Channel::release_out(OutTransferId id, Ps t) {
    advance(t);
    out_.release(id, t);
}

void Channel::halt_out(Ps t) {
    advance(t);
    out_.halt();
}

void Channel::resume_out(Ps t) {
    advance(t);
    out_.resume(t);
}

// Moves the next packet in flight into the bridge if it fits there and has moved by time t. A
// packet that finds the buffer full waits (the bridge NAKs it) until the engine has taken enough.
bool Channel::move_out_packet(Ps t) {
    UsbOutQueue::Packet packet{};
    if (!out_.next_packet(&packet)) return false;
    Ps start = packet.earliest;
    while (fifo_.size() + packet.size > cost::kDeviceFifoBytes) {
        const Ps taken = std::max(engine_free_, fifo_.front().arrival);
        // Checked before the byte is consumed, so the engine is not run on for a packet that
        // cannot arrive by t.
        if (std::max(start, taken) + cost::kBulkPacket > t) return false;
        consume_one();
        start = std::max(start, taken);
    }
    if (bus_ != nullptr) start = bus_->find(start, cost::kBulkPacket);
    const Ps done = start + cost::kBulkPacket;
    if (done > t) return false;
    // Booked only once the packet is sure to move by t, so a packet still waiting leaves no
    // stretch behind.
    if (bus_ != nullptr) bus_->book(start, cost::kBulkPacket);
    for (size_t i = 0; i < packet.size; ++i) fifo_.push_back({packet.bytes[i], done});
    counters_.bytes_out += packet.size;
    if (out_.packet_moved(done)) ++counters_.transfers;
    return true;
}

// When the next packet in flight reaches the bridge, if the bridge has room for it now.
Ps Channel::next_out_packet() const {
    UsbOutQueue::Packet packet{};
    if (!out_.next_packet(&packet) || fifo_.size() + packet.size > cost::kDeviceFifoBytes) return kNever;
    const Ps start = bus_ != nullptr ? bus_->find(packet.earliest, cost::kBulkPacket) : packet.earliest;
    return start + cost::kBulkPacket;
}

void Channel::advance(Ps t) {
    for (;;) {
        if (!out_.empty() && move_out_packet(t)) continue;
        // A byte whose start falls exactly at t waits, whereas a packet that completes at t has
        // moved.
        if (fifo_.empty() || std::max(engine_free_, fifo_.front().arrival) >= t) break;
        consume_one();
    }
    pipe_.advance(t);
}

size_t Channel::readable(Ps t) {
    advance(t);
    return pipe_.readable(t);
}

size_t Channel::read(uint8_t* out, size_t n, Ps t) {
    advance(t);
    return pipe_.take(out, n, t);
}

Ps Channel::wait_readable(size_t n, Ps t, Ps deadline) {
    for (;;) {
        advance(t);
        if (pipe_.readable(t) >= n) return t;
        Ps next = std::min(pipe_.next_event(t), next_out_packet());
        if (!fifo_.empty()) next = std::min(next, std::max(engine_free_, fifo_.front().arrival));
        if (next == kNever || next > deadline) {
            advance(deadline);
            return deadline;
        }
        // Goes at least one step forward, so an event at or before t cannot stall the loop.
        t = std::max(next, t + 1);
    }
}

void Channel::drain() {
    while (!fifo_.empty()) consume_one();
}

void Channel::purge(bool rx, bool tx) {
    if (rx) pipe_.purge();
    if (tx) {
        // The engine's command goes with the buffer, since the bytes that would have completed it
        // may be among those dropped.
        fifo_.clear();
        engine_.clear_command();
    }
}

void Channel::reset(Ps t) {
    advance(t);
    purge(true, true);
}

void Channel::set_bit_mode(uint8_t mask, uint8_t mode, Ps t) {
    // Bytes that the engine would start before t still run in the old mode.
    advance(t);
    const bool was_mpsse = bit_mode_ == kModeMpsse;
    bit_mode_ = mode;
    if (mode == kModeMpsse)
        engine_.enter(mask, t);
    else if (was_mpsse)
        port_.set_low(0, 0, t, true);  // the pins are no longer driven
}

void Channel::set_latency_ms(unsigned latency) {
    latency_ms_ = latency;
    pipe_.set_latency_ms(latency);
}

}  // namespace tarnsim
