// Simulated time. The whole simulator counts in picoseconds so that SPI bit times at any MPSSE
// clock (60 MHz / n) add up without drift over long transfers.
#ifndef TARNSIM_CORE_SIM_TIME_H
#define TARNSIM_CORE_SIM_TIME_H

#include <cstdint>
#include <limits>

namespace tarnsim {

using Ps = uint64_t;

constexpr Ps kPsPerNs = 1000;
constexpr Ps kPsPerUs = 1000 * kPsPerNs;
constexpr Ps kPsPerMs = 1000 * kPsPerUs;
constexpr Ps kPsPerS = 1000 * kPsPerMs;
constexpr Ps kNever = std::numeric_limits<Ps>::max();

constexpr Ps us(uint64_t n) { return n * kPsPerUs; }
constexpr Ps ms(uint64_t n) { return n * kPsPerMs; }

}  // namespace tarnsim

#endif
