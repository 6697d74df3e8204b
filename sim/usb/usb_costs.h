// Host-side costs of the libusb front, beside the bus and bridge figures of core/cost_model.h.
// All are estimates of Linux usbfs costs; they matter only at the microsecond level.
//
//   kEventPoll      2 us    one look at the USB events that finds nothing to do (a poll system
//                           call and libusb's bookkeeping), as cheap as a D2XX call without I/O.
//   kUsbfsOpen      1 ms    opening the device node and reading its cached descriptors.
//   kUsbfsIoctl     20 us   one usbfs request without bus traffic: claim, release, detach,
//                           attach, configuration.
//   kUsbfsClose     core kCloseDevice.
//   Bulk transfers  core kUrbSubmit to submit; completion at the end of the microframe in which
//                           the last packet moved, plus core kUrbComplete.
//   Control         core kControlTransfer per request; a string descriptor takes two (language,
//                           then the string).
#ifndef TARNSIM_USB_USB_COSTS_H
#define TARNSIM_USB_USB_COSTS_H

#include "cost_model.h"

namespace tarnsim::usb_cost {

constexpr Ps kEventPoll = us(2);
constexpr Ps kUsbfsOpen = ms(1);
constexpr Ps kUsbfsIoctl = us(20);
constexpr Ps kUsbfsClose = cost::kCloseDevice;

}  // namespace tarnsim::usb_cost

#endif
