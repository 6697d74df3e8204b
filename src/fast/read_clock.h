// Whether reads hold at the SPI clock a run chose: poor wiring between the bridge and the flash
// (a long cable, a loose header) can turn the bits of a fast read while slow reads are right, and
// a run would then fail its verify for no reason the user can see. The check compares a few reads
// at the chosen clock with one at a slow clock and steps the clock down until they agree.
#ifndef TARNFLASH_FAST_READ_CLOCK_H
#define TARNFLASH_FAST_READ_CLOCK_H

#include <cstdint>
#include <string>
#include <vector>

namespace fastflash {

class FlashLink;

struct ReadClockCheck {
    std::uint32_t heldHz = 0;            // the fastest clock whose reads agreed; 0: none did
    bool stepped = false;                // heldHz is below the clock the check started at
    std::vector<std::uint32_t> triedHz;  // every clock tried, fastest first, heldHz last where one held
};

// The clocks stepped down to when reads at the chosen one disagree, fastest first.
constexpr std::uint32_t readClockSteps[] = {30000000, 15000000, 10000000, 6000000};
// The clock of the one read the others are compared with: well below the lowest step (or the
// clock the check starts at, where that is lower still).
constexpr std::uint32_t referenceReadHz = 1000000;
// The bytes compared, at the start of the flash.
constexpr std::uint32_t readClockProbeBytes = 64;

// Checks the link's reads from startHz down (startHz, then each step below it). The link is left
// at the clock that held, or at the last tried when none did. False only when the board failed,
// as the link told.
bool findReadClock(FlashLink& link, std::uint32_t startHz, ReadClockCheck& check);

// The line that says the clock was lowered ("Reads at 30 MHz disagree ...").
std::string steppedDownLine(const ReadClockCheck& check);
// The line that refuses a board on which no clock held.
std::string noClockHeldLine(const ReadClockCheck& check);

}  // namespace fastflash

#endif
