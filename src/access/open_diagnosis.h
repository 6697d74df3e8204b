// Why a board that is there cannot be opened, and what to do, in one line: from the D2XX
// library's answer in libusb's terms (when the library can give it), what sysfs tells about the
// device, and whether the udev rule is installed. The same line on every path that meets such a
// board: the listing, opening a board for a command, each board of a gang.
#ifndef TARNFLASH_ACCESS_OPEN_DIAGNOSIS_H
#define TARNFLASH_ACCESS_OPEN_DIAGNOSIS_H

#include <optional>
#include <string>

#include "d2xx/open_failure.h"

namespace boardaccess {

// Where the system is looked at: the running system's folders, or a fixture tree in tests.
struct SystemView {
    std::string sysfsRoot = "/sys";
    std::string filesRoot = "/";  // the udev rule folders are under it
};

// The udev rule's name, as packaging installs it.
constexpr const char* udevRuleName = "60-tarnflash.rules";

// The installed rule's path (as the system names it, under filesRoot), or empty when none of
// the folders udev reads holds it.
std::string installedUdevRule(const SystemView& view);

// libusb's name of an error code ("LIBUSB_ERROR_ACCESS"), or the number for one it lacks.
std::string libusbErrorName(int code);

struct DeviceSeen {
    FT_DWORD locId = 0;
    std::string serial;  // as the tool names boards (with the interface letter); empty when unknown
};

// The line for a board the library could not open; nullopt when the library cannot tell why (it
// lacks the entry point or knows nothing of the failure) or the device failed after it was reached.
std::optional<std::string> failedOpenLine(const DeviceSeen& device, PFN_tarnflash_open_failure entry,
                                          const SystemView& view);

// The line for a device listed without a name, which a Tarn board may be; nullopt when sysfs
// names it as another product. Without the entry point the line says that an FTDI device in use
// may be the board.
std::optional<std::string> unnamedDeviceLine(const DeviceSeen& device, PFN_tarnflash_open_failure entry,
                                             const SystemView& view);

}  // namespace boardaccess

#endif
