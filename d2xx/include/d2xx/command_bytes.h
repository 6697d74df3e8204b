// The bytes that travel through the D2XX seam once a channel is in MPSSE mode: the MPSSE
// command processor's opcodes (FTDI application note AN_108) and the SPI NOR flash commands
// (JEDEC's common command set, as the flash datasheets publish it).
//
// The tool's engines and the simulator's batched client name every command byte from here (and
// frame them with spi_framing.h, on the pins of board_wiring.h). The simulator's MPSSE engine and
// flash model decode the numbers on their own, so that a wrong value here shows up as a failing
// test rather than as two halves that agree on a mistake.
#ifndef TARNFLASH_D2XX_COMMAND_BYTES_H
#define TARNFLASH_D2XX_COMMAND_BYTES_H

#include <cstdint>

namespace mpsse {

// Data shifting, most significant bit first; a byte count follows (mpsse::clockingHeader).
constexpr std::uint8_t clockBytesOutOnFallingEdge = 0x11;  // write only
constexpr std::uint8_t clockBytesInOnRisingEdge = 0x20;    // read only
constexpr std::uint8_t clockBytesOutFallingInRising = 0x31;  // write and read at once

// GPIO: set takes a value byte and a direction byte (1 = output); read answers one byte.
constexpr std::uint8_t setLowGpio = 0x80;   // ADBUS0..7
constexpr std::uint8_t readLowGpio = 0x81;
constexpr std::uint8_t setHighGpio = 0x82;  // ACBUS0..7
constexpr std::uint8_t readHighGpio = 0x83;

constexpr std::uint8_t loopbackOn = 0x84;
constexpr std::uint8_t loopbackOff = 0x85;
// TCK/SK divisor, low byte then high byte: SCK = base / ((1 + divisor) * 2).
constexpr std::uint8_t setClockDivisor = 0x86;
// Flushes what the engine has clocked in to the host without waiting for the latency timer.
constexpr std::uint8_t sendImmediate = 0x87;
// The base clock is 60 MHz with divide-by-5 off, 12 MHz with it on (the power-up state).
constexpr std::uint8_t divideBy5Off = 0x8A;
constexpr std::uint8_t divideBy5On = 0x8B;
constexpr std::uint8_t threePhaseClockingOn = 0x8C;
constexpr std::uint8_t threePhaseClockingOff = 0x8D;
constexpr std::uint8_t adaptiveClockingOn = 0x96;
constexpr std::uint8_t adaptiveClockingOff = 0x97;

// The engine answers an opcode it does not know with this byte followed by the opcode. Two
// opcodes that no FTDI engine knows, sent on purpose, synchronise the byte stream (FTDI AN_135).
constexpr std::uint8_t badCommandReply = 0xFA;
constexpr std::uint8_t syncProbeFirst = 0xAA;
constexpr std::uint8_t syncProbeSecond = 0xAB;

}  // namespace mpsse

namespace spinor {

constexpr std::uint8_t readJedecId = 0x9F;
constexpr std::uint8_t writeEnable = 0x06;
constexpr std::uint8_t writeDisable = 0x04;
constexpr std::uint8_t readStatus = 0x05;   // status register 1: bit 0 busy, bit 1 write enabled
constexpr std::uint8_t readStatus2 = 0x35;
constexpr std::uint8_t writeStatus = 0x01;
constexpr std::uint8_t readData = 0x03;     // three address bytes, no dummy byte
constexpr std::uint8_t fastRead = 0x0B;     // three address bytes, one dummy byte
constexpr std::uint8_t pageProgram = 0x02;
constexpr std::uint8_t sectorErase4K = 0x20;
constexpr std::uint8_t blockErase32K = 0x52;
constexpr std::uint8_t blockErase64K = 0xD8;
constexpr std::uint8_t chipErase = 0xC7;
constexpr std::uint8_t readSfdp = 0x5A;

// Status register 1.
constexpr std::uint8_t statusBusy = 0x01;
constexpr std::uint8_t statusWriteEnabled = 0x02;

}  // namespace spinor

#endif
