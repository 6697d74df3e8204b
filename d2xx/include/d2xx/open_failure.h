// Why a device could not be opened, in libusb's terms: an optional entry point of our D2XX library
// over libftdi, which libftdi's own error codes cannot give (they lose libusb's answer). It is not
// one of the D2XX entry points: the tool looks it up on its own and does without it when the
// library lacks it, as other D2XX libraries do.
#ifndef TARNFLASH_D2XX_OPEN_FAILURE_H
#define TARNFLASH_D2XX_OPEN_FAILURE_H

#include "d2xx/ftd2xx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// The step of opening a device that failed.
enum {
    TARNFLASH_OPEN_STEP_NONE = 0,    // nothing is known to have failed
    TARNFLASH_OPEN_STEP_OPEN = 1,    // opening the device node (libusb_open)
    TARNFLASH_OPEN_STEP_DETACH = 2,  // taking the kernel's driver off the interface
    TARNFLASH_OPEN_STEP_CLAIM = 3,   // claiming the interface
    TARNFLASH_OPEN_STEP_OTHER = 4    // a later step of libftdi's own set-up
};

typedef struct TarnflashOpenFailure {
    FT_DWORD locId;   // the device's node, as the device information list gives it
    int32_t step;     // TARNFLASH_OPEN_STEP_*
    int32_t libusb;   // the LIBUSB_ERROR_* code of that step; 0 when unknown
} TarnflashOpenFailure;

#define TARNFLASH_OPEN_FAILURE_ENTRY "tarnflash_open_failure"

// What is known about why the node at locId could not be opened: the last failed open of it on
// the calling thread, else what listing found when it tried to read the device's strings. A locId
// of 0 asks for the last failed open on this thread, of whichever device.
// \retval 1  *failure filled in
// \retval 0  nothing known (the device opened, or was never tried); *failure untouched
typedef int(FT_API* PFN_tarnflash_open_failure)(FT_DWORD locId, TarnflashOpenFailure* failure);

#ifdef __cplusplus
}
#endif

#endif
