// The reader of an open interface: keeps one IN transfer in flight through libftdi's
// asynchronous read submission and moves whatever it brings into a receive buffer of our own.
// Asking how much has arrived then costs one non-blocking look at the USB events, never a
// round trip to the device, which on a real chip would wait out its latency timer.
//
// Not locked itself: the channel that owns it serialises every call.
#ifndef TARNFLASH_D2XX_LIBFTDI_RECEIVER_H
#define TARNFLASH_D2XX_LIBFTDI_RECEIVER_H

#include <chrono>

#include "byte_queue.h"

struct ftdi_context;
struct ftdi_transfer_control;

namespace d2xx_libftdi {

class Receiver {
public:
    explicit Receiver(ftdi_context* ftdi);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Handles the USB events that are due, waiting up to timeout for the read to finish (zero:
    // only what has happened already), then collects.
    void poll(std::chrono::milliseconds timeout);
    // Keeps what a finished read brought and puts the next one in flight. For callers that
    // handle the USB events themselves (a write waiting for its own transfer).
    void collect();

    // Takes the transfer in flight back (cancel, then wait for it, bounded) and keeps what it
    // had delivered, together with anything libftdi still buffers. While suspended nothing is
    // in flight, so libftdi's read state may be reset, purged or resized safely.
    void suspend();
    // Puts a transfer in flight again after suspend.
    void resume();
    bool running() const { return active; }

    ByteQueue& queue() { return received; }
    // The device stopped answering (unplugged, or a transfer could not be submitted again).
    bool failed() const { return broken; }
    // Notes what broke the reader (the IN transfer's status or libusb's error) for the call
    // reporting it.
    void noteFailureCause() const;

private:
    void submit();
    void collectCompleted(bool cancelledByUs);
    void drainLibftdiBuffer();
    bool deviceStoppedAnswering() const;

    ftdi_context* ftdi;
    ftdi_transfer_control* inFlight = nullptr;
    unsigned char slot = 0;  // the single byte each submission asks for (see receiver.cpp)
    ByteQueue received;
    bool active = false;
    bool broken = false;
    bool brokenByTransferStatus = false;
    int brokenBy = 0;  // libusb error, or transfer status when brokenByTransferStatus
};

// Suspends a receiver for the life of the guard and resumes it afterwards, unless it had been
// stopped before.
class ReaderPause {
public:
    explicit ReaderPause(Receiver& receiver) : receiver(receiver), wasRunning(receiver.running()) {
        receiver.suspend();
    }
    ~ReaderPause() {
        if (wasRunning) receiver.resume();
    }
    ReaderPause(const ReaderPause&) = delete;
    ReaderPause& operator=(const ReaderPause&) = delete;

private:
    Receiver& receiver;
    bool wasRunning;
};

}  // namespace d2xx_libftdi

#endif
