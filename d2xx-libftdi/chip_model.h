// What the USB device descriptor tells about an FTDI bridge: its D2XX device type, how many
// interfaces (channels) it has and whether it is a high-speed part.
#ifndef TARNFLASH_D2XX_LIBFTDI_CHIP_MODEL_H
#define TARNFLASH_D2XX_LIBFTDI_CHIP_MODEL_H

#include <cstdint>

#include "d2xx/ftd2xx_api.h"

namespace d2xx_libftdi {

struct ChipModel {
    FT_DEVICE type = FT_DEVICE_UNKNOWN;
    unsigned interfaces = 1;
    bool highSpeedPart = false;  // FT2232H, FT4232H, FT232H: 512-byte bulk packets at high speed
};

// FTDI encodes the chip generation in bcdDevice. An early BM part reports 0x0200 without a
// serial number string, which is how it is told apart from an AM part.
ChipModel chipFromDescriptor(std::uint16_t bcdDevice, std::uint8_t iSerialNumber);

// The configuration descriptor is the better source for the number of interfaces; the chip
// model's count is used when the descriptor cannot be read.
unsigned interfaceCount(const ChipModel& chip, int configInterfaces);

}  // namespace d2xx_libftdi

#endif
