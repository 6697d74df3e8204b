#include "receiver.h"

#include <ftdi.h>
#include <libusb.h>

#include "failure_trace.h"
#include "usb_events.h"

namespace d2xx_libftdi {
namespace {

// How long a cancelled transfer may take to come back. The kernel gives a discarded transfer
// back at once, so this bound only matters for a host controller that has stopped answering.
constexpr std::chrono::milliseconds cancelBound{2000};
constexpr std::chrono::milliseconds cancelStep{100};

}  // namespace

Receiver::Receiver(ftdi_context* context) : ftdi(context) {}

// The owner suspends the receiver before it closes the context; nothing is in flight here.
Receiver::~Receiver() = default;

void Receiver::poll(std::chrono::milliseconds timeout) {
    if (!active || broken) return;
    if (inFlight == nullptr) submit();
    if (inFlight == nullptr) return;
    if (!inFlight->completed) {
        const int result = handleUsbEvents(ftdi, timeout, &inFlight->completed);
        if (result < 0 || deviceStoppedAnswering()) {
            brokenByTransferStatus = result >= 0;
            brokenBy = result < 0 ? result : inFlight->transfer->status;
            suspend();
            broken = true;
            return;
        }
    }
    collect();
}

void Receiver::noteFailureCause() const {
    if (!broken) return;
    if (brokenByTransferStatus)
        noteTransferStatus(brokenBy);
    else if (brokenBy < 0)
        noteLibusbError(brokenBy);
}

// libftdi submits a read again whatever became of the last attempt. A chip that is alive answers
// every latency period, at least with its status bytes, so an IN transfer that timed out, stalled
// or lost its device means the device no longer answers; trying again would only spin.
bool Receiver::deviceStoppedAnswering() const {
    if (inFlight == nullptr || inFlight->completed || inFlight->transfer == nullptr) return false;
    const int status = inFlight->transfer->status;
    return status == LIBUSB_TRANSFER_TIMED_OUT || status == LIBUSB_TRANSFER_STALL ||
           status == LIBUSB_TRANSFER_NO_DEVICE;
}

void Receiver::collect() {
    if (inFlight == nullptr || !inFlight->completed) return;
    collectCompleted(false);
    if (active) submit();
}

void Receiver::suspend() {
    active = false;
    if (inFlight == nullptr) {
        drainLibftdiBuffer();
        return;
    }
    if (!inFlight->completed && inFlight->transfer != nullptr) libusb_cancel_transfer(inFlight->transfer);
    const auto deadline = std::chrono::steady_clock::now() + cancelBound;
    while (!inFlight->completed && std::chrono::steady_clock::now() < deadline)
        if (handleUsbEvents(ftdi, cancelStep, &inFlight->completed) < 0) break;
    if (!inFlight->completed) {
        // libusb still owns the transfer; freeing it could let the controller write into freed
        // memory. Leave it and treat the device as gone.
        inFlight = nullptr;
        broken = true;
        return;
    }
    collectCompleted(true);
}

void Receiver::resume() {
    if (active) return;
    active = true;
    if (!broken && inFlight == nullptr) submit();
}

// libftdi's asynchronous read finishes only once the count asked for has arrived; it submits
// the transfer again after every empty or short answer. Asking for one byte therefore finishes
// as soon as any data came, and the rest of that IN transfer waits in libftdi's read buffer,
// from where drainLibftdiBuffer takes it at once.
void Receiver::submit() {
    if (broken) return;
    inFlight = ftdi_read_data_submit(ftdi, &slot, 1);
    if (inFlight == nullptr) broken = true;
}

void Receiver::collectCompleted(bool cancelledByUs) {
    ftdi_transfer_control* done = inFlight;
    inFlight = nullptr;
    // The transfer's own result cannot tell a cancelled transfer that had delivered its byte
    // from one that had not, so the count delivered decides.
    const int delivered = done->offset;
    if (delivered > 0) received.append(&slot, 1);
    ftdi_transfer_data_done(done);  // frees the control block and its transfer
    drainLibftdiBuffer();
    // Uncancelled, a read only finishes without data when libftdi could not submit it again.
    if (delivered == 0 && !cancelledByUs) broken = true;
}

void Receiver::drainLibftdiBuffer() {
    while (ftdi->readbuffer_remaining > 0) {
        const unsigned count = ftdi->readbuffer_remaining;
        std::uint8_t* place = received.reserve(count);
        // A request no larger than libftdi's buffered bytes is served from that buffer at once.
        ftdi_transfer_control* copy = ftdi_read_data_submit(ftdi, place, static_cast<int>(count));
        const int moved = copy != nullptr ? ftdi_transfer_data_done(copy) : -1;
        received.commit(moved > 0 ? static_cast<std::size_t>(moved) : 0);
        if (moved <= 0) {
            broken = true;
            return;
        }
    }
}

}  // namespace d2xx_libftdi
