/*
 * Turns a flash operation's typical time into a host sleep, then into the length of a status read
 * in microseconds and bytes.
 */
#include "busy_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace fastflash::busywait {
namespace {
constexpr std::uint64_t shortestSleepUs = 2000;
constexpr std::uint64_t shortestPollUs = 100;
constexpr std::uint64_t longestPollBytes = 65536;
}  // namespace

void realSleep(std::uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

std::uint32_t statusHz(std::uint32_t runHz) { return std::min(runHz, statusClockHz); }

std::uint64_t sleepBeforePollUs(std::uint64_t typicalUs) {
    return typicalUs < shortestSleepUs ? 0 : typicalUs / 8 * 7;
}

std::uint64_t pollUs(std::uint64_t typicalUs, std::uint32_t hz) {
    const std::uint64_t us = std::max(typicalUs / 32, shortestPollUs);
    // Two bytes are held back because statusBytes rounds up and adds one: at 3 MHz, 65534 bytes
    // take 174758 us, which it turns into exactly 65536.
    const std::uint64_t longestUs = clockingUs(longestPollBytes - 2, hz);
    return std::min(us, longestUs);
}

std::size_t statusBytes(std::uint64_t us, std::uint32_t hz) {
    const std::uint64_t bitsTimesMillion = us * std::max<std::uint32_t>(hz, 1);
    // 100 us at 1 MHz is 12.5 bytes: rounded up 13, plus one 14.
    return static_cast<std::size_t>((bitsTimesMillion + 8000000 - 1) / 8000000 + 1);
}

std::uint64_t clockingUs(std::uint64_t bytes, std::uint32_t hz) {
    // A clock of 0 counts as 1 Hz, which keeps the division defined.
    const std::uint64_t perSecond = std::max<std::uint32_t>(hz, 1);
    return (bytes * 8 * 1000000 + perSecond - 1) / perSecond;
}

}  // namespace fastflash::busywait
