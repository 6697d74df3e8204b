// Bulk transfers on the simulated bus, synchronous and asynchronous, and the event handling that
// completes asynchronous ones.
//
// OUT transfers go in flight in their channel's queue when submitted (core/usb_out_queue.h): their
// packets move as the simulated clock passes, and each completes at the end of the microframe in
// which its last packet moved. An IN transfer completes when the
// channel has bytes for the host, or, with none, with a status-only packet once the chip's latency
// timer runs out: a synchronous read that finds nothing costs a latency period, while an
// asynchronous one stays in flight and costs the host nothing until something arrives.
#ifndef TARNSIM_USB_TRANSFERS_H
#define TARNSIM_USB_TRANSFERS_H

#include <libusb.h>

#include "sim_time.h"
#include "usb_call.h"

namespace tarnsim::usb {

int submit_transfer(libusb_transfer* transfer, UsbCall& call);
int cancel_transfer(libusb_transfer* transfer, UsbCall& call);
// Completes the transfers of `context` that are due, waiting up to `timeout` of simulated time
// for one; returns early once *completed is set (when completed is not null).
int handle_events(libusb_context* context, Ps timeout, int* completed, UsbCall& call);

// How long a transfer with this timeout (0: none) waits on a chip that does not answer.
Ps unanswered_wait(unsigned timeout_ms);

int bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                  int* transferred, unsigned timeout_ms, UsbCall& call);

}  // namespace tarnsim::usb

#endif
