// The cost model: what each piece of a transfer costs in simulated time.
//
// Every figure below is either a published figure (standard or datasheet, named) or an estimate of
// host-side software cost (marked "estimate"); the estimates are in the range that high-speed FTDI
// bridges show on a Linux host, and they matter only at the microsecond level.
//
// USB 2.0 high speed (the Universal Serial Bus Revision 2.0 document of usb.org):
//   kMicroframe          125 us     the high-speed frame is split into 8 microframes (sect. 8.4.3.1).
//   kBulkPacketBytes     512        maximum bulk packet size at high speed (sect. 5.8.3).
//   kBulkPacketsPerUframe 13        at most 13 bulk transactions of 512 bytes fit in one microframe
//                                   (sect. 5.8.4, table 5-10), so one packet takes 125/13 = 9.6 us
//                                   of bus time (53 MB/s).
//   Completion timing    a transfer's completion reaches the host driver at the end of the
//                                   microframe in which its last packet moved (EHCI interrupt
//                                   threshold of one microframe, EHCI 1.0 sect. 2.3.1 USBCMD).
//
// FT2232H bridge (FTDI FT2232H datasheet; AN_108 "Command Processor for MPSSE and MCU Host Bus
// Emulation Modes"; AN232B-04 "Data Throughput, Latency and Handshaking"):
//   kMpsseBaseClockHz    60 MHz     MPSSE master clock; divide-by-5 (on at reset) gives 12 MHz.
//                                   SCK = clock / ((1 + divisor) * 2) (AN_108 sect. 3.8).
//   kDeviceFifoBytes     4096       transmit and receive buffer of each channel (datasheet).
//   kModemStatusBytes    2          every bulk IN packet starts with two modem status bytes, so a
//                                   full packet carries 510 data bytes (AN232B-04).
//   kDefaultLatencyMs    16         latency timer at power-up; a short packet is sent when it runs
//                                   out, when the buffer fills a packet, or on send-immediate (0x87)
//                                   (AN232B-04 sect. 3).
//   kMpsseCommandCycles  1          master-clock cycles to take one command byte from the buffer
//                                   (estimate; AN_108 gives no figure, it is far below a bit time).
//   kUartBitsPerByte     10         start, 8 data, stop: bytes written outside MPSSE mode leave at
//                                   the baud rate (default 9600).
//
// Host side (estimates):
//   kD2xxCall            2 us       one D2XX call that does no USB I/O (queue status poll, settings
//                                   kept in the driver): locking and bookkeeping in user space.
//   kUrbSubmit           5 us       submitting a bulk transfer to the kernel.
//   kUrbComplete         10 us      interrupt, completion handler and wake-up after the microframe
//                                   in which the transfer ended.
//   kControlTransfer     250 us     one vendor control request (setup, optional data and status
//                                   stages, each completing at a microframe end): two microframes.
//   kOpenDevice          5 ms       opening a channel: file open, interface claim and the driver's
//                                   initial requests.
//   kCloseDevice         1 ms       releasing the interface and the file.
//   kEnumerateBus        500 us     reading the device list, plus kEnumeratePerInterface (50 us)
//                                   for each interface's descriptors.
//   kReadWaitCap         60 s       a read with no timeout on a channel that never produces the bytes
//                                   returns after this much simulated time with what came, so a
//                                   client never hangs.
#ifndef TARNSIM_CORE_COST_MODEL_H
#define TARNSIM_CORE_COST_MODEL_H

#include "sim_time.h"

namespace tarnsim::cost {

constexpr Ps kMicroframe = us(125);
constexpr uint32_t kBulkPacketBytes = 512;
constexpr uint32_t kBulkPacketsPerUframe = 13;
constexpr Ps kBulkPacket = kMicroframe / kBulkPacketsPerUframe;

constexpr uint64_t kMpsseBaseClockHz = 60000000;
constexpr uint32_t kDeviceFifoBytes = 4096;
constexpr uint32_t kModemStatusBytes = 2;
constexpr uint32_t kInPacketPayload = kBulkPacketBytes - kModemStatusBytes;
constexpr unsigned kDefaultLatencyMs = 16;
constexpr uint64_t kMpsseCommandCycles = 1;
constexpr uint32_t kUartBitsPerByte = 10;
constexpr uint32_t kDefaultBaud = 9600;
constexpr uint32_t kOutTransferBytes = 65536;  // one FT_Write is split into transfers of this size
constexpr uint32_t kDefaultInTransferBytes = 4096;

constexpr Ps kD2xxCall = us(2);
constexpr Ps kUrbSubmit = us(5);
constexpr Ps kUrbComplete = us(10);
constexpr Ps kControlTransfer = us(250);
constexpr Ps kOpenDevice = ms(5);
constexpr Ps kCloseDevice = ms(1);
constexpr Ps kEnumerateBus = us(500);
constexpr Ps kEnumeratePerInterface = us(50);
constexpr Ps kReadWaitCap = 60 * kPsPerS;

// Duration of `cycles` periods of the 60 MHz MPSSE master clock.
constexpr Ps master_cycles(uint64_t cycles) { return cycles * 50000 / 3; }
static_assert(kPsPerS / kMpsseBaseClockHz == 50000 / 3, "master_cycles assumes 60 MHz");

// End of the microframe that holds time t: when the host learns that a transfer finished.
constexpr Ps microframe_end(Ps t) { return (t / kMicroframe + 1) * kMicroframe; }

}  // namespace tarnsim::cost

#endif
