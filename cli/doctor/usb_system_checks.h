// What the system says about USB access, before any board is opened: the FTDI devices in sysfs
// (with their drivers and whether this user may open each), the udev rule, the user's groups.
// Where the system shows no USB in sysfs (another system, a container, boards that only a
// simulator presents) these checks do not apply and say so.
#ifndef TARNFLASH_CLI_DOCTOR_USB_SYSTEM_CHECKS_H
#define TARNFLASH_CLI_DOCTOR_USB_SYSTEM_CHECKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "access/ftdi_devices.h"
#include "doctor/check_report.h"

namespace doctor {

struct UsbSystem {
    boardaccess::SystemView view;      // the running system's folders, or a fixture tree
    boardaccess::NodeAccess mayOpen;   // whether this user may open a device node
    bool usesUdev = true;              // udev rules decide device access (Linux)
    std::vector<std::string> groups;   // the user's groups
};

// The three checks in order: usb_devices, udev_rule, groups. boardsListed: the Tarn boards the
// D2XX library lists, which tell a bus with no FTDI device from boards that sysfs cannot show.
std::vector<Check> usbSystemChecks(const UsbSystem& system, std::size_t boardsListed);

}  // namespace doctor

#endif
