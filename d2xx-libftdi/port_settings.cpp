/*
 * Converts and checks port settings without touching a device or keeping state. The functions that
 * return bool write their output argument only on success, so a caller must test the result before
 * using the value.
 */
#include "port_settings.h"

#include <algorithm>

namespace d2xx_libftdi {
namespace {

constexpr FT_ULONG minTransferSize = 64;
constexpr FT_ULONG maxTransferSize = 65536;

bool transferSizeValid(FT_ULONG size) { return size >= minTransferSize && size <= maxTransferSize; }

FT_DWORD twoDecimalDigits(int value) {
    // Clamping keeps each part within one byte: 12 becomes 0x12, and 120 is held at 99, giving
    // 0x99.
    const int clamped = std::clamp(value, 0, 99);
    return static_cast<FT_DWORD>((clamped / 10) << 4 | (clamped % 10));
}

}  // namespace

bool readChunkFor(FT_ULONG inTransferSize, unsigned packetSize, unsigned& chunk) {
    if (!transferSizeValid(inTransferSize) || packetSize == 0) return false;
    const FT_ULONG limited = std::min<FT_ULONG>(inTransferSize, libftdiMaxReadChunk);
    // Integer division rounds down to whole packets: 1000 with 512-byte packets gives 512. A size
    // of 64 would round to 0 there, so the maximum raises it to one packet.
    chunk = std::max<unsigned>(packetSize, static_cast<unsigned>(limited / packetSize * packetSize));
    return true;
}

bool writeChunkFor(FT_ULONG outTransferSize, unsigned& chunk) {
    if (!transferSizeValid(outTransferSize)) return false;
    chunk = static_cast<unsigned>(outTransferSize);
    return true;
}

unsigned char latencyFor(unsigned char milliseconds) { return std::max<unsigned char>(milliseconds, 1); }

bool flowKindFor(unsigned short flowControl, FlowKind& kind) {
    switch (flowControl) {
        case FT_FLOW_NONE:
            kind = FlowKind::none;
            return true;
        case FT_FLOW_RTS_CTS:
            kind = FlowKind::rtsCts;
            return true;
        case FT_FLOW_DTR_DSR:
            kind = FlowKind::dtrDsr;
            return true;
        case FT_FLOW_XON_XOFF:
            kind = FlowKind::xonXoff;
            return true;
        default:
            return false;
    }
}

bool lineCharacteristicsValid(unsigned char wordLength, unsigned char stopBits, unsigned char parity) {
    return (wordLength == 7 || wordLength == 8) && (stopBits == 0 || stopBits == 2) && parity <= 4;
}

FT_ULONG modemStatusFor(unsigned short libftdiStatus) {
    // The low four bits of the modem byte are dropped; a status of 0x6011 comes out as 0x6010.
    const FT_ULONG modem = libftdiStatus & 0xF0;
    const FT_ULONG line = (libftdiStatus >> 8) & 0xFF;
    return line << 8 | modem;
}

FT_DWORD versionWord(int major, int minor, int micro) {
    return twoDecimalDigits(major) << 16 | twoDecimalDigits(minor) << 8 | twoDecimalDigits(micro);
}

}  // namespace d2xx_libftdi
