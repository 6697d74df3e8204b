/*
 * Turns a microsecond timeout into libusb's timeval and runs one bounded round of event handling
 * on the interface's context.
 */
#include "usb_events.h"

#include <ftdi.h>
#include <libusb.h>
#include <sys/time.h>

namespace d2xx_libftdi {

int handleUsbEvents(ftdi_context* ftdi, std::chrono::microseconds timeout, int* completed) {
    // A negative timeout becomes a poll; 1500000 splits into 1 s and 500000 µs.
    const auto count = timeout.count() < 0 ? 0 : timeout.count();
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(count / 1000000);
    wait.tv_usec = static_cast<suseconds_t>(count % 1000000);
    const int result = libusb_handle_events_timeout_completed(ftdi->usb_ctx, &wait, completed);
    return result == LIBUSB_ERROR_INTERRUPTED ? 0 : result;
}

}  // namespace d2xx_libftdi
