// The foundation's proof: an image goes into the simulated flash purely through D2XX calls that
// carry batched MPSSE bytes, comes back the same way, and each phase takes the time the cost
// model says the hardware needs: the chip's typical program and erase times plus SPI clocking at
// the set clock, with a small allowance for USB round trips and command overhead.
#include <random>

#include "sim_harness.h"  // first: it asks for the D2XX prototypes

#include "batch_flash_client.h"

namespace tarnsim_test {
namespace {

struct Phases {
    double erase_ns, program_ns, read_ns;
};

class Throughput : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        tsim_reset();
        board_ = tsim_add_tarn_board("FAST01");
        tsim_trace_enable(0);
        ASSERT_EQ(tsim_board_chip(board_, &chip_), 0);
        ASSERT_EQ(FT_Open(0, &handle_), FT_OK);
    }
    void TearDown() override {
        FT_Close(handle_);
        tsim_trace_enable(1);
        tsim_reset();
    }
    int board_ = -1;
    tsim_chip chip_{};
    FT_HANDLE handle_ = nullptr;
};

TEST_P(Throughput, BatchedWriteAndReadBackReachTheModelsFloor) {
    const uint32_t length = 256 * 1024;
    Bytes image(length);
    std::mt19937 random(7);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    ASSERT_EQ(tsim_flash_fill(board_, 0x00), 0);  // a missing erase would show

    tarnsim::BatchFlashClient::Settings settings;
    settings.page_program_us = chip_.page_program_us;
    settings.block_erase_us = chip_.sector_erase_us;
    settings.full_speed = GetParam();
    tarnsim::BatchFlashClient client(handle_, settings);
    ASSERT_TRUE(client.open()) << client.error();

    Phases took{};
    Bytes back(length);
    uint64_t t = tsim_time_ns();
    ASSERT_TRUE(client.erase(length)) << client.error();
    took.erase_ns = static_cast<double>(tsim_time_ns() - t);
    t = tsim_time_ns();
    ASSERT_TRUE(client.program(image.data(), length)) << client.error();
    took.program_ns = static_cast<double>(tsim_time_ns() - t);
    t = tsim_time_ns();
    ASSERT_TRUE(client.read(back.data(), length)) << client.error();
    took.read_ns = static_cast<double>(tsim_time_ns() - t);
    ASSERT_TRUE(client.release());

    EXPECT_EQ(back, image);
    EXPECT_EQ(flash_array_of(board_, length), image);
    EXPECT_EQ(client.retries(), 0u);

    const double byte_ns = 8e9 / client.sck_hz();
    const double blocks = length / chip_.sector_size;
    const double pages = length / chip_.page_size;
    const Phases floor{blocks * chip_.sector_erase_us * 1e3,
                       pages * (chip_.page_program_us * 1e3 + (4 + chip_.page_size) * byte_ns),
                       (4 + length) * byte_ns};
    const double allowance_ns = 2e6;  // first and last USB round trips, GPIO commands
    EXPECT_GE(took.erase_ns, floor.erase_ns);
    EXPECT_LE(took.erase_ns, floor.erase_ns * 1.01 + allowance_ns);
    EXPECT_GE(took.program_ns, floor.program_ns);
    EXPECT_LE(took.program_ns, floor.program_ns * 1.03 + allowance_ns);
    EXPECT_GE(took.read_ns, floor.read_ns);
    EXPECT_LE(took.read_ns, floor.read_ns * 1.01 + allowance_ns);
    RecordProperty("erase_ns", std::to_string(took.erase_ns));
    RecordProperty("program_ns", std::to_string(took.program_ns));
    RecordProperty("read_ns", std::to_string(took.read_ns));
}

INSTANTIATE_TEST_SUITE_P(Sim, Throughput, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Sck30MHz" : "Sck6MHz"); });

}  // namespace
}  // namespace tarnsim_test
