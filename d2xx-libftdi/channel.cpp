#include "channel.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <climits>

#include "failure_trace.h"
#include "open_failure.h"
#include "port_settings.h"
#include "usb_events.h"

namespace d2xx_libftdi {
namespace {

// How long one wait for USB events lasts inside a read. libusb returns earlier as soon as
// anything happened; a real chip answers every latency period even without data.
constexpr std::chrono::milliseconds eventStep{20};
// How long FT_GetQueueStatus waits for something to arrive when nothing new has.
constexpr std::chrono::milliseconds queueWait{1};
// libftdi's own timeout for a USB transfer, kept when D2XX asks for none.
constexpr int usbTransferTimeoutMs = 5000;

libusb_device* findDevice(ftdi_device_list* list, const UsbIdentity& usb) {
    for (ftdi_device_list* item = list; item != nullptr; item = item->next) {
        UsbIdentity candidate;
        candidate.bus = libusb_get_bus_number(item->dev);
        candidate.address = libusb_get_device_address(item->dev);
        if (candidate.sameDevice(usb)) return item->dev;
    }
    return nullptr;
}

}  // namespace

FT_STATUS Channel::open(const ListEntry& entry, std::unique_ptr<Channel>& channel) {
    forgetFailedOpen(entry.node.LocId);  // what an earlier attempt learnt is no longer this one's answer
    ftdi_context* ftdi = ftdi_new();
    if (ftdi == nullptr) return FT_INSUFFICIENT_RESOURCES;
    const auto interface = static_cast<ftdi_interface>(INTERFACE_A + entry.interface);
    if (entry.interface > 3 || ftdi_set_interface(ftdi, interface) != 0) {
        ftdi_free(ftdi);
        return FT_DEVICE_NOT_FOUND;
    }
    // With automatic detach, libusb takes the kernel's serial driver off the interface when it
    // is claimed and gives it back when the interface is released at close.
    ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;

    ftdi_device_list* list = nullptr;
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    if (ftdi_usb_find_all(ftdi, &list, entry.usb.vid, entry.usb.pid) > 0) {
        if (libusb_device* device = findDevice(list, entry.usb)) {
            status = ftdi_usb_open_dev(ftdi, device) == 0 ? FT_OK : FT_DEVICE_NOT_OPENED;
            if (status != FT_OK) {
                noteOpenFailure(ftdi, device);
                noteFailedOpen(probeOpenSteps(device, entry.interface, entry.node.LocId));
            }
        }
    }
    ftdi_list_free(&list);
    if (status != FT_OK) {
        ftdi_free(ftdi);
        return status;
    }
    channel.reset(new Channel(ftdi, entry));
    channel->receiver->resume();
    return FT_OK;
}

Channel::Channel(ftdi_context* context, const ListEntry& entry)
    : ftdi(context), receiver(new Receiver(context)), writer(new Writer(context, *receiver)), listEntry(entry) {
    writeTimeout = std::chrono::milliseconds(ftdi->usb_write_timeout);
}

Channel::~Channel() {
    std::lock_guard<std::mutex> hold(lock);
    closeLocked();
}

FT_STATUS Channel::close() {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    return closeLocked();
}

FT_STATUS Channel::closeLocked() {
    if (closed) return FT_OK;
    // The last writes (a pin set back before closing) still go out; past the bound they are
    // taken back, and the interface is given back all the same.
    if (writer->failure() == FT_OK) writer->finish(dependentDeadline());
    writer->cancelAll();
    writer.reset();
    receiver->suspend();
    ftdi_usb_close(ftdi);  // releasing the interface fails on a device that is gone; it is closed all the same
    ftdi_free(ftdi);
    ftdi = nullptr;
    closed = true;
    return FT_OK;
}

FT_STATUS Channel::usable() {
    std::lock_guard<std::mutex> hold(lock);
    return usableLocked();
}

FT_STATUS Channel::usableLocked() {
    if (closed) return FT_INVALID_HANDLE;
    // A failure can only come from a write in flight; with none there is nothing to look at.
    if (!writer->idle()) lookAtEvents(std::chrono::milliseconds(0));
    writer->noteFailureCause();
    return writer->failure();
}

FT_STATUS Channel::afterWrites() {
    const FT_STATUS usableNow = usableLocked();
    if (usableNow != FT_OK) return usableNow;
    const FT_STATUS finished = writer->finish(dependentDeadline());
    writer->noteFailureCause();
    return finished;
}

void Channel::lookAtEvents(std::chrono::milliseconds timeout) {
    if (receiver->running() && !receiver->failed())
        receiver->poll(timeout);
    else
        handleUsbEvents(ftdi, timeout);
    writer->reap();
}

FT_STATUS Channel::receiverStatus() const {
    if (!receiver->failed()) return FT_OK;
    receiver->noteFailureCause();
    return FT_IO_ERROR;
}

FT_STATUS Channel::fromLibftdi(int result) {
    if (result >= 0) return FT_OK;
    noteLibftdiFailure(ftdi);
    return FT_IO_ERROR;
}

Writer::Deadline Channel::writeDeadline() const {
    if (writeTimeout.count() == 0) return Writer::Deadline::max();
    return std::chrono::steady_clock::now() + writeTimeout;
}

// Each transfer times out after the write timeout or libftdi's default, so waiting that long
// for the writes in flight sees every one of them end.
Writer::Deadline Channel::dependentDeadline() const {
    const auto bound = writeTimeout.count() > 0 ? writeTimeout : std::chrono::milliseconds(usbTransferTimeoutMs);
    return std::chrono::steady_clock::now() + bound;
}

FT_STATUS Channel::read(unsigned char* destination, FT_DWORD count, FT_DWORD* received) {
    *received = 0;
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        const FT_STATUS usableNow = usableLocked();
        if (usableNow != FT_OK) return usableNow;
        lookAtEvents(std::chrono::milliseconds(0));
        *received += static_cast<FT_DWORD>(receiver->queue().take(destination + *received, count - *received));
        if (*received == count) return FT_OK;
        if (receiver->failed()) return receiverStatus();
        if (!receiver->running()) return FT_OK;  // stopped by the caller: nothing more can come

        auto step = eventStep;
        if (readTimeout.count() > 0) {
            const auto left = readTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start);
            if (left.count() <= 0) return FT_OK;
            step = std::min(step, left);
        }
        lookAtEvents(step);
        // Let other callers on this handle in between two waits.
        hold.unlock();
        hold.lock();
    }
}

FT_STATUS Channel::write(const unsigned char* source, FT_DWORD count, FT_DWORD* written) {
    *written = 0;
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS usableNow = usableLocked();
    if (usableNow != FT_OK) return usableNow;
    if (count == 0) return FT_OK;
    if (count > static_cast<FT_DWORD>(INT_MAX)) return FT_INVALID_PARAMETER;
    std::size_t submitted = 0;
    const FT_STATUS status = writer->write(source, count, &submitted, writeDeadline());
    if (status != FT_OK) {
        writer->noteFailureCause();
        return status;
    }
    *written = static_cast<FT_DWORD>(submitted);
    return FT_OK;
}

FT_STATUS Channel::queueStatus(FT_DWORD* count) {
    std::lock_guard<std::mutex> hold(lock);
    FT_STATUS status = usableLocked();
    if (status != FT_OK) return status;
    lookAtEvents(std::chrono::milliseconds(0));
    // A caller asking again before anything new came sleeps in the USB event wait instead of
    // spinning; the wait ends as soon as a transfer completes, so no data is seen late.
    if (receiver->queue().size() == lastQueueAnswer) {
        lookAtEvents(queueWait);
        status = usableLocked();
        if (status != FT_OK) return status;
    }
    *count = static_cast<FT_DWORD>(receiver->queue().size());
    lastQueueAnswer = receiver->queue().size();
    // What arrived before the device went away can still be read; after that it is an error.
    if (*count == 0) return receiverStatus();
    return FT_OK;
}

FT_STATUS Channel::status(FT_DWORD* received, FT_DWORD* inFlight) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS status = usableLocked();
    if (status != FT_OK) return status;
    lookAtEvents(std::chrono::milliseconds(0));
    *received = static_cast<FT_DWORD>(receiver->queue().size());
    *inFlight = static_cast<FT_DWORD>(writer->bytesInFlight());
    if (*received == 0) return receiverStatus();
    return FT_OK;
}

// Purging the transmit side takes the writes in flight back; purging only the receive side
// waits for them, so that what they make the chip send comes before the purge. Either way the
// handle is usable again afterwards.
FT_STATUS Channel::purge(FT_ULONG mask) {
    if ((mask & ~static_cast<FT_ULONG>(FT_PURGE_RX | FT_PURGE_TX)) != 0) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    if (mask & FT_PURGE_TX)
        writer->cancelAll();
    else if (writer->failure() == FT_OK)
        writer->finish(dependentDeadline());
    writer->clearFailure();
    ReaderPause pause(*receiver);
    FT_STATUS status = FT_OK;
    if (mask & FT_PURGE_RX) {
        // The chip's receive buffer, libftdi's and ours. (libftdi's older purge calls had the
        // two directions swapped; tciflush/tcoflush name them as a terminal does.)
        status |= fromLibftdi(ftdi_tciflush(ftdi));
        receiver->queue().clear();
        lastQueueAnswer = 0;
    }
    if (mask & FT_PURGE_TX) status |= fromLibftdi(ftdi_tcoflush(ftdi));
    return status;
}

FT_STATUS Channel::reset() {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    writer->cancelAll();
    writer->clearFailure();
    ReaderPause pause(*receiver);
    const FT_STATUS status = fromLibftdi(ftdi_usb_reset(ftdi));
    receiver->queue().clear();  // the chip's buffers are emptied by the reset
    lastQueueAnswer = 0;
    return status;
}

FT_STATUS Channel::setUsbParameters(FT_ULONG inTransferSize, FT_ULONG outTransferSize) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    unsigned readChunk = 0;
    unsigned writeChunk = 0;
    if (!readChunkFor(inTransferSize, ftdi->max_packet_size, readChunk) || !writeChunkFor(outTransferSize, writeChunk))
        return FT_INVALID_PARAMETER;
    // Setting the read chunk drops what libftdi has buffered: the pause moves it to our queue.
    ReaderPause pause(*receiver);
    if (ftdi_read_data_set_chunksize(ftdi, readChunk) != 0) return FT_INSUFFICIENT_RESOURCES;
    return fromLibftdi(ftdi_write_data_set_chunksize(ftdi, writeChunk));
}

FT_STATUS Channel::setChars(unsigned char eventChar, unsigned char eventEnabled, unsigned char errorChar,
                            unsigned char errorEnabled) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    const FT_STATUS status = fromLibftdi(ftdi_set_event_char(ftdi, eventChar, eventEnabled));
    if (status != FT_OK) return status;
    return fromLibftdi(ftdi_set_error_char(ftdi, errorChar, errorEnabled));
}

FT_STATUS Channel::setTimeouts(FT_ULONG readTimeoutMs, FT_ULONG writeTimeoutMs) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = usableLocked();
    if (ready != FT_OK) return ready;
    readTimeout = std::chrono::milliseconds(readTimeoutMs);
    writeTimeout = std::chrono::milliseconds(writeTimeoutMs);
    // libftdi gives every bulk OUT and control transfer this timeout. libusb would read 0 as "no
    // limit" and wait for ever on a chip that stopped answering, so 0 keeps libftdi's default: a
    // write without a limit still ends when a transfer makes no progress for that long.
    ftdi->usb_write_timeout =
        writeTimeoutMs == 0 ? usbTransferTimeoutMs : static_cast<int>(std::min<FT_ULONG>(writeTimeoutMs, INT_MAX));
    return FT_OK;
}

FT_STATUS Channel::setLatencyTimer(unsigned char milliseconds) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    return fromLibftdi(ftdi_set_latency_timer(ftdi, latencyFor(milliseconds)));
}

FT_STATUS Channel::setFlowControl(unsigned short flowControl, unsigned char xon, unsigned char xoff) {
    FlowKind kind{};
    if (!flowKindFor(flowControl, kind)) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    switch (kind) {
        case FlowKind::none:
            return fromLibftdi(ftdi_setflowctrl(ftdi, SIO_DISABLE_FLOW_CTRL));
        case FlowKind::rtsCts:
            return fromLibftdi(ftdi_setflowctrl(ftdi, SIO_RTS_CTS_HS));
        case FlowKind::dtrDsr:
            return fromLibftdi(ftdi_setflowctrl(ftdi, SIO_DTR_DSR_HS));
        case FlowKind::xonXoff:
            return fromLibftdi(ftdi_setflowctrl_xonxoff(ftdi, xon, xoff));
    }
    return FT_INVALID_PARAMETER;
}

// A new bit mode starts the bridge's engine afresh, so a failed write no longer matters after it.
FT_STATUS Channel::setBitMode(unsigned char mask, unsigned char mode) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    if (writer->failure() != FT_OK) writer->cancelAll();  // what the failure left is on its way back
    writer->clearFailure();
    const FT_STATUS finished = afterWrites();
    if (finished != FT_OK) {
        writer->cancelAll();
        writer->clearFailure();
        return finished;
    }
    ReaderPause pause(*receiver);
    return fromLibftdi(ftdi_set_bitmode(ftdi, mask, mode));
}

FT_STATUS Channel::setBaudRate(FT_ULONG baudRate) {
    if (baudRate == 0 || baudRate > static_cast<FT_ULONG>(INT_MAX)) return FT_INVALID_BAUD_RATE;
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    const int result = ftdi_set_baudrate(ftdi, static_cast<int>(baudRate));
    if (result == -1) return FT_INVALID_BAUD_RATE;  // no divisor reaches it within 5 %
    return fromLibftdi(result);
}

FT_STATUS Channel::setDataCharacteristics(unsigned char newWordLength, unsigned char newStopBits,
                                          unsigned char newParity) {
    if (!lineCharacteristicsValid(newWordLength, newStopBits, newParity)) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    wordLength = newWordLength;
    stopBits = newStopBits;
    parity = newParity;
    return applyLineProperties();
}

FT_STATUS Channel::setBreak(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    breakOn = on;
    return applyLineProperties();
}

// The line settings and the break condition travel in one request, so both are kept here.
FT_STATUS Channel::applyLineProperties() {
    return fromLibftdi(ftdi_set_line_property2(ftdi, static_cast<ftdi_bits_type>(wordLength),
                                            static_cast<ftdi_stopbits_type>(stopBits),
                                            static_cast<ftdi_parity_type>(parity), breakOn ? BREAK_ON : BREAK_OFF));
}

FT_STATUS Channel::setDtr(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    return fromLibftdi(ftdi_setdtr(ftdi, on ? 1 : 0));
}

FT_STATUS Channel::setRts(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    return fromLibftdi(ftdi_setrts(ftdi, on ? 1 : 0));
}

FT_STATUS Channel::modemStatus(FT_ULONG* status) {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = afterWrites();
    if (ready != FT_OK) return ready;
    unsigned short raw = 0;
    const FT_STATUS result = fromLibftdi(ftdi_poll_modem_status(ftdi, &raw));
    if (result == FT_OK) *status = modemStatusFor(raw);
    return result;
}

FT_STATUS Channel::stopReader() {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = usableLocked();
    if (ready != FT_OK) return ready;
    receiver->suspend();
    return FT_OK;
}

FT_STATUS Channel::restartReader() {
    std::lock_guard<std::mutex> hold(lock);
    const FT_STATUS ready = usableLocked();
    if (ready != FT_OK) return ready;
    receiver->resume();
    return receiver->failed() ? FT_IO_ERROR : FT_OK;
}

}  // namespace d2xx_libftdi
