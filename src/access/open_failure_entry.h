// The D2XX library's optional entry point that tells why a device could not be opened
// (d2xx/open_failure.h), looked up apart from the 41 D2XX entry points.
#ifndef TARNFLASH_ACCESS_OPEN_FAILURE_ENTRY_H
#define TARNFLASH_ACCESS_OPEN_FAILURE_ENTRY_H

#include "d2xx/open_failure.h"

namespace boardaccess {

// The entry point of the driver library the adapter loads; null when the library cannot be
// loaded or lacks it (FTDI's own library does).
PFN_tarnflash_open_failure openFailureEntry();

}  // namespace boardaccess

#endif
