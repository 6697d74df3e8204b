// The low GPIO bytes that the board's wiring gives: SK on ADBUS0, DO on ADBUS1, DI on ADBUS2, the
// flash's chip select (active low) on ADBUS3 and PROG_B (1 asserts) on ADBUS7.
#include <cstdint>

#include <gtest/gtest.h>

#include "d2xx/board_wiring.h"

TEST(BoardWiring, LowGpioBytesFollowThePins) {
    const struct {
        const char* what;
        std::uint8_t value;
        std::uint8_t expected;
    } cases[] = {
        {"outputs: SK, DO, chip select, PROG_B", tarnboard::lowDirection, 0x8B},
        {"driven by the MPSSE engine: SK, DO", tarnboard::mpsseOutputBits, 0x03},
        {"data in", tarnboard::dataInBit, 0x04},
        {"not wired: ADBUS4..6", tarnboard::unusedBits, 0x70},
        {"idle, PROG_B asserted", tarnboard::idleLevels(true), 0x8A},
        {"idle, PROG_B released", tarnboard::idleLevels(false), 0x0A},
        {"selected, PROG_B asserted", tarnboard::selected(tarnboard::idleLevels(true)), 0x82},
        {"selected, PROG_B released", tarnboard::selected(tarnboard::idleLevels(false)), 0x02},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
}
