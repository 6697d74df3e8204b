// The framing functions against bytes worked out by hand from FTDI's AN_108 (the length field of a
// clocking command) and the flash datasheets (three address bytes, most significant first).
#include <array>
#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "d2xx/command_bytes.h"
#include "d2xx/spi_framing.h"

using Three = std::array<std::uint8_t, 3>;

TEST(SpiFraming, ClockingHeaderCarriesTheCountLessOneLowByteFirst) {
    const struct {
        std::uint8_t opcode;
        std::size_t count;
        Three bytes;
    } cases[] = {
        {mpsse::clockBytesOutOnFallingEdge, 1, {0x11, 0x00, 0x00}},
        {mpsse::clockBytesOutOnFallingEdge, 4, {0x11, 0x03, 0x00}},
        {mpsse::clockBytesOutOnFallingEdge, 256, {0x11, 0xFF, 0x00}},
        {mpsse::clockBytesOutOnFallingEdge, 260, {0x11, 0x03, 0x01}},
        {mpsse::clockBytesInOnRisingEdge, 0x8000, {0x20, 0xFF, 0x7F}},
        {mpsse::clockBytesInOnRisingEdge, mpsse::maxClockedBytes, {0x20, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(mpsse::clockingHeader(c.opcode, c.count), c.bytes) << c.count;
}

TEST(SpiFraming, AddressIsTwentyFourBitsMostSignificantFirst) {
    const struct {
        std::uint32_t address;
        Three bytes;
    } cases[] = {
        {0x000000, {0x00, 0x00, 0x00}},
        {0x000100, {0x00, 0x01, 0x00}},
        {0x020000, {0x02, 0x00, 0x00}},
        {0xABCDEF, {0xAB, 0xCD, 0xEF}},
        {0xFFFFFF, {0xFF, 0xFF, 0xFF}},
        {0x1000000 + 0x123, {0x00, 0x01, 0x23}},  // beyond 16 MiB: the high bits are dropped
    };
    for (const auto& c : cases) EXPECT_EQ(spinor::addressBytes(c.address), c.bytes) << std::hex << c.address;
}
