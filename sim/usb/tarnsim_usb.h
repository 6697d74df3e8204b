/* What a kernel would know about the simulated boards on the USB front, for tests that check how
 * a client treats the kernel's serial driver and its claims. Exported by the simulator's
 * libusb-1.0.so.0 beside the control API of tarnsim.h; safe to call at any time. */
#ifndef TARNSIM_USB_H
#define TARNSIM_USB_H

#include "tarnsim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while the kernel's serial driver is bound to the interface (as at plug-in), 0 while a client
 * has it detached, -1 for an unknown board or interface. */
TSIM_API int tsim_usb_kernel_driver_bound(int board, int interface);
/* 1 while an open handle has claimed the interface, 0 when none has, -1 as above. */
TSIM_API int tsim_usb_interface_claimed(int board, int interface);
/* Open handles on a board (libusb_open without libusb_close). */
TSIM_API int tsim_usb_open_handles(int board);
/* on != 0: the board's chip stops answering while it stays plugged in; every transfer to it times
 * out after its timeout (simulated time). 0 ends that. Returns -1 for an unknown board. */
TSIM_API int tsim_usb_set_hung(int board, int on);

#ifdef __cplusplus
}
#endif

#endif
