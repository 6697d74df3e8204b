#include "writer.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <vector>

#include "failure_trace.h"
#include "receiver.h"
#include "usb_events.h"

namespace d2xx_libftdi {
namespace {

// One wait for USB events while a write waits for room or for the writes before a call. libusb
// returns at the first completion, so this only bounds how often the clock is looked at.
constexpr std::chrono::milliseconds eventStep{20};
// How long cancelled transfers may take to come back. The kernel gives a discarded transfer
// back at once; this bound only matters for a host controller that has stopped answering.
constexpr std::chrono::milliseconds cancelBound{2000};

FT_STATUS statusOfSubmission(int libusbError) {
    return libusbError == LIBUSB_ERROR_NO_MEM ? static_cast<FT_STATUS>(FT_INSUFFICIENT_RESOURCES)
                                              : static_cast<FT_STATUS>(FT_IO_ERROR);
}

std::chrono::microseconds until(Writer::Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max(std::chrono::microseconds(0), std::chrono::duration_cast<std::chrono::microseconds>(left));
}

}  // namespace

// A transfer in flight with its own copy of the bytes. `owner` is cleared for a transfer that
// libusb never gave back, so a late completion finds no writer.
struct Writer::Flight {
    Writer* owner = nullptr;
    libusb_transfer* transfer = nullptr;
    std::vector<unsigned char> bytes;
    bool ended = false;
};

Writer::Writer(ftdi_context* context, Receiver& reader) : ftdi(context), receiver(reader) {}

Writer::~Writer() { cancelAll(); }

FT_STATUS Writer::write(const unsigned char* data, std::size_t count, std::size_t* submitted, Deadline deadline) {
    *submitted = 0;
    const std::size_t chunk = static_cast<std::size_t>(std::max(ftdi->writebuffer_chunksize, 1u));
    std::size_t done = 0;
    while (done < count) {
        const std::size_t length = std::min(chunk, count - done);
        while (failed == FT_OK && !fits(length)) {
            const auto left = until(deadline);
            if (left.count() == 0) {
                *submitted = done;
                return FT_OK;
            }
            if (!waitForEvents(std::min<std::chrono::microseconds>(left, eventStep))) break;
        }
        if (failed != FT_OK) return failed;
        const FT_STATUS status = submit(data + done, length);
        if (status != FT_OK) return status;
        done += length;
    }
    *submitted = done;
    return FT_OK;
}

FT_STATUS Writer::submit(const unsigned char* data, std::size_t count) {
    auto flight = std::make_unique<Flight>();
    flight->owner = this;
    flight->bytes.assign(data, data + count);
    flight->transfer = libusb_alloc_transfer(0);
    if (flight->transfer == nullptr) {
        fail(FT_INSUFFICIENT_RESOURCES, false, LIBUSB_ERROR_NO_MEM);
        return failed;
    }
    libusb_fill_bulk_transfer(flight->transfer, ftdi->usb_dev, static_cast<unsigned char>(ftdi->in_ep),
                              flight->bytes.data(), static_cast<int>(count), completed, flight.get(),
                              static_cast<unsigned>(std::max(ftdi->usb_write_timeout, 0)));
    const int result = libusb_submit_transfer(flight->transfer);
    if (result < 0) {
        libusb_free_transfer(flight->transfer);
        fail(statusOfSubmission(result), false, result);
        return failed;
    }
    flights.push_back(std::move(flight));
    return FT_OK;
}

// Runs inside libusb's event handling. A failed or short transfer cancels the others at once,
// before libusb's caller can let any of them go on.
void Writer::completed(libusb_transfer* transfer) {
    Flight* flight = static_cast<Flight*>(transfer->user_data);
    flight->ended = true;
    Writer* writer = flight->owner;
    if (writer == nullptr || transfer->status == LIBUSB_TRANSFER_CANCELLED) return;
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED && transfer->actual_length >= transfer->length) return;
    // A transfer that ended short without an error status is a failure all the same.
    const int status = transfer->status == LIBUSB_TRANSFER_COMPLETED ? LIBUSB_TRANSFER_ERROR : transfer->status;
    writer->fail(FT_IO_ERROR, true, status);
}

void Writer::fail(FT_STATUS status, bool transferStatus, int usb) {
    if (failed != FT_OK) return;  // the first failure is the one that broke the stream
    failed = status;
    failureIsTransferStatus = transferStatus;
    failureUsb = usb;
    cancelInFlight();
}

void Writer::noteFailureCause() const {
    if (failed == FT_OK) return;
    if (failureIsTransferStatus)
        noteTransferStatus(failureUsb);
    else
        noteLibusbError(failureUsb);
}

// From the last one back: a transfer cancelled while one behind it still waits would let that one
// move up into the gap.
void Writer::cancelInFlight() {
    for (auto flight = flights.rbegin(); flight != flights.rend(); ++flight)
        if (!(*flight)->ended) libusb_cancel_transfer((*flight)->transfer);
}

FT_STATUS Writer::finish(Deadline deadline) {
    while (!idle()) {
        if (failed != FT_OK) {
            cancelAll();  // already cancelled: wait for them to come back
            break;
        }
        const auto left = until(deadline);
        if (left.count() == 0) {
            fail(FT_IO_ERROR, false, LIBUSB_ERROR_TIMEOUT);
            cancelAll();
            break;
        }
        if (!waitForEvents(std::min<std::chrono::microseconds>(left, eventStep))) break;
    }
    return failed;
}

void Writer::cancelAll() {
    cancelInFlight();
    const auto deadline = std::chrono::steady_clock::now() + cancelBound;
    while (!idle() && std::chrono::steady_clock::now() < deadline)
        if (!waitForEvents(std::chrono::milliseconds(100))) break;
    reap();
    for (auto& flight : flights) {
        if (flight->ended) continue;
        // libusb still owns the transfer and may write its status into it: leave it be.
        flight->owner = nullptr;
        flight.release();
    }
    flights.clear();
}

void Writer::reap() {
    flights.remove_if([](const std::unique_ptr<Flight>& flight) {
        if (!flight->ended) return false;
        libusb_free_transfer(flight->transfer);
        return true;
    });
}

// False when the events cannot be handled at all; what is in flight then counts as failed.
bool Writer::waitForEvents(std::chrono::microseconds timeout) {
    const int result = handleUsbEvents(ftdi, timeout);
    receiver.collect();
    reap();
    if (result >= 0) return true;
    fail(FT_IO_ERROR, false, result);
    return false;
}

bool Writer::idle() const {
    return std::all_of(flights.begin(), flights.end(), [](const auto& flight) { return flight->ended; });
}

std::size_t Writer::bytesInFlight() const {
    std::size_t bytes = 0;
    for (const auto& flight : flights)
        if (!flight->ended) bytes += flight->bytes.size();
    return bytes;
}

std::size_t Writer::packetsOf(std::size_t count) const {
    const std::size_t packet = static_cast<std::size_t>(std::max(ftdi->max_packet_size, 1u));
    return std::max<std::size_t>(1, (count + packet - 1) / packet);
}

// A transfer fits while the packets in flight stay within the bound; one alone always fits.
bool Writer::fits(std::size_t count) const {
    std::size_t packets = 0;
    for (const auto& flight : flights)
        if (!flight->ended) packets += packetsOf(flight->bytes.size());
    if (packets == 0) return true;
    const std::size_t packet = static_cast<std::size_t>(std::max(ftdi->max_packet_size, 1u));
    return (packets + packetsOf(count)) * packet <= boundBytes;
}

}  // namespace d2xx_libftdi
