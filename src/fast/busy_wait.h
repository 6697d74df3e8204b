// How the engine waits for a flash that erases, programs or writes a register, so that the wait
// costs the shared USB bus and the host little and still sees the end of busy promptly.
//
// - A wait whose typical time is long enough first sleeps on the host for most of that time: the
//   flash takes no command while busy, so nothing is lost, and no byte crosses the bus meanwhile.
// - Status reads of a wait are clocked at a low SPI clock: the same time on the flash takes a
//   thirtieth of the bytes at 30 MHz, so the bridge sends few packets, and the end of busy is
//   still seen within a byte (8 us at 1 MHz).
//
// 1 MHz is the clock at which the read clock check reads every chip of the table before a run
// (read_clock.h), so every chip the engine runs on has shown that it answers there. The
// datasheets reached for the table's chips give only their highest clocks; none of those read
// states a lowest one.
//
// Every size and timeout is computed from the clock in force for the bytes concerned.
#ifndef TARNFLASH_FAST_BUSY_WAIT_H
#define TARNFLASH_FAST_BUSY_WAIT_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fastflash::busywait {

// The clock of a wait's status reads, when the run's clock is not already lower.
constexpr std::uint32_t statusClockHz = 1000000;

// The host's sleep, in microseconds. A real sleep by default; tests and the benchmark give one
// that lets the simulated board's time pass.
using Sleep = std::function<void(std::uint64_t us)>;
void realSleep(std::uint64_t us);

// The clock for a wait's status reads at a run clocked at runHz.
std::uint32_t statusHz(std::uint32_t runHz);

// How long the host sleeps before it first polls a wait of this typical time: seven eighths of
// it, none below 2 ms (a host sleep may overrun by a good part of a millisecond).
std::uint64_t sleepBeforePollUs(std::uint64_t typicalUs);

// The length of one status read of a wait after the host's sleep: a thirty-second of the typical
// time, so that the end of busy is seen within about 3 % of it, at least 100 us and at most one
// 64 KiB clocking command.
std::uint64_t pollUs(std::uint64_t typicalUs, std::uint32_t hz);

// The status bytes that cover us at hz, rounded up, and one more, so that a read always ends
// after the time (a page's next command follows its status read: it must find the flash idle).
std::size_t statusBytes(std::uint64_t us, std::uint32_t hz);

// Microseconds to clock n bytes at hz, rounded up.
std::uint64_t clockingUs(std::uint64_t bytes, std::uint32_t hz);

}  // namespace fastflash::busywait

#endif
