#include "read_clock.h"

#include <algorithm>
#include <cstdio>

#include "flash_link.h"

namespace fastflash {
namespace {

using Window = std::vector<std::uint8_t>;

// The first bytes of the flash, read with the read command every later read of the run uses:
// ID and SFDP reads take other commands and timing, and a chip may take those faster than its
// plain read. A configuration flash holds the bitstream's start there (its bus-width and sync
// words), bytes that vary and so show bits sampled too late; a blank flash shows nothing, and its
// first programmed bytes are then checked by the verify.
bool readWindow(FlashLink& link, Window& out) {
    out.assign(readClockProbeBytes, 0);
    return link.read(0, out.data(), readClockProbeBytes, nullptr);
}

std::string mhz(std::uint32_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", hz / 1e6);
    return text;
}

// "30 MHz", "30 and 15 MHz", "30, 15, 10 and 6 MHz".
std::string clocksText(const std::vector<std::uint32_t>& clocks) {
    std::string text;
    for (std::size_t i = 0; i < clocks.size(); ++i) {
        if (i > 0) text += i + 1 == clocks.size() ? " and " : ", ";
        text += mhz(clocks[i]);
    }
    return text + " MHz";
}

// The clocks tried: where the check starts, then each step below it.
std::vector<std::uint32_t> candidates(std::uint32_t startHz) {
    std::vector<std::uint32_t> clocks{startHz};
    for (std::uint32_t step : readClockSteps)
        if (step < startHz) clocks.push_back(step);
    return clocks;
}

// Two reads at the link's clock, both equal to the reference: one read alone could hit a
// pattern that happens to survive, and noise seldom repeats.
bool readsAgree(FlashLink& link, const Window& reference, bool& agree) {
    Window first, second;
    if (!readWindow(link, first) || !readWindow(link, second)) return false;
    agree = first == reference && second == reference;
    return true;
}

}  // namespace

bool findReadClock(FlashLink& link, std::uint32_t startHz, ReadClockCheck& check) {
    check = ReadClockCheck();
    Window reference;
    if (!link.setSpiClock(std::min(referenceReadHz, startHz)) || !readWindow(link, reference)) return false;
    for (std::uint32_t hz : candidates(startHz)) {
        if (!link.setSpiClock(hz)) return false;
        check.triedHz.push_back(link.clockHz());
        bool agree = false;
        if (!readsAgree(link, reference, agree)) return false;
        if (agree) {
            check.heldHz = link.clockHz();
            break;
        }
    }
    check.stepped = check.heldHz != 0 && check.triedHz.size() > 1;
    return true;
}

std::string steppedDownLine(const ReadClockCheck& check) {
    const std::vector<std::uint32_t> failed(check.triedHz.begin(), check.triedHz.end() - 1);
    return "Reads at " + clocksText(failed) + " disagree with a slow read; reading at " + mhz(check.heldHz) +
           " MHz (the wiring to the flash may be too long or loose)";
}

std::string noClockHeldLine(const ReadClockCheck& check) {
    return "Reads disagree with a slow read at every clock tried (" + clocksText(check.triedHz) +
           "): the flash cannot be read reliably, check the wiring to it (nothing changed)";
}

}  // namespace fastflash
