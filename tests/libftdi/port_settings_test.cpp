// D2XX port settings as libftdi receives them, and the receive buffer's byte order.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "byte_queue.h"
#include "port_settings.h"

using namespace d2xx_libftdi;

TEST(PortSettings, InTransferSizeBecomesWholePacketsWithinLibftdisLimit) {
    struct Case {
        FT_ULONG requested;
        unsigned packet;
        bool accepted;
        unsigned chunk;
    };
    // Sizes from 64 to 65536 are accepted, then rounded down to whole packets: 1000 with 64-byte
    // packets gives 15 packets, 960. A size below one packet is raised to one (100 becomes 512),
    // and 16384 is the ceiling.
    const Case cases[] = {
        {65536, 512, true, 16384},  // the tool's setting on a high-speed chip
        {4096, 512, true, 4096},  {1000, 512, true, 512}, {100, 512, true, 512},
        {1000, 64, true, 960},    {64, 64, true, 64},     {63, 64, false, 0},
        {65537, 512, false, 0},   {0, 512, false, 0},
    };
    for (const Case& c : cases) {
        unsigned chunk = 0;
        EXPECT_EQ(readChunkFor(c.requested, c.packet, chunk), c.accepted) << c.requested;
        // The chunk is compared only on success; a refused request promises nothing about it.
        if (c.accepted) {
            EXPECT_EQ(chunk, c.chunk) << c.requested;
        }
    }
}

// Unlike the IN size, 65535 passes without rounding to packets.
TEST(PortSettings, OutTransferSizeIsTakenAsGivenWithinRange) {
    unsigned chunk = 0;
    ASSERT_TRUE(writeChunkFor(65535, chunk));
    EXPECT_EQ(chunk, 65535u);
    EXPECT_FALSE(writeChunkFor(10, chunk));
    EXPECT_FALSE(writeChunkFor(70000, chunk));
}

TEST(PortSettings, LatencyZeroBecomesTheShortestLibftdiAccepts) {
    EXPECT_EQ(latencyFor(0), 1);
    EXPECT_EQ(latencyFor(1), 1);
    EXPECT_EQ(latencyFor(16), 16);
    EXPECT_EQ(latencyFor(255), 255);
}

TEST(PortSettings, FlowControlModesAndLineCharacteristicsAreChecked) {
    FlowKind kind{};
    ASSERT_TRUE(flowKindFor(FT_FLOW_RTS_CTS, kind));
    EXPECT_EQ(kind, FlowKind::rtsCts);
    ASSERT_TRUE(flowKindFor(FT_FLOW_NONE, kind));
    EXPECT_EQ(kind, FlowKind::none);
    ASSERT_TRUE(flowKindFor(FT_FLOW_XON_XOFF, kind));
    EXPECT_EQ(kind, FlowKind::xonXoff);
    // Modes are exclusive, so two flags combined are refused.
    EXPECT_FALSE(flowKindFor(FT_FLOW_RTS_CTS | FT_FLOW_DTR_DSR, kind));

    // Arguments are data bits, stop bits and parity in D2XX codes: 7 or 8 bits, stop code 0 or 2,
    // parity 0 to 4. Stop code 1 is refused.
    EXPECT_TRUE(lineCharacteristicsValid(8, 0, 0));
    EXPECT_TRUE(lineCharacteristicsValid(7, 2, 4));
    EXPECT_FALSE(lineCharacteristicsValid(6, 0, 0));
    EXPECT_FALSE(lineCharacteristicsValid(8, 1, 0));
    EXPECT_FALSE(lineCharacteristicsValid(8, 0, 5));
}

TEST(PortSettings, ModemStatusAndVersionsInD2xxLayout) {
    // libftdi: modem byte low (with its fixed low nibble), line status high.
    EXPECT_EQ(modemStatusFor(0x6031), 0x6030u);
    EXPECT_EQ(modemStatusFor(0x0001), 0u);
    EXPECT_EQ(versionWord(1, 5, 0), 0x00010500u);
    // Each part is stored as two decimal digits, so 15 becomes 0x15 and not 0x0F.
    EXPECT_EQ(versionWord(3, 1, 15), 0x00030115u);
}

TEST(ByteQueue, KeepsArrivalOrderAcrossPartialTakesAndReservations) {
    ByteQueue queue;
    std::vector<std::uint8_t> source(3000);
    // Values wrap at 256, so the pattern repeats; the odd-sized takes would still expose a shifted
    // or lost byte.
    std::iota(source.begin(), source.end(), 0);
    queue.append(source.data(), 1000);
    std::vector<std::uint8_t> out(3000);
    ASSERT_EQ(queue.take(out.data(), 700), 700u);  // most of it taken: the next append compacts

    // 300 bytes remain unread at this point. The returned place is filled directly, and only
    // commit makes those bytes part of the queue: 300 + 2000 = 2300.
    std::uint8_t* place = queue.reserve(2500);
    std::copy(source.begin() + 1000, source.end(), place);
    queue.commit(2000);  // only part of the reservation was filled
    EXPECT_EQ(queue.size(), 2300u);

    // The request exceeds both the queue and the 2300 bytes of room left in out, so take must stop
    // at what it holds.
    ASSERT_EQ(queue.take(out.data() + 700, 5000), 2300u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source.begin()));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.take(out.data(), 1), 0u);
}
