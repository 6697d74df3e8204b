/*
 * Builds a bridge's USB descriptors from its row of facts, both as libusb structs and as the bytes
 * sent on the wire. The device and configuration bytes are written out from the structs, so each
 * value is set in one place and the two views agree. A configuration is one heap block with
 * pointers into itself, so it has to be released through the matching free function and not copied
 * out of its block. Strings are built from the text the caller passes.
 */
#include "descriptors.h"

#include <algorithm>
#include <new>

namespace tarnsim::usb {
namespace {

// Sizes the arrays of ConfigBlock. A bridge with more interfaces needs a larger value here, since
// the fill loop stops at this limit while bNumInterfaces follows the facts.
constexpr unsigned kMaxInterfaces = 4;
constexpr uint8_t kBulk = LIBUSB_TRANSFER_TYPE_BULK;
// Sizes on the wire, as bLength reports them. sizeof would not do, because libusb's structs also
// hold pointers and padding.
constexpr uint8_t kDeviceDescriptorSize = 18;
constexpr uint8_t kConfigDescriptorSize = 9;
constexpr uint8_t kInterfaceDescriptorSize = 9;
constexpr uint8_t kEndpointDescriptorSize = 7;
constexpr uint8_t kBusPowered = 0x80;
constexpr uint8_t kMaxPower90mA = 45;  // in 2 mA units
constexpr uint8_t kVendorSpecific = 0xFF;

// The whole configuration in one allocation; `config` comes first so the block can be found from
// the pointer handed out.
struct ConfigBlock {
    libusb_config_descriptor config;
    libusb_interface interfaces[kMaxInterfaces];
    libusb_interface_descriptor settings[kMaxInterfaces];
    // Two for each interface: interface i owns entries 2i and 2i + 1.
    libusb_endpoint_descriptor endpoints[2 * kMaxInterfaces];
};

// USB sends the low byte first: 0x0403 becomes 03 04.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

// The values follow the field order of BridgeFacts. A bridge without a case of its own gets the
// two-interface, high-speed row.
BridgeFacts facts_of(tsim_bridge bridge) {
    switch (bridge) {
    case TSIM_FT4232H:
        return {0x6011, 0x0800, 4, 512, LIBUSB_SPEED_HIGH};
    case TSIM_FT232R:
        return {0x6001, 0x0600, 1, 64, LIBUSB_SPEED_FULL};
    default:
        return {0x6010, 0x0700, 2, 512, LIBUSB_SPEED_HIGH};
    }
}

// Bit 7 marks the IN direction. Interface 1 gets 0x83 and 0x04, so no endpoint number is used
// twice on a chip.
uint8_t in_endpoint(unsigned interface) { return static_cast<uint8_t>(0x81 + 2 * interface); }
uint8_t out_endpoint(unsigned interface) { return static_cast<uint8_t>(0x02 + 2 * interface); }

// Looks only at interfaces the chip has: 0x85 gives 2 with four interfaces and -1 with two.
int interface_of_endpoint(unsigned char endpoint, unsigned interfaces) {
    for (unsigned i = 0; i < interfaces; ++i)
        if (endpoint == in_endpoint(i) || endpoint == out_endpoint(i)) return static_cast<int>(i);
    return -1;
}

libusb_device_descriptor device_descriptor(const BridgeFacts& facts) {
    // Zeroed first, so the subclass and protocol, which are not set below, read as 0.
    libusb_device_descriptor d{};
    d.bLength = kDeviceDescriptorSize;
    d.bDescriptorType = LIBUSB_DT_DEVICE;
    d.bcdUSB = 0x0200;
    // Class 0 leaves it to each interface to state its class.
    d.bDeviceClass = 0;
    d.bMaxPacketSize0 = 64;
    d.idVendor = kFtdiVendorId;
    d.idProduct = facts.product_id;
    d.bcdDevice = facts.bcd_device;
    d.iManufacturer = kManufacturerString;
    d.iProduct = kProductString;
    d.iSerialNumber = kSerialString;
    d.bNumConfigurations = 1;
    return d;
}

libusb_config_descriptor* new_config_descriptor(const BridgeFacts& facts) {
    // The braces zero the block, so fields not set below, such as iConfiguration and bInterval,
    // stay 0 and the extra pointers null. The nothrow form turns a lack of memory into a null
    // result, so no exception passes through the C API.
    ConfigBlock* block = new (std::nothrow) ConfigBlock{};
    if (block == nullptr) return nullptr;
    libusb_config_descriptor& c = block->config;
    c.bLength = kConfigDescriptorSize;
    c.bDescriptorType = LIBUSB_DT_CONFIG;
    // Covers the configuration with all its interfaces and endpoints: two interfaces give 9 + 2 *
    // (9 + 14) = 55 bytes.
    c.wTotalLength = static_cast<uint16_t>(
        kConfigDescriptorSize + facts.interfaces * (kInterfaceDescriptorSize + 2 * kEndpointDescriptorSize));
    c.bNumInterfaces = static_cast<uint8_t>(facts.interfaces);
    c.bConfigurationValue = kConfigurationValue;
    c.bmAttributes = kBusPowered;
    c.MaxPower = kMaxPower90mA;
    // From here on the block points into itself, so it must stay where it was allocated.
    c.interface = block->interfaces;
    for (unsigned i = 0; i < facts.interfaces && i < kMaxInterfaces; ++i) {
        libusb_interface_descriptor& s = block->settings[i];
        s.bLength = kInterfaceDescriptorSize;
        s.bDescriptorType = LIBUSB_DT_INTERFACE;
        s.bInterfaceNumber = static_cast<uint8_t>(i);
        s.bNumEndpoints = 2;
        s.bInterfaceClass = kVendorSpecific;
        s.bInterfaceSubClass = kVendorSpecific;
        s.bInterfaceProtocol = kVendorSpecific;
        s.iInterface = kProductString;
        s.endpoint = &block->endpoints[2 * i];
        // The IN endpoint comes first: libftdi reads the packet size from the first one.
        const uint8_t addresses[2] = {in_endpoint(i), out_endpoint(i)};
        for (unsigned e = 0; e < 2; ++e) {
            libusb_endpoint_descriptor& ep = block->endpoints[2 * i + e];
            ep.bLength = kEndpointDescriptorSize;
            ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
            ep.bEndpointAddress = addresses[e];
            ep.bmAttributes = kBulk;
            ep.wMaxPacketSize = facts.packet_size;
        }
        block->interfaces[i].altsetting = &s;
        block->interfaces[i].num_altsetting = 1;
    }
    return &block->config;
}

void free_config_descriptor(libusb_config_descriptor* config) {
    // The cast holds only because config is the first member, and only for a pointer that came
    // from new_config_descriptor.
    delete reinterpret_cast<ConfigBlock*>(config);
}

std::vector<uint8_t> device_descriptor_bytes(const BridgeFacts& facts) {
    const libusb_device_descriptor d = device_descriptor(facts);
    // Written field by field, so that the 16-bit values come out low byte first on any host. The
    // pieces add up to the 18 bytes that bLength promises.
    std::vector<uint8_t> out = {d.bLength, d.bDescriptorType};
    put16(out, d.bcdUSB);
    out.insert(out.end(), {d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0});
    put16(out, d.idVendor);
    put16(out, d.idProduct);
    put16(out, d.bcdDevice);
    out.insert(out.end(), {d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations});
    return out;
}

std::vector<uint8_t> config_descriptor_bytes(const BridgeFacts& facts) {
    libusb_config_descriptor* c = new_config_descriptor(facts);
    // Without memory the reply is empty, and the host sees a transfer of 0 bytes.
    if (c == nullptr) return {};
    std::vector<uint8_t> out = {c->bLength, c->bDescriptorType};
    put16(out, c->wTotalLength);
    out.insert(out.end(), {c->bNumInterfaces, c->bConfigurationValue, c->iConfiguration, c->bmAttributes, c->MaxPower});
    for (unsigned i = 0; i < c->bNumInterfaces; ++i) {
        // Each interface has a single setting, so entry 0 is the whole list.
        const libusb_interface_descriptor& s = c->interface[i].altsetting[0];
        out.insert(out.end(), {s.bLength, s.bDescriptorType, s.bInterfaceNumber, s.bAlternateSetting, s.bNumEndpoints,
                               s.bInterfaceClass, s.bInterfaceSubClass, s.bInterfaceProtocol, s.iInterface});
        for (unsigned e = 0; e < s.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = s.endpoint[e];
            // Seven bytes in all. The struct's two further fields, bRefresh and bSynchAddress,
            // belong to audio endpoints and are left out.
            out.insert(out.end(), {ep.bLength, ep.bDescriptorType, ep.bEndpointAddress, ep.bmAttributes});
            put16(out, ep.wMaxPacketSize);
            out.push_back(ep.bInterval);
        }
    }
    free_config_descriptor(c);
    return out;
}

std::vector<uint8_t> string_descriptor_bytes(uint8_t index, const std::string& text) {
    // text is not used for index 0. The four bytes are length, type and language id 0x0409, low
    // byte first.
    if (index == 0) return {4, LIBUSB_DT_STRING, 0x09, 0x04};
    // bLength is a single byte: 126 characters make 254, the largest even length that fits.
    const size_t chars = std::min<size_t>(text.size(), 126);
    std::vector<uint8_t> out = {static_cast<uint8_t>(2 + 2 * chars), LIBUSB_DT_STRING};
    // The cast to an unsigned byte stops sign extension: where char is signed, 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    for (size_t i = 0; i < chars; ++i) put16(out, static_cast<uint8_t>(text[i]));
    return out;
}

}  // namespace tarnsim::usb
