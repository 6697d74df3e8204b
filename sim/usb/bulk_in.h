// The bulk IN side of an FTDI channel as libusb sees it: every packet the chip sends leads with
// its two modem status bytes, a transfer ends with a short packet, and with nothing to send the
// chip answers with a status-only packet each time its latency timer runs out.
#ifndef TARNSIM_USB_BULK_IN_H
#define TARNSIM_USB_BULK_IN_H

#include <cstddef>
#include <cstdint>

namespace tarnsim::usb {

constexpr size_t kStatusBytes = 2;
// Modem status (CTS, DSR and the chip's fixed bit) and line status (transmitter empty) of an idle
// high-speed chip.
constexpr uint8_t kModemStatus = 0x32;
constexpr uint8_t kLineStatus = 0x60;

// Data bytes an IN transfer of `length` bytes can carry: whole packets of packet - 2 data bytes,
// and a last short packet in whatever room is left.
size_t in_payload_capacity(size_t length, size_t packet);
// Lays n data bytes out as packets behind status bytes; returns the transfer's length. `out`
// holds at least the length of an IN transfer whose capacity is n or more.
size_t pack_in_transfer(const uint8_t* data, size_t n, uint8_t* out, size_t packet);
// The status-only packet; returns its length.
size_t pack_status_packet(uint8_t* out);

}  // namespace tarnsim::usb

#endif
