// How a simulated bridge looks on USB: ids, interfaces, endpoints and the descriptors built from
// them, as FTDI's chips present themselves.
#ifndef TARNSIM_USB_DESCRIPTORS_H
#define TARNSIM_USB_DESCRIPTORS_H

#include <cstdint>
#include <string>
#include <vector>

#include <libusb.h>

#include "tarnsim.h"

namespace tarnsim::usb {

struct BridgeFacts {
    uint16_t product_id;
    uint16_t bcd_device;  // tells libftdi the chip type
    unsigned interfaces;
    uint16_t packet_size;  // bulk wMaxPacketSize: 512 at high speed, 64 at full speed
    int speed;             // LIBUSB_SPEED_*
};

constexpr uint16_t kFtdiVendorId = 0x0403;
constexpr uint8_t kManufacturerString = 1;
constexpr uint8_t kProductString = 2;
constexpr uint8_t kSerialString = 3;
constexpr uint8_t kConfigurationValue = 1;

BridgeFacts facts_of(tsim_bridge bridge);

// Interface n uses IN endpoint 0x81 + 2n and OUT endpoint 0x02 + 2n.
uint8_t in_endpoint(unsigned interface);
uint8_t out_endpoint(unsigned interface);
// The interface an endpoint belongs to, or -1.
int interface_of_endpoint(unsigned char endpoint, unsigned interfaces);

libusb_device_descriptor device_descriptor(const BridgeFacts& facts);
// Allocated as one block; free with free_config_descriptor.
libusb_config_descriptor* new_config_descriptor(const BridgeFacts& facts);
void free_config_descriptor(libusb_config_descriptor* config);

// Descriptors as the wire carries them, for GET_DESCRIPTOR control requests.
std::vector<uint8_t> device_descriptor_bytes(const BridgeFacts& facts);
std::vector<uint8_t> config_descriptor_bytes(const BridgeFacts& facts);
// String 0 is the language list (US English); others are UTF-16LE of the ASCII text.
std::vector<uint8_t> string_descriptor_bytes(uint8_t index, const std::string& text);

}  // namespace tarnsim::usb

#endif
