// The device-to-host side of one channel: the bridge's transmit buffer, the latency timer, bulk IN
// packets and transfers, and the host driver's receive queue.
//
// Bytes the MPSSE produces wait in the bridge until a packet leaves: when 510 of them fill a
// packet, on send-immediate, or when the latency timer runs out. Full packets collect in the host's
// pending transfer, which completes when it holds the in-transfer size or a short packet arrives;
// only then do its bytes reach the queue that FT_GetQueueStatus and FT_Read see.
#ifndef TARNSIM_CORE_USB_IN_PIPE_H
#define TARNSIM_CORE_USB_IN_PIPE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "bus_ledger.h"
#include "sim_time.h"

namespace tarnsim {

struct TransferCounter {
    uint64_t transfers = 0;
    uint64_t bytes_in = 0;
};

class UsbInPipe {
public:
    // `bus`: the shared bus its packets are booked on, or null.
    UsbInPipe(TransferCounter& counter, BusLedger* bus);

    void set_latency_ms(unsigned latency) { latency_ = ms(latency); }
    void set_in_transfer_size(uint32_t bytes) { in_transfer_size_ = bytes; }

    // The bridge produced a byte at time t.
    void emit(uint8_t byte, Ps t);
    // Send-immediate at time t.
    void send_immediate(Ps t);
    // Runs the latency timer up to time t.
    void advance(Ps t);
    // The time after `after` of the next event that may bring bytes to the host, or kNever.
    Ps next_event(Ps after) const;

    size_t readable(Ps t) const;
    size_t take(uint8_t* out, size_t n, Ps t);
    void purge();
    // The driver's reading stops at t and restarts at a later time.
    void stop_host(Ps t);
    void restart_host(Ps t);

private:
    struct Batch {
        Ps arrival;
        size_t count;
    };
    void send_packet(Ps t, bool full);
    void complete_transfer(Ps t);

    TransferCounter& counter_;
    BusLedger* bus_;
    Ps latency_;
    uint32_t in_transfer_size_;
    Ps last_send_ = 0;
    Ps bus_free_ = 0;

    std::vector<uint8_t> pending_;  // in the bridge
    std::vector<uint8_t> transfer_;  // full packets of the host's pending transfer
    uint32_t transfer_packets_ = 0;

    std::deque<uint8_t> host_;  // bytes in the driver's queue, arrived or still on the way
    std::deque<Batch> batches_;
    Ps host_stopped_at_ = kNever;
};

}  // namespace tarnsim

#endif
