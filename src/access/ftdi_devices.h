// Every FTDI device on the system's USB, as sysfs shows it to every user: vendor and product, the
// product and serial strings, where it sits, the driver bound to each interface and whether this
// user may open its device node. The folders are the caller's (a fixture tree in tests).
#ifndef TARNFLASH_ACCESS_FTDI_DEVICES_H
#define TARNFLASH_ACCESS_FTDI_DEVICES_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/open_diagnosis.h"

namespace boardaccess {

constexpr unsigned ftdiVendor = 0x0403;

struct InterfaceDriver {
    unsigned number = 0;  // 0 = A
    std::string driver;   // empty when none is bound
};

struct FtdiDevice {
    std::string folder;  // "1-2.3", its name under bus/usb/devices
    unsigned vendor = 0, product = 0;
    std::string productName, serial;
    unsigned bus = 0, deviceNumber = 0;
    std::vector<InterfaceDriver> interfaces;  // in interface order
    std::string node;                         // "/dev/bus/usb/001/007", as the system names it
    bool mayOpen = false;                     // this user may read and write the node
};

// Whether the user may open a device node (given as the system names it, "/dev/bus/usb/...").
using NodeAccess = std::function<bool(const std::string& node)>;

// The FTDI devices sysfs lists, in folder order; nullopt when the view has no USB devices folder
// at all (another system, or a container without USB).
std::optional<std::vector<FtdiDevice>> ftdiDevices(const SystemView& view, const NodeAccess& mayOpen);

// "0403:6010 Tarn Artix 7 FPGA Module, serial TA7000001, USB bus 1, port 2.3 (/dev/bus/usb/001/007):
// interface A ftdi_sio, B none"
std::string describeDevice(const FtdiDevice& device);

}  // namespace boardaccess

#endif
