/*
 * Maps a device descriptor to an FT_DEVICE type, a channel count and a high-speed flag;
 * interfaceCount then prefers the channel count that the configuration descriptor gives.
 */
#include "chip_model.h"

namespace d2xx_libftdi {

ChipModel chipFromDescriptor(std::uint16_t bcdDevice, std::uint8_t iSerialNumber) {
    switch (bcdDevice) {
        case 0x0200:
            return {iSerialNumber == 0 ? FT_DEVICE_BM : FT_DEVICE_AM, 1, false};
        case 0x0400:
            return {FT_DEVICE_BM, 1, false};
        case 0x0500:
            return {FT_DEVICE_2232C, 2, false};
        case 0x0600:
            return {FT_DEVICE_232R, 1, false};
        case 0x0700:
            return {FT_DEVICE_2232H, 2, true};
        case 0x0800:
            return {FT_DEVICE_4232H, 4, true};
        case 0x0900:
            return {FT_DEVICE_232H, 1, true};
        case 0x1000:
            return {FT_DEVICE_X_SERIES, 1, false};
        default:
            return {FT_DEVICE_UNKNOWN, 1, false};
    }
}

unsigned interfaceCount(const ChipModel& chip, int configInterfaces) {
    // libftdi addresses at most four channels (A to D).
    if (configInterfaces >= 1 && configInterfaces <= 4) return static_cast<unsigned>(configInterfaces);
    // Reached with 0, which the enumeration passes for an unreadable descriptor, or with more than
    // 4: a 0x0800 chip then counts as 4 channels.
    return chip.interfaces;
}

}  // namespace d2xx_libftdi
