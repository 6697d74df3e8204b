// One case per kind of injected fault.
#include "sim_harness.h"

namespace tarnsim_test {
namespace {

using FaultTest = BoardTest;

// Injects one kind of fault at a time and checks what the caller sees and what is left behind.
// Failed and short calls are picked by function name and call number and strike once, while stuck
// states last until tsim_clear_faults. The fixture supplies an open board through handle_ and
// board_.
TEST_F(FaultTest, NthCallFailsWithTheStatusAndMovesNothing) {
    ASSERT_EQ(tsim_fail_call("FT_Write", 2, FT_IO_ERROR), 0);
    uint8_t cmd[] = {0x81, 0x87};
    FT_DWORD n = 99;
    EXPECT_EQ(FT_Write(handle_, cmd, 2, &n), FT_OK);
    EXPECT_EQ(FT_Write(handle_, cmd, 2, &n), FT_IO_ERROR);
    // n still held 2 from the first write, so the failed call has to set it to 0.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FT_Write(handle_, cmd, 2, &n), FT_OK);
    EXPECT_EQ(read_n(3).size(), 2u) << "the failed write reached nothing";

    ASSERT_EQ(tsim_fail_call("FT_Open", 1, FT_DEVICE_NOT_OPENED), 0);
    FT_HANDLE other = nullptr;
    EXPECT_EQ(FT_Open(1, &other), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(tsim_fail_call(nullptr, 1, FT_IO_ERROR), -1);
    // Call numbers start at 1, so 0 is refused.
    EXPECT_EQ(tsim_fail_call("FT_Read", 0, FT_IO_ERROR), -1);
}

TEST_F(FaultTest, ShortWriteAndReadMoveOnlyTheCount) {
    ASSERT_EQ(tsim_short_count("FT_Write", 1, 2), 0);
    uint8_t cmd[] = {0x81, 0x87, 0x81, 0x87};
    FT_DWORD n = 0;
    EXPECT_EQ(FT_Write(handle_, cmd, 4, &n), FT_OK);
    EXPECT_EQ(n, 2u);
    // One of the two pin reads got through, so the second byte never comes; 20 ms keeps that wait
    // short.
    ASSERT_EQ(FT_SetTimeouts(handle_, 20, 1000), FT_OK);
    EXPECT_EQ(read_n(2).size(), 1u);

    write_all({0x81, 0x81, 0x81, 0x87});
    ASSERT_EQ(tsim_short_count("FT_Read", 1, 1), 0);
    EXPECT_EQ(read_n(3).size(), 1u);
    EXPECT_EQ(read_n(3).size(), 2u) << "the rest stayed queued";
    // FT_Open moves no bytes and so cannot be cut short.
    EXPECT_EQ(tsim_short_count("FT_Open", 1, 1), -1);
}

TEST_F(FaultTest, BoardUnpluggedAfterNCalls) {
    ASSERT_EQ(tsim_unplug_after(board_, 2), 0);
    FT_DWORD n = 0;
    EXPECT_EQ(FT_GetQueueStatus(handle_, &n), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(handle_, &n), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(handle_, &n), FT_IO_ERROR);
    EXPECT_EQ(tsim_board_count(), 0);
}

TEST_F(FaultTest, StuckBusyFlashNeverFinishesUntilCleared) {
    ASSERT_EQ(tsim_set_flash_stuck_busy(board_, 1), 0);
    write_enable();
    spi(address_bytes(0xD8, 0));
    idle_ms(10000);
    EXPECT_EQ(status() & 1, 1);
    tsim_clear_faults();
    EXPECT_EQ(status() & 1, 0);
}

TEST_F(FaultTest, DataInStuckHighReadsOnes) {
    ASSERT_EQ(tsim_set_data_in_stuck_high(board_, 1), 0);
    EXPECT_EQ(spi({0x9F}, 3), (Bytes{0xFF, 0xFF, 0xFF}));
    tsim_clear_faults();
    EXPECT_EQ(spi({0x9F}, 3), (Bytes{0xEF, 0x40, 0x18}));
}

TEST_F(FaultTest, BitErrorOnReadBackOnly) {
    ASSERT_EQ(tsim_flash_write(board_, 0x10, "\x55\x66", 2), 0);
    ASSERT_EQ(tsim_set_read_bit_error(board_, 0x11, 0x81), 0);
    // The mask flips bits on the way out: 0x66 ^ 0x81 = 0xE7.
    EXPECT_EQ(read_flash(0x10, 2), (Bytes{0x55, 0xE7}));
    EXPECT_EQ(flash_array(0x10, 2), (Bytes{0x55, 0x66}));
    EXPECT_EQ(tsim_set_read_bit_error(board_, 16u << 20, 1), -1);
}

}  // namespace
}  // namespace tarnsim_test
