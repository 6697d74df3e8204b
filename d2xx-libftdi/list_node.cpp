/*
 * Turns the device records read from USB into list nodes. buildEntries sorts the records with
 * comesBefore, then fills one entry per interface, taking the numeric location from locationId and
 * the texts from interfaceDescription and interfaceSerial. Both text functions rely on
 * fitWithSuffix to decide what survives in a small field, and copyText moves the result into the
 * node's fixed array. No state is kept between calls.
 */
#include "list_node.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace d2xx_libftdi {
namespace {

char interfaceLetter(unsigned interface) { return static_cast<char>('A' + interface); }

// Keeps the head of text and the whole suffix within capacity - 1 bytes.
std::string fitWithSuffix(const std::string& text, const std::string& suffix, std::size_t capacity) {
    // One byte is set aside for the terminating zero, so capacity must be at least 1 or the
    // subtraction wraps. With a capacity of 16 and a one-letter suffix, 14 bytes of text remain.
    const std::size_t room = capacity - 1;
    if (suffix.size() >= room) return suffix.substr(0, room);
    return text.substr(0, room - suffix.size()) + suffix;
}

void copyText(char* destination, std::size_t capacity, const std::string& text) {
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    // Clears the whole tail, which both terminates the text and leaves no stale bytes in the node.
    std::memset(destination + length, 0, capacity - length);
}

}  // namespace

std::string interfaceDescription(const std::string& product, unsigned interface, unsigned count) {
    const std::string suffix = count > 1 ? std::string(" ") + interfaceLetter(interface) : "";
    return fitWithSuffix(product, suffix, descriptionCapacity);
}

std::string interfaceSerial(const std::string& serial, unsigned interface, unsigned count) {
    const std::string suffix = count > 1 ? std::string(1, interfaceLetter(interface)) : "";
    return fitWithSuffix(serial, suffix, serialCapacity);
}

FT_DWORD locationId(const UsbIdentity& usb, unsigned interface) {
    constexpr std::size_t maxHops = 5;
    const bool pathFits = !usb.ports.empty() && usb.ports.size() <= maxHops &&
                          std::all_of(usb.ports.begin(), usb.ports.end(),
                                      [](std::uint8_t port) { return port <= 0xF; });
    FT_DWORD where = 0;
    if (pathFits) {
        // Ports 2 then 3 give 0x20000 | 0x3000 = 0x23000; on bus 1, interface 0, the result is
        // 0x01230001.
        for (std::size_t hop = 0; hop < usb.ports.size(); ++hop)
            where |= static_cast<FT_DWORD>(usb.ports[hop]) << (4 * (maxHops - 1 - hop));
    } else {
        where = usb.address;
    }
    return static_cast<FT_DWORD>(usb.bus) << 24 | (where & 0xFFFFF) << 4 | ((interface + 1) & 0xF);
}

bool comesBefore(const UsbIdentity& a, const UsbIdentity& b) {
    // Vectors compare element by element, so a path sorts before any longer path that begins with
    // it.
    return std::tie(a.bus, a.ports, a.address) < std::tie(b.bus, b.ports, b.address);
}

std::vector<ListEntry> buildEntries(std::vector<DeviceRecord> devices) {
    std::stable_sort(devices.begin(), devices.end(),
                     [](const DeviceRecord& a, const DeviceRecord& b) { return comesBefore(a.usb, b.usb); });
    std::vector<ListEntry> entries;
    for (const DeviceRecord& device : devices) {
        for (unsigned interface = 0; interface < device.interfaces; ++interface) {
            ListEntry entry;
            entry.usb = device.usb;
            entry.interface = interface;
            entry.listingOpenError = device.openError;
            FT_DEVICE_LIST_INFO_NODE& node = entry.node;
            node.Flags = device.chip.highSpeedPart && device.highSpeedLink ? FT_FLAGS_HISPEED : 0;
            node.Type = device.chip.type;
            node.ID = static_cast<FT_ULONG>(device.usb.vid) << 16 | device.usb.pid;
            node.LocId = locationId(device.usb, interface);
            // An unread serial stays empty; passing it through interfaceSerial would yield a bare
            // "A" on a multi-interface chip.
            copyText(node.SerialNumber, serialCapacity,
                     device.serial.empty() ? "" : interfaceSerial(device.serial, interface, device.interfaces));
            copyText(node.Description, descriptionCapacity,
                     device.product.empty() ? ""
                                            : interfaceDescription(device.product, interface, device.interfaces));
            node.ftHandle = nullptr;
            entries.push_back(entry);
        }
    }
    return entries;
}

}  // namespace d2xx_libftdi
