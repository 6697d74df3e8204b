// What Linux tells every user about a USB device in sysfs, read from a root folder given by the
// caller ("/sys" on a running system): the product and serial strings, which a user who may not
// open the device cannot ask the device for, and the driver bound to each interface.
#ifndef TARNFLASH_ACCESS_USB_SYSFS_H
#define TARNFLASH_ACCESS_USB_SYSFS_H

#include <optional>
#include <string>
#include <vector>

#include "d2xx/ftd2xx_api.h"

namespace boardaccess {

// Where an interface sits: bus, port path from the root hub, interface number (0 = A).
struct UsbPlace {
    unsigned bus = 0;
    std::vector<unsigned> ports;
    unsigned interface = 0;
};

// The place a D2XX LocId encodes (bus in bits 31-24, the port path a nibble a hop from bits 23-20
// down, the interface plus one in bits 3-0); none when it holds no port path (a device address
// stands there instead) or no interface.
std::optional<UsbPlace> placeOfLocation(FT_DWORD locId);

// "1-2.3": the device's folder name under bus/usb/devices.
std::string deviceFolderName(const UsbPlace& place);
// "USB bus 1, port 2.3"
std::string placeText(const UsbPlace& place);

struct SysfsUsbDevice {
    unsigned vendor = 0, product = 0;
    unsigned deviceNumber = 0;  // its /dev/bus/usb/<bus>/<number>; 0 when not told
    std::string productName;  // empty when sysfs has none
    std::string serial;
    std::string interfaceDriver;  // bound to the place's interface; empty when none
};

// The device at the place, as sysfs under root shows it; none when it has no such device.
std::optional<SysfsUsbDevice> readSysfsDevice(const std::string& root, const UsbPlace& place);

}  // namespace boardaccess

#endif
