// Why a D2XX call failed, as far as the layers below it tell: libftdi's error string and libusb's
// error or transfer status. The layer that meets a failure notes its cause for the call running
// on this thread; the entry point writes one line for each failing call to standard error when
// the environment variable TARNFLASH_D2XX_TRACE is set (to anything but "0") at the time, and
// nothing otherwise.
#ifndef TARNFLASH_D2XX_LIBFTDI_FAILURE_TRACE_H
#define TARNFLASH_D2XX_LIBFTDI_FAILURE_TRACE_H

#include <string>

#include "d2xx/ftd2xx_api.h"

struct ftdi_context;
struct libusb_device;

namespace d2xx_libftdi {

constexpr const char* failureTraceVariable = "TARNFLASH_D2XX_TRACE";

struct FailureCause {
    std::string libftdi;  // empty when no libftdi call failed
    enum class Usb { none, error, transferStatus } usbKind = Usb::none;
    int usb = 0;  // a LIBUSB_ERROR_* code or a libusb_transfer_status

    bool empty() const { return libftdi.empty() && usbKind == Usb::none; }
};

bool failureTraceOn();

// The cause noted so far for the call running on this thread.
FailureCause& currentCause();
void noteLibusbError(int code);
void noteTransferStatus(int status);
// A libftdi call on this context failed. Where libftdi keeps libusb's answer to itself, a look at
// the device (is it still attached?) stands in for it; only made while the trace is on.
void noteLibftdiFailure(ftdi_context* ftdi);
// libftdi could not open the device: its message, and libusb's answer to opening the device (a
// device that cannot be opened at all, for want of permission or because it is gone).
void noteOpenFailure(ftdi_context* ftdi, libusb_device* device);

// The line for a failed call, e.g. "tarnflash D2XX: FT_SetBitMode failed: FT_IO_ERROR (libftdi:
// unable to configure bitbang mode; libusb: LIBUSB_ERROR_NO_DEVICE)".
std::string failureLine(const char* call, FT_STATUS status, const FailureCause& cause);
// Writes the line of the failed call to standard error if the trace is on.
void traceFailure(const char* call, FT_STATUS status);

const char* statusName(FT_STATUS status);
const char* transferStatusName(int status);

}  // namespace d2xx_libftdi

#endif
