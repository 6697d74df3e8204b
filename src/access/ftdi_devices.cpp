/*
 * Lists the FTDI devices that sysfs shows and words each one as a line of text. ftdiDevices walks
 * the USB device folders, keeps those with FTDI's vendor id and fills a record from small text
 * files and driver links; whether the node may be opened is asked of the caller's mayOpen. A file
 * that cannot be read leaves its field empty or zero instead of ending the listing. describeDevice
 * works from the finished record alone.
 */
#include "access/ftdi_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace boardaccess {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, which number() then turns into 0.
std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Parsing stops at the first character that is no digit of the base, so "1-2.3" in base 10 gives
// 1.
unsigned number(const std::string& text, int base) {
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, base));
}

// A device folder is "<bus>-<ports>"; interface folders ("1-2:1.0") and root hubs ("usb1") are not.
bool isDeviceFolder(const std::string& name) {
    return name.find(':') == std::string::npos && name.find('-') != std::string::npos;
}

std::vector<InterfaceDriver> interfacesOf(const fs::path& folder, const std::string& name) {
    std::vector<InterfaceDriver> interfaces;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string child = entry.path().filename().string();
        // The colon keeps the device's own interfaces ("1-2:1.0") and passes over a device behind
        // it ("1-2.3").
        if (child.rfind(name + ":", 0) != 0) continue;
        // The last dot counts because the port path may hold dots too: "1-2.3:1.0" gives interface
        // 0.
        const std::string::size_type dot = child.rfind('.');
        if (dot == std::string::npos) continue;
        InterfaceDriver interface;
        interface.number = number(child.substr(dot + 1), 10);
        std::error_code linkError;
        // The link's target ends in the driver's name; an interface without a driver has no link.
        const fs::path target = fs::read_symlink(entry.path() / "driver", linkError);
        if (!linkError) interface.driver = target.filename().string();
        interfaces.push_back(interface);
    }
    std::sort(interfaces.begin(), interfaces.end(),
              [](const InterfaceDriver& a, const InterfaceDriver& b) { return a.number < b.number; });
    return interfaces;
}

std::string nodeOf(unsigned bus, unsigned deviceNumber) {
    char path[40];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, deviceNumber);
    return path;
}

}  // namespace

std::optional<std::vector<FtdiDevice>> ftdiDevices(const SystemView& view, const NodeAccess& mayOpen) {
    const fs::path devices = fs::path(view.sysfsRoot) / "bus" / "usb" / "devices";
    std::error_code error;
    // No folder at all is told apart from a folder without FTDI devices, which gives an empty
    // list.
    if (!fs::is_directory(devices, error)) return std::nullopt;
    std::vector<FtdiDevice> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(devices, error)) {
        const std::string name = entry.path().filename().string();
        if (!isDeviceFolder(name)) continue;
        const fs::path folder = entry.path();
        if (number(firstLine(folder / "idVendor"), 16) != ftdiVendor) continue;
        FtdiDevice device;
        device.folder = name;
        device.vendor = ftdiVendor;
        device.product = number(firstLine(folder / "idProduct"), 16);
        device.productName = firstLine(folder / "product");
        device.serial = firstLine(folder / "serial");
        device.bus = number(firstLine(folder / "busnum"), 10);
        // The folder name starts with the bus number, so it stands in when busnum cannot be read.
        if (device.bus == 0) device.bus = number(name, 10);
        device.deviceNumber = number(firstLine(folder / "devnum"), 10);
        device.interfaces = interfacesOf(folder, name);
        device.node = nodeOf(device.bus, device.deviceNumber);
        // Without a device number the node's path names no real device, so mayOpen is not asked.
        // An empty mayOpen counts as no access, since calling it would throw.
        device.mayOpen = device.deviceNumber != 0 && mayOpen && mayOpen(device.node);
        found.push_back(device);
    }
    // Directory order is unspecified; sorting as text makes it stable, with "1-10" before "1-2".
    std::sort(found.begin(), found.end(), [](const FtdiDevice& a, const FtdiDevice& b) { return a.folder < b.folder; });
    return found;
}

std::string describeDevice(const FtdiDevice& device) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", device.vendor, device.product);
    std::string text = ids;
    if (!device.productName.empty()) text += " " + device.productName;
    if (!device.serial.empty()) text += ", serial " + device.serial;
    const std::string::size_type dash = device.folder.find('-');
    text += ", USB bus " + std::to_string(device.bus) + ", port " + device.folder.substr(dash + 1);
    text += " (" + device.node + (device.mayOpen ? ", this user may open it" : ", this user may not open it") + ")";
    std::string drivers;
    // Interface 0 becomes A and 1 becomes B, as in "interface A ftdi_sio, B no driver".
    for (const InterfaceDriver& interface : device.interfaces)
        drivers += std::string(drivers.empty() ? "" : ", ") + static_cast<char>('A' + interface.number) + " " +
                   (interface.driver.empty() ? "no driver" : interface.driver);
    if (!drivers.empty()) text += ": interface " + drivers;
    return text;
}

}  // namespace boardaccess
