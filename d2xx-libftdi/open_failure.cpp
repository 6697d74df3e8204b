/*
 * Finds out at which step opening a device fails and remembers one failure per thread.
 * probeOpenSteps repeats open and claim on a handle of its own and closes it before returning,
 * while deviceNodeOpenError stops after the open. The note, forget and last functions share the
 * record held by threadRecord.
 */
#include "open_failure.h"

#include <libusb.h>

namespace d2xx_libftdi {
namespace {

// Each thread has its own record, so access needs no lock, and a failure is visible only on the
// thread that noted it.
std::optional<TarnflashOpenFailure>& threadRecord() {
    thread_local std::optional<TarnflashOpenFailure> record;
    return record;
}

TarnflashOpenFailure failure(FT_DWORD locId, int step, int code) {
    TarnflashOpenFailure result{};
    result.locId = locId;
    result.step = step;
    result.libusb = code;
    return result;
}

}  // namespace

int deviceNodeOpenError(libusb_device* device) {
    libusb_device_handle* handle = nullptr;
    const int answer = libusb_open(device, &handle);
    if (answer < 0) return answer;
    libusb_close(handle);
    return 0;
}

TarnflashOpenFailure probeOpenSteps(libusb_device* device, unsigned interface, FT_DWORD locId) {
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened < 0) return failure(locId, TARNFLASH_OPEN_STEP_OPEN, opened);
    const int number = static_cast<int>(interface);
    // A kernel driver still bound means the claim's automatic detach is what would fail first.
    const bool driverBound = libusb_kernel_driver_active(handle, number) == 1;
    // The driver query must come before the claim, since a successful detach would make it answer
    // 0.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimed = libusb_claim_interface(handle, number);
    TarnflashOpenFailure result = failure(locId, TARNFLASH_OPEN_STEP_OTHER, 0);
    if (claimed < 0)
        result = failure(locId, driverBound ? TARNFLASH_OPEN_STEP_DETACH : TARNFLASH_OPEN_STEP_CLAIM, claimed);
    else
        libusb_release_interface(handle, number);
    libusb_close(handle);
    return result;
}

void noteFailedOpen(const TarnflashOpenFailure& failure) { threadRecord() = failure; }

void forgetFailedOpen(FT_DWORD locId) {
    // A record for a different location is left alone.
    if (threadRecord() && threadRecord()->locId == locId) threadRecord().reset();
}

std::optional<TarnflashOpenFailure> lastFailedOpen() { return threadRecord(); }

}  // namespace d2xx_libftdi
