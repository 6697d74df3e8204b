/*
 * Collects the cause of a failing call in one record per thread and turns it into a line of text
 * on standard error. The note functions fill the record where a failure is met, and traceFailure
 * later reads it on the same thread, so the two ends need no parameter between them. The record
 * keeps its content until it is assigned anew, so it has to be cleared before each call. Extra USB
 * requests that only serve the text are made solely while the trace is on.
 */
#include "failure_trace.h"

#include <ftdi.h>
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace d2xx_libftdi {
namespace {

// Unset, empty and exactly "0" mean off; the comparison is textual, so "00" or "false" turn the
// trace on.
bool readTraceSetting() {
    const char* value = std::getenv(failureTraceVariable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The number in usb has a meaning only together with usbKind, because error codes and transfer
// statuses overlap in value.
std::string usbText(const FailureCause& cause) {
    switch (cause.usbKind) {
        case FailureCause::Usb::error:
            return libusb_error_name(cause.usb);
        case FailureCause::Usb::transferStatus:
            return transferStatusName(cause.usb);
        case FailureCause::Usb::none:
            break;
    }
    // An empty text tells failureLine to leave out the libusb part.
    return {};
}

}  // namespace

// Read at each failure, so the setting may change while a program runs; failures are rare.
bool failureTraceOn() { return readTraceSetting(); }

FailureCause& currentCause() {
    thread_local FailureCause cause;
    return cause;
}

// Replaces a USB cause noted earlier in the same call, so the last one noted is reported; the
// libftdi text is left alone.
void noteLibusbError(int code) {
    currentCause().usbKind = FailureCause::Usb::error;
    currentCause().usb = code;
}

void noteTransferStatus(int status) {
    currentCause().usbKind = FailureCause::Usb::transferStatus;
    currentCause().usb = status;
}

// A USB cause that is already noted is kept, since it comes from the failing operation itself,
// while the query below only shows whether the device still answers.
void noteLibftdiFailure(ftdi_context* ftdi) {
    if (ftdi == nullptr) return;
    const char* text = ftdi_get_error_string(ftdi);
    currentCause().libftdi = text != nullptr ? text : "";
    if (!failureTraceOn() || ftdi->usb_dev == nullptr || currentCause().usbKind != FailureCause::Usb::none) return;
    int configuration = 0;
    const int answer = libusb_get_configuration(ftdi->usb_dev, &configuration);
    if (answer < 0) noteLibusbError(answer);
}

// Opens the device a second time just to learn libusb's code. A handle that does open is closed at
// once, and no USB cause is noted then.
void noteOpenFailure(ftdi_context* ftdi, libusb_device* device) {
    const char* text = ftdi_get_error_string(ftdi);
    currentCause().libftdi = text != nullptr ? text : "";
    if (!failureTraceOn() || device == nullptr) return;
    libusb_device_handle* handle = nullptr;
    const int answer = libusb_open(device, &handle);
    if (answer < 0)
        noteLibusbError(answer);
    else
        libusb_close(handle);
}

// The bracket appears only when a cause is known, and "; " only between two parts: a stalled
// transfer without a libftdi message gives "(libusb: LIBUSB_TRANSFER_STALL)".
std::string failureLine(const char* call, FT_STATUS status, const FailureCause& cause) {
    std::string line = std::string("tarnflash D2XX: ") + call + " failed: " + statusName(status);
    if (cause.empty()) return line;
    const std::string usb = usbText(cause);
    line += " (";
    if (!cause.libftdi.empty()) line += "libftdi: " + cause.libftdi;
    if (!cause.libftdi.empty() && !usb.empty()) line += "; ";
    if (!usb.empty()) line += "libusb: " + usb;
    return line + ")";
}

void traceFailure(const char* call, FT_STATUS status) {
    if (!failureTraceOn()) return;
    // The newline is joined on first so that a single fputs writes the whole line, which keeps
    // lines from several threads apart.
    const std::string line = failureLine(call, status, currentCause()) + "\n";
    std::fputs(line.c_str(), stderr);
}

const char* statusName(FT_STATUS status) {
    // Indexed by the status value, so the order must follow the numbering of the FT_ codes: 4
    // gives FT_IO_ERROR. A value past the end gets the fallback text.
    static const char* const names[] = {"FT_OK",
                                        "FT_INVALID_HANDLE",
                                        "FT_DEVICE_NOT_FOUND",
                                        "FT_DEVICE_NOT_OPENED",
                                        "FT_IO_ERROR",
                                        "FT_INSUFFICIENT_RESOURCES",
                                        "FT_INVALID_PARAMETER",
                                        "FT_INVALID_BAUD_RATE",
                                        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
                                        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
                                        "FT_FAILED_TO_WRITE_DEVICE",
                                        "FT_EEPROM_READ_FAILED",
                                        "FT_EEPROM_WRITE_FAILED",
                                        "FT_EEPROM_ERASE_FAILED",
                                        "FT_EEPROM_NOT_PRESENT",
                                        "FT_EEPROM_NOT_PROGRAMMED",
                                        "FT_INVALID_ARGS",
                                        "FT_NOT_SUPPORTED",
                                        "FT_OTHER_ERROR"};
    return status < sizeof names / sizeof names[0] ? names[status] : "unknown status";
}

const char* transferStatusName(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return "LIBUSB_TRANSFER_COMPLETED";
        case LIBUSB_TRANSFER_ERROR:
            return "LIBUSB_TRANSFER_ERROR";
        case LIBUSB_TRANSFER_TIMED_OUT:
            return "LIBUSB_TRANSFER_TIMED_OUT";
        case LIBUSB_TRANSFER_CANCELLED:
            return "LIBUSB_TRANSFER_CANCELLED";
        case LIBUSB_TRANSFER_STALL:
            return "LIBUSB_TRANSFER_STALL";
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "LIBUSB_TRANSFER_NO_DEVICE";
        case LIBUSB_TRANSFER_OVERFLOW:
            return "LIBUSB_TRANSFER_OVERFLOW";
        default:
            return "unknown transfer status";
    }
}

}  // namespace d2xx_libftdi
