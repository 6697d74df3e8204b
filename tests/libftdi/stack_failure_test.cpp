// Failures that a USB stack adds, in the middle of a programming run with writes in flight: each
// one ends the run with one error line, never hangs, and leaves the board closed; a board still
// attached is given back to the kernel and programs correctly on the next run.
#include <libusb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "usb_stack_fixture.h"

namespace {

struct Failure {
    const char* what;
    std::function<void(int board)> strike;
    bool boardStays;
};

const Failure failures[] = {
    {"board unplugged", [](int board) { tsim_unplug(board); }, false},
    {"chip stops answering: every transfer times out", [](int board) { tsim_usb_set_hung(board, 1); }, true},
    {"transfer submission refused",
     [](int) { tsim_fail_call("libusb_submit_transfer", 1, static_cast<uint32_t>(LIBUSB_ERROR_IO)); }, true},
    {"write submission refused",
     [](int) { tsim_fail_call("out_transfer", 1, static_cast<uint32_t>(LIBUSB_ERROR_IO)); }, true},
    {"a write times out in flight", [](int) { tsim_fail_call("out_transfer", 1, LIBUSB_TRANSFER_TIMED_OUT); }, true},
    {"a write fails in flight", [](int) { tsim_fail_call("out_transfer", 1, LIBUSB_TRANSFER_ERROR); }, true},
    {"a write ends short in flight", [](int) { tsim_short_count("out_transfer", 1, 1); }, true},
};

std::size_t errorLines(const std::vector<std::string>& log) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("Error :", 0) == 0; }));
}

}  // namespace

TEST_F(UsbStack, FailureInTheMiddleOfARunEndsItAndGivesTheBoardBack) {
    const Bytes image = randomBytes(128 * 1024, 4);
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.what);
        tsim_reset();
        const int board = addTarnBoard();
        engine.log.clear();
        bool struck = false;
        engine.onProgress = [&](unsigned done) {
            if (!struck && contains(engine.log, "Programming flash...") && done >= 32 * 1024) {
                struck = true;
                failure.strike(board);
            }
        };
        programFirstBoard(image);
        engine.onProgress = nullptr;
        ASSERT_TRUE(struck);
        ASSERT_FALSE(engine.log.empty());
        EXPECT_NE(engine.log.back(), kCompleted);
        EXPECT_EQ(errorLines(engine.log), 1u);
        EXPECT_FALSE(engine.isDeviceOpen());
        EXPECT_EQ(tsim_usb_open_handles(board), 0);
        if (!failure.boardStays) continue;

        expectBoardGivenBack(board);
        tsim_clear_faults();
        tsim_usb_set_hung(board, 0);
        engine.log.clear();
        programFirstBoard(image);
        ASSERT_FALSE(engine.log.empty());
        EXPECT_EQ(engine.log.back(), kCompleted);
        EXPECT_EQ(flashContents(board, 0, image.size()), image);
    }
}

TEST_F(UsbStack, ChipThatStopsAnsweringEndsTheWritesInFlightAndFailsTheHandle) {
    const int board = addTarnBoard();
    FT_DWORD count = 0;
    ASSERT_EQ(d2xx<PFN_FT_CreateDeviceInfoList>("FT_CreateDeviceInfoList")(&count), FT_OK);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(d2xx<PFN_FT_Open>("FT_Open")(0, &handle), FT_OK);
    ASSERT_EQ(d2xx<PFN_FT_SetTimeouts>("FT_SetTimeouts")(handle, 0, 5000), FT_OK);
    tsim_usb_set_hung(board, 1);

    // The write goes in flight and returns; the chip never takes it.
    unsigned char command[3] = {0x80, 0x00, 0x0B};
    FT_DWORD written = 0;
    const std::uint64_t start = simulatedMs();
    EXPECT_EQ(d2xx<PFN_FT_Write>("FT_Write")(handle, command, sizeof command, &written), FT_OK);
    EXPECT_EQ(written, 3u);
    FT_DWORD received = 9, inFlight = 0, events = 9;
    EXPECT_EQ(d2xx<PFN_FT_GetStatus>("FT_GetStatus")(handle, &received, &inFlight, &events), FT_OK);
    EXPECT_EQ(inFlight, 3u);

    // Polling the queue sleeps in the event waits until the transfers time out; then the handle
    // fails, and it is an error, not an empty queue to be polled for ever.
    FT_STATUS status = FT_OK;
    FT_DWORD queued = 0;
    for (int polls = 0; polls < 100000 && status == FT_OK; ++polls)
        status = d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued);
    const std::uint64_t waited = simulatedMs() - start;
    EXPECT_EQ(status, static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 5100u);
    EXPECT_EQ(d2xx<PFN_FT_Write>("FT_Write")(handle, command, sizeof command, &written),
              static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(written, 0u);
    unsigned char byte = 0;
    FT_DWORD got = 0;
    EXPECT_EQ(d2xx<PFN_FT_Read>("FT_Read")(handle, &byte, 1, &got), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(d2xx<PFN_FT_Close>("FT_Close")(handle), FT_OK);
    EXPECT_EQ(tsim_usb_open_handles(board), 0);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 0), 1);
}
