#include "channel.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <climits>

#include "port_settings.h"

namespace d2xx_libftdi {
namespace {

// How long one wait for USB events lasts inside a read or write. libusb returns earlier as
// soon as anything happened; a real chip answers every latency period even without data.
constexpr std::chrono::milliseconds eventStep{20};
// How long a cancelled write may take to come back (see receiver.cpp).
constexpr std::chrono::milliseconds cancelBound{2000};
// libftdi's own timeout for a USB transfer, kept when D2XX asks for none.
constexpr int usbTransferTimeoutMs = 5000;

FT_STATUS statusOf(int libftdiResult) { return libftdiResult < 0 ? FT_IO_ERROR : FT_OK; }

timeval toTimeval(std::chrono::milliseconds duration) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(duration.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(duration.count() % 1000 * 1000);
    return value;
}

bool handleEvents(ftdi_context* ftdi, std::chrono::milliseconds timeout, int* completed) {
    timeval wait = toTimeval(timeout);
    const int result = libusb_handle_events_timeout_completed(ftdi->usb_ctx, &wait, completed);
    return result >= 0 || result == LIBUSB_ERROR_INTERRUPTED;
}

bool writeTimedOut(const ftdi_transfer_control* transfer) {
    return !transfer->completed && transfer->transfer != nullptr &&
           transfer->transfer->status == LIBUSB_TRANSFER_TIMED_OUT;
}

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
        if (libusb_device* device = findDevice(list, entry.usb))
            status = ftdi_usb_open_dev(ftdi, device) == 0 ? FT_OK : FT_DEVICE_NOT_OPENED;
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
    : ftdi(context), receiver(new Receiver(context)), listEntry(entry) {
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
    receiver->suspend();
    ftdi_usb_close(ftdi);  // releasing the interface fails on a device that is gone; it is closed all the same
    ftdi_free(ftdi);
    ftdi = nullptr;
    closed = true;
    return FT_OK;
}

FT_STATUS Channel::read(unsigned char* destination, FT_DWORD count, FT_DWORD* received) {
    *received = 0;
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (closed) return FT_INVALID_HANDLE;
        receiver->poll(std::chrono::milliseconds(0));
        *received += static_cast<FT_DWORD>(receiver->queue().take(destination + *received, count - *received));
        if (*received == count) return FT_OK;
        if (receiver->failed()) return FT_IO_ERROR;
        if (!receiver->running()) return FT_OK;  // stopped by the caller: nothing more can come

        auto step = eventStep;
        if (readTimeout.count() > 0) {
            const auto left = readTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start);
            if (left.count() <= 0) return FT_OK;
            step = std::min(step, left);
        }
        receiver->poll(step);
        // Let other callers on this handle in between two waits.
        hold.unlock();
        hold.lock();
    }
}

FT_STATUS Channel::write(const unsigned char* source, FT_DWORD count, FT_DWORD* written) {
    *written = 0;
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    if (count == 0) return FT_OK;
    if (count > static_cast<FT_DWORD>(INT_MAX)) return FT_INVALID_PARAMETER;
    ftdi_transfer_control* transfer =
        ftdi_write_data_submit(ftdi, const_cast<unsigned char*>(source), static_cast<int>(count));
    if (transfer == nullptr) return FT_IO_ERROR;
    bool timedOut = false;
    const FT_STATUS waited = waitForWrite(transfer, timedOut);
    if (waited != FT_OK) return waited;  // the transfer could not be taken back; it stays libusb's
    *written = static_cast<FT_DWORD>(std::max(transfer->offset, 0));
    ftdi_transfer_data_done(transfer);
    if (*written == count || timedOut) return FT_OK;
    return FT_IO_ERROR;
}

// Handles USB events until the write has finished, collecting what the reader brings in the
// meantime, so a device that answers a long command stream never waits for us. A write that
// outlives the write timeout is cancelled.
FT_STATUS Channel::waitForWrite(ftdi_transfer_control* transfer, bool& timedOut) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (!transfer->completed) {
        // libusb times each transfer out after libftdi's write timeout, and libftdi then submits
        // the rest again; a timed-out transfer ends the write instead. The clock is a backstop.
        if (writeTimedOut(transfer) || (writeTimeout.count() > 0 && elapsed() >= writeTimeout)) {
            timedOut = true;
            break;
        }
        const bool handled = handleEvents(ftdi, eventStep, &transfer->completed);
        receiver->collect();
        if (!handled) break;
    }
    if (transfer->completed) return FT_OK;

    libusb_cancel_transfer(transfer->transfer);
    const auto cancelStart = std::chrono::steady_clock::now();
    while (!transfer->completed && std::chrono::steady_clock::now() - cancelStart < cancelBound) {
        if (!handleEvents(ftdi, eventStep, &transfer->completed)) break;
        receiver->collect();
    }
    return transfer->completed ? FT_OK : FT_IO_ERROR;
}

FT_STATUS Channel::queueStatus(FT_DWORD* count) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    receiver->poll(std::chrono::milliseconds(0));
    *count = static_cast<FT_DWORD>(receiver->queue().size());
    // What arrived before the device went away can still be read; after that it is an error.
    if (*count == 0 && receiver->failed()) return FT_IO_ERROR;
    return FT_OK;
}

FT_STATUS Channel::purge(FT_ULONG mask) {
    if ((mask & ~static_cast<FT_ULONG>(FT_PURGE_RX | FT_PURGE_TX)) != 0) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    ReaderPause pause(*receiver);
    FT_STATUS status = FT_OK;
    if (mask & FT_PURGE_RX) {
        // The chip's receive buffer, libftdi's and ours. (libftdi's older purge calls had the
        // two directions swapped; tciflush/tcoflush name them as a terminal does.)
        status |= statusOf(ftdi_tciflush(ftdi));
        receiver->queue().clear();
    }
    if (mask & FT_PURGE_TX) status |= statusOf(ftdi_tcoflush(ftdi));
    return status;
}

FT_STATUS Channel::reset() {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    ReaderPause pause(*receiver);
    const FT_STATUS status = statusOf(ftdi_usb_reset(ftdi));
    receiver->queue().clear();  // the chip's buffers are emptied by the reset
    return status;
}

FT_STATUS Channel::setUsbParameters(FT_ULONG inTransferSize, FT_ULONG outTransferSize) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    unsigned readChunk = 0;
    unsigned writeChunk = 0;
    if (!readChunkFor(inTransferSize, ftdi->max_packet_size, readChunk) || !writeChunkFor(outTransferSize, writeChunk))
        return FT_INVALID_PARAMETER;
    // Setting the read chunk drops what libftdi has buffered: the pause moves it to our queue.
    ReaderPause pause(*receiver);
    if (ftdi_read_data_set_chunksize(ftdi, readChunk) != 0) return FT_INSUFFICIENT_RESOURCES;
    return statusOf(ftdi_write_data_set_chunksize(ftdi, writeChunk));
}

FT_STATUS Channel::setChars(unsigned char eventChar, unsigned char eventEnabled, unsigned char errorChar,
                            unsigned char errorEnabled) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    const FT_STATUS status = statusOf(ftdi_set_event_char(ftdi, eventChar, eventEnabled));
    if (status != FT_OK) return status;
    return statusOf(ftdi_set_error_char(ftdi, errorChar, errorEnabled));
}

FT_STATUS Channel::setTimeouts(FT_ULONG readTimeoutMs, FT_ULONG writeTimeoutMs) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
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
    if (closed) return FT_INVALID_HANDLE;
    return statusOf(ftdi_set_latency_timer(ftdi, latencyFor(milliseconds)));
}

FT_STATUS Channel::setFlowControl(unsigned short flowControl, unsigned char xon, unsigned char xoff) {
    FlowKind kind{};
    if (!flowKindFor(flowControl, kind)) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    switch (kind) {
        case FlowKind::none:
            return statusOf(ftdi_setflowctrl(ftdi, SIO_DISABLE_FLOW_CTRL));
        case FlowKind::rtsCts:
            return statusOf(ftdi_setflowctrl(ftdi, SIO_RTS_CTS_HS));
        case FlowKind::dtrDsr:
            return statusOf(ftdi_setflowctrl(ftdi, SIO_DTR_DSR_HS));
        case FlowKind::xonXoff:
            return statusOf(ftdi_setflowctrl_xonxoff(ftdi, xon, xoff));
    }
    return FT_INVALID_PARAMETER;
}

FT_STATUS Channel::setBitMode(unsigned char mask, unsigned char mode) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    ReaderPause pause(*receiver);
    return statusOf(ftdi_set_bitmode(ftdi, mask, mode));
}

FT_STATUS Channel::setBaudRate(FT_ULONG baudRate) {
    if (baudRate == 0 || baudRate > static_cast<FT_ULONG>(INT_MAX)) return FT_INVALID_BAUD_RATE;
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    const int result = ftdi_set_baudrate(ftdi, static_cast<int>(baudRate));
    if (result == -1) return FT_INVALID_BAUD_RATE;  // no divisor reaches it within 5 %
    return statusOf(result);
}

FT_STATUS Channel::setDataCharacteristics(unsigned char newWordLength, unsigned char newStopBits,
                                          unsigned char newParity) {
    if (!lineCharacteristicsValid(newWordLength, newStopBits, newParity)) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    wordLength = newWordLength;
    stopBits = newStopBits;
    parity = newParity;
    return applyLineProperties();
}

FT_STATUS Channel::setBreak(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    breakOn = on;
    return applyLineProperties();
}

// The line settings and the break condition travel in one request, so both are kept here.
FT_STATUS Channel::applyLineProperties() {
    return statusOf(ftdi_set_line_property2(ftdi, static_cast<ftdi_bits_type>(wordLength),
                                            static_cast<ftdi_stopbits_type>(stopBits),
                                            static_cast<ftdi_parity_type>(parity), breakOn ? BREAK_ON : BREAK_OFF));
}

FT_STATUS Channel::setDtr(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    return statusOf(ftdi_setdtr(ftdi, on ? 1 : 0));
}

FT_STATUS Channel::setRts(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    return statusOf(ftdi_setrts(ftdi, on ? 1 : 0));
}

FT_STATUS Channel::modemStatus(FT_ULONG* status) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    unsigned short raw = 0;
    const FT_STATUS result = statusOf(ftdi_poll_modem_status(ftdi, &raw));
    if (result == FT_OK) *status = modemStatusFor(raw);
    return result;
}

FT_STATUS Channel::stopReader() {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    receiver->suspend();
    return FT_OK;
}

FT_STATUS Channel::restartReader() {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return FT_INVALID_HANDLE;
    receiver->resume();
    return receiver->failed() ? FT_IO_ERROR : FT_OK;
}

}  // namespace d2xx_libftdi
