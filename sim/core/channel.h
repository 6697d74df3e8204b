// One interface of an FTDI bridge as the host sees it: bulk OUT into the bridge's receive buffer,
// the MPSSE (or the UART when MPSSE is off) taking bytes from it, and bulk IN back to the host.
//
// Times passed in are host times. The channel runs its engine lazily: a byte is processed once the
// host's clock has passed the moment the engine would start on it, or earlier when the host
// needs buffer room for a write.
//
// Host to device there are two models. write() is a driver that returns once its transfer has
// completed (the D2XX front). submit_out() puts a transfer in flight behind the ones before it
// (the USB front, see usb_out_queue.h); its packets reach the bridge as the clock passes them.
#ifndef TARNSIM_CORE_CHANNEL_H
#define TARNSIM_CORE_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <deque>

#include "bus_ledger.h"
#include "mpsse.h"
#include "sim_time.h"
#include "usb_in_pipe.h"
#include "usb_out_queue.h"

namespace tarnsim {

struct UsbCounters : TransferCounter {
    uint64_t bytes_out = 0;
};

class Channel : private MpsseOutput {
public:
    // `bus`: the bus shared with other channels on which packets in flight (submit_out) and IN
    // packets are booked; null: the channel has the bus to itself.
    Channel(MpssePort& port, bool has_mpsse, UsbCounters& counters, BusLedger* bus);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Host to device: returns when the write completes; *accepted gets the bytes the bridge took
    // before the deadline.
    Ps write(const uint8_t* data, size_t n, Ps t, Ps deadline, size_t* accepted);
    // A bulk OUT transfer submitted at t, of which `moves` bytes get through before it fails
    // (all n for a transfer that does not fail).
    OutTransferId submit_out(const uint8_t* data, size_t n, Ps t, size_t moves);
    // As of time t (the channel runs up to t first).
    OutProgress out_progress(OutTransferId id, Ps t);
    OutProgress cancel_out(OutTransferId id, Ps t);
    void release_out(OutTransferId id, Ps t);
    Ps out_finish_estimate(OutTransferId id, Ps now) const { return out_.finish_estimate(id, now); }
    // The OUT endpoint stops taking packets (a chip that does not answer) until resumed.
    void halt_out(Ps t);
    void resume_out(Ps t);

    // Runs the bridge up to time t.
    void advance(Ps t);
    size_t readable(Ps t);
    size_t read(uint8_t* out, size_t n, Ps t);
    // The earliest time from t on at which n bytes are readable, or the deadline.
    Ps wait_readable(size_t n, Ps t, Ps deadline);
    // Processes every byte the bridge holds (the host has finished with it).
    void drain();
    size_t unprocessed() const { return fifo_.size(); }

    void purge(bool rx, bool tx);
    void reset(Ps t);
    bool has_mpsse() const { return has_mpsse_; }
    uint8_t bit_mode() const { return bit_mode_; }
    void set_bit_mode(uint8_t mask, uint8_t mode, Ps t);
    unsigned latency_ms() const { return latency_ms_; }
    void set_latency_ms(unsigned latency);
    void set_in_transfer_size(uint32_t bytes) { pipe_.set_in_transfer_size(bytes); }
    void set_baud(uint32_t baud) { baud_ = baud; }
    void stop_in(Ps t) { pipe_.stop_host(t); }
    void restart_in(Ps t) { pipe_.restart_host(t); }
    uint32_t sck_hz() const { return engine_.sck_hz(); }

private:
    struct Pending {
        uint8_t byte;
        Ps arrival;
    };
    Ps consume_one();
    bool move_out_packet(Ps t);
    Ps next_out_packet() const;
    Ps uart_byte_time() const;
    void emit(uint8_t byte, Ps t) override { pipe_.emit(byte, t); }
    void send_immediate(Ps t) override { pipe_.send_immediate(t); }

    MpssePort& port_;
    bool has_mpsse_;
    UsbCounters& counters_;
    BusLedger* bus_;
    MpsseEngine engine_;
    UsbInPipe pipe_;
    std::deque<Pending> fifo_;
    UsbOutQueue out_;
    Ps engine_free_ = 0;
    uint8_t bit_mode_ = 0;
    unsigned latency_ms_;
    uint32_t baud_;
};

}  // namespace tarnsim

#endif
