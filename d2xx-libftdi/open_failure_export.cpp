// The library's one entry point beside the D2XX ones: why a device could not be opened, in
// libusb's terms (d2xx/open_failure.h). No exception crosses it.
#include "d2xx/open_failure.h"

#include "registry.h"

extern "C" __attribute__((visibility("default"))) int FT_API tarnflash_open_failure(FT_DWORD locId,
                                                                                    TarnflashOpenFailure* failure) {
    if (failure == nullptr) return 0;
    try {
        TarnflashOpenFailure found{};
        if (!d2xx_libftdi::registry().openFailure(locId, found)) return 0;
        *failure = found;
        return 1;
    } catch (...) {
        return 0;
    }
}
