// The device information list as D2XX presents it: one node per interface of every FTDI
// device, in a stable order, with the interface letter appended to description and serial.
// Pure functions over what enumeration read from USB; nothing here touches a device.
#ifndef TARNFLASH_D2XX_LIBFTDI_LIST_NODE_H
#define TARNFLASH_D2XX_LIBFTDI_LIST_NODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "chip_model.h"
#include "d2xx/ftd2xx_api.h"

namespace d2xx_libftdi {

// Where a device sits on the bus; enough to find it again in another libusb context.
struct UsbIdentity {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> ports;  // port path from the root hub; empty when unknown
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;

    bool sameDevice(const UsbIdentity& other) const {
        return bus == other.bus && address == other.address;
    }
};

// One USB device as enumeration found it.
struct DeviceRecord {
    UsbIdentity usb;
    ChipModel chip;
    unsigned interfaces = 1;
    std::string product;  // empty when the strings could not be read (no permission)
    std::string serial;
    bool highSpeedLink = false;  // attached at high speed
    int openError = 0;           // libusb's answer to opening the device node when its strings could not be read
};

// One node of the list and the interface it stands for.
struct ListEntry {
    FT_DEVICE_LIST_INFO_NODE node{};
    UsbIdentity usb;
    unsigned interface = 0;  // 0 = A
    int listingOpenError = 0;  // the device's openError
};

constexpr std::size_t descriptionCapacity = sizeof(FT_DEVICE_LIST_INFO_NODE::Description);
constexpr std::size_t serialCapacity = sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber);

// "Product A", "Product B" ... for a multi-interface chip, the product alone otherwise. The
// product is shortened, never the letter, so the text fits the node with its terminating zero.
std::string interfaceDescription(const std::string& product, unsigned interface, unsigned count);
// "SERIALA", "SERIALB" ... (no blank, as D2XX shows it), shortened likewise.
std::string interfaceSerial(const std::string& serial, unsigned interface, unsigned count);

// LocId: bus in bits 31-24, up to five port numbers of the path in bits 23-4 (the first port
// in the highest nibble), the interface number plus one in bits 3-0. When the path does not
// fit (a port above 15, more than five hops, unknown), bits 23-4 hold the device address.
FT_DWORD locationId(const UsbIdentity& usb, unsigned interface);

// Stable order of devices: by bus, then port path, then address.
bool comesBefore(const UsbIdentity& a, const UsbIdentity& b);

// Sorts the devices and expands each into its interfaces' nodes. Flags carry only the
// high-speed bit here; whether an interface is open is added when the list is handed out.
std::vector<ListEntry> buildEntries(std::vector<DeviceRecord> devices);

}  // namespace d2xx_libftdi

#endif
