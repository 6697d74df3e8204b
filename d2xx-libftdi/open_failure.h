// Which step of opening a device failed and libusb's code for it, learnt by trying the steps
// again with libusb after libftdi failed (libftdi keeps only codes of its own), and the last
// failed open of each thread, for the library's optional entry point (d2xx/open_failure.h).
#ifndef TARNFLASH_D2XX_LIBFTDI_OPEN_FAILURE_H
#define TARNFLASH_D2XX_LIBFTDI_OPEN_FAILURE_H

#include <optional>

#include "d2xx/open_failure.h"

struct libusb_device;

namespace d2xx_libftdi {

// libusb's answer to opening the device node alone: 0 when it opens. Claims no interface and
// leaves every kernel driver where it is, so it is safe while listing.
int deviceNodeOpenError(libusb_device* device);

// Opens the device node and claims the interface with automatic detach, as libftdi does; the
// first step that fails and its code, or STEP_OTHER with code 0 when every step succeeds now.
// A claim that succeeds is released at once, which gives a detached kernel driver back.
TarnflashOpenFailure probeOpenSteps(libusb_device* device, unsigned interface, FT_DWORD locId);

// The calling thread's last failed open; a later attempt to open the same node clears it first.
void noteFailedOpen(const TarnflashOpenFailure& failure);
void forgetFailedOpen(FT_DWORD locId);
std::optional<TarnflashOpenFailure> lastFailedOpen();

}  // namespace d2xx_libftdi

#endif
