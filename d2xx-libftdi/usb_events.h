// Waiting for the USB events of an open interface's libusb context. Every completion of the
// interface's transfers, reads and writes alike, runs its callback inside such a wait.
#ifndef TARNFLASH_D2XX_LIBFTDI_USB_EVENTS_H
#define TARNFLASH_D2XX_LIBFTDI_USB_EVENTS_H

#include <chrono>

struct ftdi_context;

namespace d2xx_libftdi {

// Handles the events that are due, waiting up to timeout for the first (zero: only what has
// happened already); returns earlier once *completed is set, when completed is not null.
// Returns libusb's result; an interrupted wait counts as success.
int handleUsbEvents(ftdi_context* ftdi, std::chrono::microseconds timeout, int* completed = nullptr);

}  // namespace d2xx_libftdi

#endif
