// The transmit side of an open interface. FT_Write's bytes go out as bulk OUT transfers that stay
// in flight while the caller goes on, as a driver's write queue does: each is submitted at once and
// in order, so the gaps the caller leaves between writes (a chip-select pulse timed with a sleep)
// stay on the wire, and writes issued back to back share the bus's microframes.
//
// A transfer that fails or ends short breaks the stream: a later transfer would reach the bridge
// in place of the bytes that did not, so everything still in flight is cancelled at once and the
// failure is kept until the owner clears it.
//
// Not locked itself: the channel that owns it serialises every call. Its waits handle the USB
// events of the whole interface, so the reader's data keeps being collected meanwhile.
#ifndef TARNFLASH_D2XX_LIBFTDI_WRITER_H
#define TARNFLASH_D2XX_LIBFTDI_WRITER_H

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>

#include "d2xx/ftd2xx_api.h"

struct ftdi_context;
struct libusb_transfer;

namespace d2xx_libftdi {

class Receiver;

class Writer {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // The bound on what is in flight: 64 KiB, each transfer counted in whole bulk packets, since a
    // one-byte write takes a packet's slot on the bus as a full one does (128 transfers of a
    // high-speed chip at most). It is the largest transfer FT_SetUSBParameters allows, over a
    // millisecond of the bus at full speed (more than the host needs to come back after a
    // completion, so the bus does not idle for want of data), and at the tool's 6 MHz SPI clock
    // under 0.1 s of clocking, so a call that waits for the writes before it, or a close, is not
    // held long. Each transfer keeps its own copy of the bytes: 64 KiB of memory per interface.
    static constexpr std::size_t boundBytes = 65536;

    Writer(ftdi_context* ftdi, Receiver& receiver);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Copies count bytes into transfers of libftdi's write chunk size and submits them in order,
    // each as soon as the bound leaves room. *submitted gets the bytes put in flight. When waiting
    // for room outlasts the deadline, the write ends there with FT_OK and what was submitted.
    // A failure (this write's submission refused, or an earlier write failing meanwhile) is
    // returned with *submitted 0.
    FT_STATUS write(const unsigned char* data, std::size_t count, std::size_t* submitted, Deadline deadline);
    // Waits until every write in flight has ended. Past the deadline what is left is cancelled
    // and counts as a failure (FT_IO_ERROR). Returns the failure kept, FT_OK when there is none.
    FT_STATUS finish(Deadline deadline);
    // Takes every write in flight back (a purge, a reset, a close): cancels them and waits,
    // bounded, for them to come back. Not a failure.
    void cancelAll();
    // Frees the transfers that have ended; called after each look at the USB events.
    void reap();

    bool idle() const;
    std::size_t bytesInFlight() const;
    // The failure kept since a write failed in flight, FT_OK while none did.
    FT_STATUS failure() const { return failed; }
    // Notes the failure's cause (the transfer's libusb status) for the call reporting it.
    void noteFailureCause() const;
    void clearFailure() { failed = FT_OK; }

private:
    struct Flight;
    static void completed(libusb_transfer* transfer);
    FT_STATUS submit(const unsigned char* data, std::size_t count);
    bool fits(std::size_t count) const;
    std::size_t packetsOf(std::size_t count) const;
    void fail(FT_STATUS status, bool transferStatus, int usb);
    void cancelInFlight();
    bool waitForEvents(std::chrono::microseconds timeout);

    ftdi_context* ftdi;
    Receiver& receiver;
    std::list<std::unique_ptr<Flight>> flights;  // submission order
    FT_STATUS failed = FT_OK;
    bool failureIsTransferStatus = false;
    int failureUsb = 0;
};

}  // namespace d2xx_libftdi

#endif
