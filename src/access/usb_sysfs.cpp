/*
 * Turns a D2XX location id into a bus, port path and interface, and reads what sysfs holds about
 * the device there. placeOfLocation decodes the id, deviceFolderName makes the folder name from
 * the result, and readSysfsDevice reads that folder's files. An id without a usable place or a
 * folder without a vendor id gives none; other unreadable files only leave their fields empty or
 * zero.
 */
#include "access/usb_sysfs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace boardaccess {
namespace {

// The 20 bits between bus and interface hold five nibbles, one for each hop.
constexpr unsigned maxHops = 5;

// The file's first line, without its line end; empty when it cannot be read.
std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

unsigned hexValue(const std::string& text) { return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16)); }

std::string boundDriver(const std::filesystem::path& interfaceFolder) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(interfaceFolder / "driver", error);
    return error ? std::string() : target.filename().string();
}

}  // namespace

// For example 0x01230001 has bus 1, path 0x23000 and interface nibble 1, which gives ports 2 and 3
// and interface 0, the folder "1-2.3".
std::optional<UsbPlace> placeOfLocation(FT_DWORD locId) {
    UsbPlace place;
    place.bus = locId >> 24;
    const unsigned interfaceNibble = locId & 0xF;
    // Returning here also keeps the subtraction below from wrapping around.
    if (interfaceNibble == 0) return std::nullopt;
    place.interface = interfaceNibble - 1;
    const FT_DWORD path = (locId >> 4) & 0xFFFFF;
    bool ended = false;
    for (unsigned hop = 0; hop < maxHops; ++hop) {
        const unsigned port = (path >> (4 * (maxHops - 1 - hop))) & 0xF;
        if (port == 0) {
            // The loop goes on after the end of the path to catch a later port: 0x01000071 has
            // path 0x00007, whose 7 follows zeros, so it is rejected.
            ended = true;
            continue;
        }
        if (ended) return std::nullopt;  // a port after the end: an address, not a path
        place.ports.push_back(port);
    }
    if (place.ports.empty() || place.bus == 0) return std::nullopt;
    return place;
}

std::string deviceFolderName(const UsbPlace& place) {
    std::string name = std::to_string(place.bus) + "-";
    for (std::size_t i = 0; i < place.ports.size(); ++i) name += (i ? "." : "") + std::to_string(place.ports[i]);
    return name;
}

std::string placeText(const UsbPlace& place) {
    std::string text = "USB bus " + std::to_string(place.bus) + ", port ";
    for (std::size_t i = 0; i < place.ports.size(); ++i) text += (i ? "." : "") + std::to_string(place.ports[i]);
    return text;
}

std::optional<SysfsUsbDevice> readSysfsDevice(const std::string& root, const UsbPlace& place) {
    const std::string name = deviceFolderName(place);
    const std::filesystem::path folder = std::filesystem::path(root) / "bus" / "usb" / "devices" / name;
    const std::string vendor = firstLine(folder / "idVendor");
    // The vendor file serves as the test that the device is present.
    if (vendor.empty()) return std::nullopt;
    SysfsUsbDevice device;
    device.vendor = hexValue(vendor);
    device.product = hexValue(firstLine(folder / "idProduct"));
    device.productName = firstLine(folder / "product");
    device.serial = firstLine(folder / "serial");
    device.deviceNumber = static_cast<unsigned>(std::strtoul(firstLine(folder / "devnum").c_str(), nullptr, 10));
    // Interface folders carry the active configuration's number, as in "1-2.3:1.0"; 1 is used when
    // it cannot be read.
    const std::string configuration = firstLine(folder / "bConfigurationValue");
    const std::string interfaceFolder =
        name + ":" + (configuration.empty() ? std::string("1") : configuration) + "." + std::to_string(place.interface);
    device.interfaceDriver = boundDriver(folder / interfaceFolder);
    return device;
}

}  // namespace boardaccess
