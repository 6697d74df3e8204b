// Enumeration of the FTDI devices on the bus, through a libftdi context of its own: reading a
// device's strings closes the context's handle, so no context that owns an open device may
// be used for it.
#ifndef TARNFLASH_D2XX_LIBFTDI_DEVICE_ENUMERATION_H
#define TARNFLASH_D2XX_LIBFTDI_DEVICE_ENUMERATION_H

#include <vector>

#include "d2xx/ftd2xx_api.h"
#include "list_node.h"

namespace d2xx_libftdi {

// Every device with FTDI's vendor id and one of its standard product ids (FT232R/FT245R,
// FT2232C/D/H, FT4232H, FT232H, FT-X). A device whose strings cannot be read (no permission)
// is still listed, with empty description and serial number and libusb's answer to opening it
// (the device node only: no interface is claimed and no kernel driver detached while listing).
// \retval FT_OTHER_ERROR  USB could not be initialised or its device list not read
FT_STATUS enumerateDevices(std::vector<DeviceRecord>& devices);

}  // namespace d2xx_libftdi

#endif
