// Control requests to a simulated bridge: FTDI's vendor requests (reset and purge, modem lines,
// flow control, baud rate, line settings, modem status, special characters, latency timer, bit
// mode, pin state, EEPROM) and the standard GET_DESCRIPTOR.
#ifndef TARNSIM_USB_CONTROL_REQUESTS_H
#define TARNSIM_USB_CONTROL_REQUESTS_H

#include <cstdint>

#include "board.h"
#include "sim_time.h"

namespace tarnsim::usb {

struct ControlSetup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

// Runs one request at time t. Returns the bytes moved in the data stage, or a negative
// LIBUSB_ERROR_* (a stall is LIBUSB_ERROR_PIPE).
int control_request(Board& board, const ControlSetup& setup, uint8_t* data, Ps t);

// The channel a vendor request names: wIndex's low byte is 1 for A, 2 for B ...; 0 also means A.
int channel_of_request(uint16_t index, size_t channels);

// The baud rate that an FTDI divisor (wValue, wIndex of the baud rate request) gives.
uint32_t baud_from_divisor(uint16_t value, uint16_t index, bool high_speed_chip);

}  // namespace tarnsim::usb

#endif
