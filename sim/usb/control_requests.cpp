/*
 * Decodes the setup fields of a control request and carries it out on a board. Standard requests
 * are answered from the bridge's facts, while vendor requests are matched to a channel, which is
 * advanced to the request's time before it is touched. Replies are cut to the length the host
 * asked for, and a request that is not recognised is answered with a stall. No state is kept here:
 * whatever a request changes lives in the channel.
 */
#include "control_requests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <libusb.h>

#include "bulk_in.h"
#include "descriptors.h"

namespace tarnsim::usb {
namespace {

// Request type bytes: 0x80 marks device to host and 0x40 a vendor request. All four address the
// device as a whole, so a request to an interface or an endpoint matches none of them and stalls.
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kStandardOut = 0x00;

enum Request : uint8_t {
    kReset = 0x00,
    kModemControl = 0x01,
    kFlowControl = 0x02,
    kBaudRate = 0x03,
    kLineSettings = 0x04,
    kPollModemStatus = 0x05,
    kEventChar = 0x06,
    kErrorChar = 0x07,
    kSetLatency = 0x09,
    kGetLatency = 0x0A,
    kSetBitMode = 0x0B,
    kReadPins = 0x0C,
    kReadEeprom = 0x90,
};

enum ResetValue : uint16_t { kResetSio = 0, kPurgeHostToChip = 1, kPurgeChipToHost = 2 };

constexpr uint8_t kModeMpsse = 0x02;

// Cuts a reply to what the host asked for: the 18-byte device descriptor read with length 8 gives
// its first 8 bytes and returns 8. The guard keeps memcpy from a null data pointer when length is
// 0.
int put(uint8_t* data, uint16_t length, const std::vector<uint8_t>& bytes) {
    const size_t n = std::min<size_t>(length, bytes.size());
    if (n > 0) std::memcpy(data, bytes.data(), n);
    return static_cast<int>(n);
}

int get_descriptor(Board& board, const ControlSetup& setup, uint8_t* data) {
    const BridgeFacts facts = facts_of(board.setup().bridge);
    // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
    // string 2.
    const uint8_t type = setup.value >> 8;
    const uint8_t index = setup.value & 0xFF;
    switch (type) {
    case LIBUSB_DT_DEVICE:
        return put(data, setup.length, device_descriptor_bytes(facts));
    case LIBUSB_DT_CONFIG:
        return index == 0 ? put(data, setup.length, config_descriptor_bytes(facts)) : LIBUSB_ERROR_PIPE;
    case LIBUSB_DT_STRING: {
        const char* texts[] = {"", "FTDI", board.setup().product.c_str(), board.setup().serial.c_str()};
        // Must come before texts is indexed, which has entries for 0 to kSerialString only. Entry
        // 0 just fills the slot, as index 0 gives the language list.
        if (index > kSerialString) return LIBUSB_ERROR_PIPE;
        return put(data, setup.length, string_descriptor_bytes(index, texts[index]));
    }
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int vendor_out(Board& board, Channel& channel, const ControlSetup& setup, Ps t) {
    switch (setup.request) {
    case kReset:
        if (setup.value == kResetSio)
            channel.reset(t);
        else if (setup.value == kPurgeHostToChip)
            channel.purge(false, true);
        else if (setup.value == kPurgeChipToHost)
            channel.purge(true, false);
        else
            return LIBUSB_ERROR_PIPE;
        return 0;
    case kBaudRate:
        // The FT232R is the one full-speed chip here and codes its divisor differently from the
        // others.
        channel.set_baud(baud_from_divisor(setup.value, setup.index, board.setup().bridge != TSIM_FT232R));
        return 0;
    case kSetLatency:
        channel.set_latency_ms(setup.value & 0xFF);
        return 0;
    case kSetBitMode: {
        // The high byte of wValue is the mode and the low byte the pin mask: 0x020B asks for MPSSE
        // with mask 0x0B. A channel without an MPSSE stalls and keeps the mode it had.
        const uint8_t mode = setup.value >> 8;
        if (mode == kModeMpsse && !channel.has_mpsse()) return LIBUSB_ERROR_PIPE;
        channel.set_bit_mode(setup.value & 0xFF, mode, t);
        return 0;
    }
    case kModemControl:
    case kFlowControl:
    case kLineSettings:
    case kEventChar:
    case kErrorChar:
        return 0;  // serial line settings: nothing on the board depends on them
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int vendor_in(Board& board, Channel& channel, size_t index, const ControlSetup& setup, uint8_t* data, Ps t) {
    switch (setup.request) {
    case kPollModemStatus:
        return put(data, setup.length, {kModemStatus, kLineStatus});
    case kGetLatency:
        return put(data, setup.length, {static_cast<uint8_t>(channel.latency_ms())});
    case kReadPins:
        // The pins belong to the board's port, not to the channel, which is why index is passed
        // along as well.
        return put(data, setup.length, {board.port(index).read_low(t)});
    case kReadEeprom:
        return put(data, setup.length, {0xFF, 0xFF});  // a blank EEPROM word
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

}  // namespace

// On a two-channel chip 0 and 1 give channel 0, 2 gives channel 1, and 3 gives -1.
int channel_of_request(uint16_t index, size_t channels) {
    const unsigned which = index & 0xFF;
    const unsigned channel = which == 0 ? 0 : which - 1;
    return channel < channels ? static_cast<int>(channel) : -1;
}

uint32_t baud_from_divisor(uint16_t value, uint16_t index, bool high_speed_chip) {
    // Divisor: 14 integer bits and three fraction bits in eighths, coded 0, 1/2, 1/4, 1/8, 3/8,
    // 5/8, 3/4, 7/8; 0 and 1 are the special rates clock and clock/1.5.
    static const unsigned eighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    // The top two bits of value are the low bits of the code. The third is bit 8 of index on a
    // high-speed chip, whose low byte names the channel, and bit 0 of index on a full-speed one.
    const unsigned fraction_code = (value >> 14) | (high_speed_chip ? (index >> 6) & 0x4 : (index & 1) << 2);
    const bool twelve_mhz = high_speed_chip && (index & 0x200) != 0;
    const uint64_t clock = twelve_mhz ? 12000000 : 3000000;
    const unsigned integer = value & 0x3FFF;
    // Both special rates must be taken before the division: 0 would divide by zero, and 1 would
    // give the full clock instead of two thirds of it.
    if (integer == 0 && fraction_code == 0) return static_cast<uint32_t>(clock);
    if (integer == 1 && fraction_code == 0) return static_cast<uint32_t>(clock * 2 / 3);
    // Counting in eighths keeps the sum in integers. Value 0x4138 at 3 MHz is 312 and a half, or
    // 2500 eighths, and 24000000 / 2500 gives 9600 baud.
    const uint64_t divisor_eighths = uint64_t{integer} * 8 + eighths[fraction_code & 7];
    return static_cast<uint32_t>(clock * 8 / divisor_eighths);
}

int control_request(Board& board, const ControlSetup& setup, uint8_t* data, Ps t) {
    // Standard requests are settled before the channel lookup, because their index is not a
    // channel: a string read in language 0x0409 would otherwise name channel 9 and stall.
    if (setup.request_type == kStandardIn && setup.request == LIBUSB_REQUEST_GET_DESCRIPTOR)
        return get_descriptor(board, setup, data);
    if (setup.request_type == kStandardOut && setup.request == LIBUSB_REQUEST_SET_CONFIGURATION) return 0;
    if (setup.request_type != kVendorOut && setup.request_type != kVendorIn) return LIBUSB_ERROR_PIPE;

    const int index = channel_of_request(setup.index, board.channel_count());
    if (index < 0) return LIBUSB_ERROR_PIPE;
    Channel& channel = board.channel(static_cast<size_t>(index));
    // Work due up to t comes first, so that the request acts on the channel as it stands at t.
    channel.advance(t);
    if (setup.request_type == kVendorOut) return vendor_out(board, channel, setup, t);
    return vendor_in(board, channel, static_cast<size_t>(index), setup, data, t);
}

}  // namespace tarnsim::usb
