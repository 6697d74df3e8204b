// The MPSSE command processor: GPIO, clocking variants, bad commands, split commands, timing.
#include "sim_harness.h"

namespace tarnsim_test {
namespace {

using MpsseTest = BoardTest;

TEST_F(MpsseTest, UnknownOpcodeIsAnsweredWithFaAndTheOpcode) {
    EXPECT_EQ(transact(Mpsse().raw({0xAB, 0x87}), 2), (Bytes{0xFA, 0xAB}));
    // TMS clocking is not modelled and is refused the same way.
    EXPECT_EQ(transact(Mpsse().raw({0x4B, 0x87}), 2), (Bytes{0xFA, 0x4B}));
}

TEST_F(MpsseTest, BytesAreNotCommandsBeforeTheBitModeSelectsMpsse) {
    ASSERT_EQ(FT_SetBitMode(handle_, 0x00, FT_BITMODE_RESET), FT_OK);
    write_all({0xAB, 0x81, 0x87});
    ASSERT_EQ(FT_SetTimeouts(handle_, 50, 1000), FT_OK);
    EXPECT_TRUE(read_n(2).empty());
}

TEST_F(MpsseTest, CommandsSplitAcrossWritesAreBuffered) {
    for (uint8_t b : {0x80, 0x55, 0x0B}) write_all({b});  // set low byte, one byte per write
    write_all({0x81});
    EXPECT_EQ(transact(Mpsse().flush(), 1), Bytes{0xF5});

    // A page program whose opcode, length and data come in separate writes.
    write_all(Mpsse().gpio(0x0A, 0x8B).command({0x06}).bytes());
    const Bytes whole = Mpsse().cs(true).out({0x02, 0x00, 0x01, 0x00, 0x12, 0x34}).cs(false).bytes();
    for (size_t i = 0; i < whole.size(); ++i) write_all({whole[i]});
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(flash_array(0x100, 2), (Bytes{0x12, 0x34}));
}

struct GpioCase {
    const char* name;
    uint8_t opcode_set, value, direction, opcode_read, pins;
};

class GpioPins : public BoardTest, public ::testing::WithParamInterface<GpioCase> {};

// Outputs read back as driven, inputs as pulled up; DI follows the deselected flash (high).
TEST_P(GpioPins, ReadBackHonoursDirections) {
    const GpioCase& c = GetParam();
    EXPECT_EQ(transact(Mpsse().raw({c.opcode_set, c.value, c.direction, c.opcode_read, 0x87}), 1), Bytes{c.pins});
}

INSTANTIATE_TEST_SUITE_P(Mpsse, GpioPins,
                         ::testing::Values(GpioCase{"LowOutputsLow", 0x80, 0x00, 0x0B, 0x81, 0xF4},
                                           GpioCase{"LowAllInputs", 0x80, 0x00, 0x00, 0x81, 0xFF},
                                           GpioCase{"LowAllOutputs", 0x80, 0x5A, 0xFF, 0x81, 0x5A},
                                           GpioCase{"HighMixed", 0x82, 0x05, 0x0F, 0x83, 0xF5},
                                           GpioCase{"HighInputs", 0x82, 0x00, 0x00, 0x83, 0xFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpsseTest, ChipSelectAsInputLeavesTheFlashDeselected) {
    write_all(Mpsse().raw({0x80, 0x00, 0x03}).bytes());  // CS low in the value byte but an input
    EXPECT_EQ(transact(Mpsse().raw({0x11, 0x00, 0x00, 0x9F, 0x20, 0x02, 0x00, 0x87}), 3),
              (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST_F(MpsseTest, GpioHistoryRecordsPinChanges) {
    const size_t before = tsim_gpio_history_size(board_);
    set_gpio(0x8A);  // PROG_B up
    set_gpio(0x8A);  // no change
    set_gpio(0x82);  // CS down
    ASSERT_EQ(tsim_gpio_history_size(board_), before + 2);
    tsim_gpio_event e{};
    ASSERT_EQ(tsim_gpio_history_get(board_, before + 1, &e), 0);
    EXPECT_EQ(e.value, 0x82);
    EXPECT_EQ(e.direction, 0x8B);
    EXPECT_EQ(e.pins, 0xF6);  // SK 0, DO 1, DI 1, CS 0, inputs 4-6 high, PROG_B 1
}

struct LoopCase {
    const char* name;
    Bytes command;  // with loop-back on, each answers `expected`
    Bytes expected;
};

class LoopBack : public BoardTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopBack, DataOutComesBackIn) {
    Mpsse m;
    m.raw({0x84}).raw(GetParam().command).raw({0x85, 0x87});
    EXPECT_EQ(transact(m, GetParam().expected.size()), GetParam().expected);
}

// Byte commands with both edge pairings and both bit orders, and bit commands: the byte read
// holds the bits shifted in from the LSB side (MSB first) or from the MSB side (LSB first).
INSTANTIATE_TEST_SUITE_P(
    Mpsse, LoopBack,
    ::testing::Values(LoopCase{"OutFallingInRisingMsb", {0x31, 0x01, 0x00, 0xA5, 0x3C}, {0xA5, 0x3C}},
                      LoopCase{"OutRisingInFallingMsb", {0x34, 0x01, 0x00, 0xA5, 0x3C}, {0xA5, 0x3C}},
                      LoopCase{"OutFallingInRisingLsb", {0x39, 0x01, 0x00, 0xA5, 0x3C}, {0xA5, 0x3C}},
                      LoopCase{"OutRisingInFallingLsb", {0x3C, 0x01, 0x00, 0xA5, 0x3C}, {0xA5, 0x3C}},
                      LoopCase{"BitsMsbFirst", {0x33, 0x04, 0xA8}, {0x15}},
                      LoopCase{"BitsLsbFirst", {0x3B, 0x04, 0x15}, {0xA8}},
                      LoopCase{"BitsOutRisingMsb", {0x36, 0x07, 0xC3}, {0xC3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpsseTest, WithoutLoopBackDataInIsTheFlashLine) {
    // Deselected flash: DI is pulled up whatever goes out.
    EXPECT_EQ(transact(Mpsse().raw({0x31, 0x00, 0x00, 0x00, 0x87}), 1), Bytes{0xFF});
}

struct ClockCase {
    const char* name;
    Bytes setup;
    double sck_hz;
};

class ClockRate : public BoardTest, public ::testing::WithParamInterface<ClockCase> {};

// 6000 bytes clocked out take 48000 clock periods; the read that follows shows when they ended.
TEST_P(ClockRate, ClockingTakesTheBitTime) {
    const uint32_t n = 6000;
    ASSERT_EQ(FT_SetTimeouts(handle_, 20000, 20000), FT_OK);
    Mpsse m;
    m.raw(GetParam().setup).out(Bytes(n, 0x00)).raw({0x81, 0x87});
    const uint64_t start = tsim_time_ns();
    ASSERT_EQ(transact(m, 1).size(), 1u);
    const double elapsed = static_cast<double>(tsim_time_ns() - start);
    const double clocking = n * 8 / GetParam().sck_hz * 1e9;
    EXPECT_GE(elapsed, clocking);
    EXPECT_LE(elapsed, clocking + 500e3);  // plus the USB round trip
}

INSTANTIATE_TEST_SUITE_P(Mpsse, ClockRate,
                         ::testing::Values(ClockCase{"Default6MHz", {0x86, 0x00, 0x00}, 6e6},
                                           ClockCase{"NoDivideBy5", {0x8A, 0x86, 0x00, 0x00}, 30e6},
                                           ClockCase{"Divisor2", {0x8A, 0x86, 0x02, 0x00}, 10e6},
                                           ClockCase{"Divisor1000", {0x86, 0xE8, 0x03}, 12e6 / 2002},
                                           ClockCase{"ThreePhase", {0x8C, 0x86, 0x00, 0x00}, 4e6},
                                           ClockCase{"AdaptiveKeepsRate", {0x96, 0x86, 0x00, 0x00}, 6e6}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArrivalCase {
    const char* name;
    uint8_t latency_ms;
    uint32_t in_transfer;
    Bytes stream;
    uint32_t bytes;
    double earliest_ms, latest_ms;
};

class Arrival : public BoardTest, public ::testing::WithParamInterface<ArrivalCase> {};

// Bytes become visible to FT_GetQueueStatus when a packet leaves and its transfer completes.
TEST_P(Arrival, QueueShowsBytesWhenTheyArrive) {
    const ArrivalCase& c = GetParam();
    ASSERT_EQ(FT_SetLatencyTimer(handle_, c.latency_ms), FT_OK);
    ASSERT_EQ(FT_SetUSBParameters(handle_, c.in_transfer, 65535), FT_OK);
    write_all(c.stream);
    const uint64_t start = tsim_time_ns();
    FT_DWORD queued = 0;
    for (int i = 0; i < 1000000 && queued < c.bytes; ++i) ASSERT_EQ(FT_GetQueueStatus(handle_, &queued), FT_OK);
    ASSERT_EQ(queued, c.bytes);
    const double ms = static_cast<double>(tsim_time_ns() - start) / 1e6;
    EXPECT_GE(ms, c.earliest_ms);
    EXPECT_LE(ms, c.latest_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Mpsse, Arrival,
    ::testing::Values(ArrivalCase{"SendImmediate", 16, 65536, {0x81, 0x87}, 1, 0.0, 0.3},
                      ArrivalCase{"LatencyTimer16", 16, 65536, {0x81}, 1, 15.0, 17.0},
                      ArrivalCase{"LatencyTimer2", 2, 65536, {0x81}, 1, 1.0, 2.5},
                      ArrivalCase{"FullPacketSmallTransfer", 16, 512, {0x20, 0xFD, 0x01}, 510, 0.0, 1.0},
                      ArrivalCase{"FullPacketWaitsInLargeTransfer", 16, 65536, {0x20, 0xFD, 0x01}, 510, 15.0, 17.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnsim_test
