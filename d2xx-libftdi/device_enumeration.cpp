#include "device_enumeration.h"

#include <ftdi.h>
#include <libusb.h>

#include "open_failure.h"

namespace d2xx_libftdi {
namespace {

constexpr int maxPortDepth = 7;  // the USB limit on hub tiers

UsbIdentity identityOf(libusb_device* device, const libusb_device_descriptor& descriptor) {
    UsbIdentity usb;
    usb.bus = libusb_get_bus_number(device);
    usb.address = libusb_get_device_address(device);
    std::uint8_t ports[maxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, maxPortDepth);
    if (depth > 0) usb.ports.assign(ports, ports + depth);
    usb.vid = descriptor.idVendor;
    usb.pid = descriptor.idProduct;
    return usb;
}

int configuredInterfaces(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != 0 || config == nullptr) return 0;
    const int count = config->bNumInterfaces;
    libusb_free_config_descriptor(config);
    return count;
}

// A device without a serial number string makes the combined query fail on the serial number
// (libftdi's -9), so the product is then asked for alone. A device that cannot be opened (no
// permission) keeps empty strings.
void readStrings(ftdi_context* ftdi, libusb_device* device, DeviceRecord& record) {
    constexpr int serialFailed = -9;
    char product[128] = {};
    char serial[64] = {};
    const int result = ftdi_usb_get_strings(ftdi, device, nullptr, 0, product, sizeof product, serial, sizeof serial);
    if (result == 0) {
        record.product = product;
        record.serial = serial;
    } else if (result == serialFailed) {
        product[0] = '\0';
        if (ftdi_usb_get_strings(ftdi, device, nullptr, 0, product, sizeof product, nullptr, 0) == 0)
            record.product = product;
    } else {
        record.openError = deviceNodeOpenError(device);
    }
}

DeviceRecord recordOf(ftdi_context* ftdi, libusb_device* device, const libusb_device_descriptor& descriptor) {
    DeviceRecord record;
    record.usb = identityOf(device, descriptor);
    record.chip = chipFromDescriptor(descriptor.bcdDevice, descriptor.iSerialNumber);
    record.interfaces = interfaceCount(record.chip, configuredInterfaces(device));
    record.highSpeedLink = libusb_get_device_speed(device) >= LIBUSB_SPEED_HIGH;
    readStrings(ftdi, device, record);
    return record;
}

}  // namespace

FT_STATUS enumerateDevices(std::vector<DeviceRecord>& devices) {
    devices.clear();
    ftdi_context* ftdi = ftdi_new();
    if (ftdi == nullptr) return FT_OTHER_ERROR;
    ftdi_device_list* list = nullptr;
    // Vendor and product 0 ask libftdi for all of FTDI's standard product ids.
    const int found = ftdi_usb_find_all(ftdi, &list, 0, 0);
    if (found < 0) {
        ftdi_free(ftdi);
        return FT_OTHER_ERROR;
    }
    for (ftdi_device_list* item = list; item != nullptr; item = item->next) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(item->dev, &descriptor) != 0) continue;
        devices.push_back(recordOf(ftdi, item->dev, descriptor));
    }
    ftdi_list_free(&list);
    ftdi_free(ftdi);
    return FT_OK;
}

}  // namespace d2xx_libftdi
