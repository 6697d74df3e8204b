// Translations of D2XX port settings into what libftdi accepts. Pure calculations, kept apart
// so that each rule can be checked alone.
#ifndef TARNFLASH_D2XX_LIBFTDI_PORT_SETTINGS_H
#define TARNFLASH_D2XX_LIBFTDI_PORT_SETTINGS_H

#include <cstdint>

#include "d2xx/ftd2xx_api.h"

namespace d2xx_libftdi {

// libftdi's largest read chunk on Linux; a larger one is cut to this by libftdi itself.
constexpr unsigned libftdiMaxReadChunk = 16384;

// FT_SetUSBParameters' IN transfer size (64 to 65536 bytes) as libftdi's read chunk: whole
// bulk packets, so that each IN transfer ends on a packet boundary, at most libftdi's limit.
// False for a size outside the range.
bool readChunkFor(FT_ULONG inTransferSize, unsigned packetSize, unsigned& chunk);
// The OUT transfer size (64 to 65536 bytes) as libftdi's write chunk. False outside the range.
bool writeChunkFor(FT_ULONG outTransferSize, unsigned& chunk);

// libftdi accepts 1 to 255 ms; D2XX also takes 0, which becomes the shortest libftdi allows.
unsigned char latencyFor(unsigned char milliseconds);

enum class FlowKind { none, rtsCts, dtrDsr, xonXoff };
// False for a mode other than the four of D2XX.
bool flowKindFor(unsigned short flowControl, FlowKind& kind);

// D2XX word length, stop bits and parity, checked: 7 or 8 bits; FT_STOP_BITS_1 (0) or
// FT_STOP_BITS_2 (2); parity none, odd, even, mark or space (0 to 4). libftdi uses the same
// numbers, so the values pass through once checked.
bool lineCharacteristicsValid(unsigned char wordLength, unsigned char stopBits, unsigned char parity);

// libftdi's two status bytes (modem status low, line status high) as D2XX's modem status:
// CTS, DSR, RI and DCD in bits 4-7, the line status in bits 8-15.
FT_ULONG modemStatusFor(unsigned short libftdiStatus);

// D2XX writes versions as two decimal digits per part in hexadecimal: 1.5.0 is 0x00010500.
FT_DWORD versionWord(int major, int minor, int micro);

}  // namespace d2xx_libftdi

#endif
