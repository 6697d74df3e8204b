// Our D2XX library's writes in flight, through the whole stack: what a failed write does to the
// calls after it, what waits for the writes and what takes them back, and the queue query that
// sleeps in the USB event wait without seeing data late.
#include <libusb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "usb_stack_fixture.h"

namespace {

constexpr unsigned char kOutEndpoint = 0x02;
constexpr unsigned char kInEndpoint = 0x81;
constexpr unsigned char kMpsseMask = 0x0B;

// The low GPIO byte with the engine's directions; each value sets the pins differently.
Bytes gpio(unsigned char value) { return {0x80, value, 0x8B}; }

bool gpioSet(int board, unsigned char value, std::size_t from) {
    for (const tsim_gpio_event& event : gpioHistory(board, from))
        if (event.value == value && event.direction == 0x8B) return true;
    return false;
}

std::size_t traceIndexOf(const std::function<bool(const SimCall&)>& matches, std::size_t from = 0) {
    const std::vector<SimCall> calls = traceCalls();
    for (std::size_t i = from; i < calls.size(); ++i)
        if (matches(calls[i])) return i;
    return SIZE_MAX;
}

class InFlight : public UsbStack {
protected:
    int board = -1;
    FT_HANDLE handle = nullptr;

    void SetUp() override {
        UsbStack::SetUp();
        board = addTarnBoard();
        ASSERT_EQ(engine.scanDevices(), 0u);
        ASSERT_EQ(engine.openSPI(0), FT_OK);
        handle = engine.deviceHandle();
    }
    void TearDown() override {
        engine.closeSPI();
        UsbStack::TearDown();
    }

    FT_STATUS write(Bytes bytes, FT_DWORD* written = nullptr) {
        FT_DWORD moved = 0;
        const FT_STATUS status =
            d2xx<PFN_FT_Write>("FT_Write")(handle, bytes.data(), static_cast<FT_DWORD>(bytes.size()), &moved);
        if (written != nullptr) *written = moved;
        return status;
    }
    FT_DWORD bytesInFlight() {
        FT_DWORD received = 0, inFlight = 0, events = 0;
        EXPECT_EQ(d2xx<PFN_FT_GetStatus>("FT_GetStatus")(handle, &received, &inFlight, &events), FT_OK);
        return inFlight;
    }
    // Asks the queue until the writes in flight have ended.
    void settle() {
        FT_DWORD queued = 0;
        for (int polls = 0; polls < 1000 && bytesInFlight() > 0; ++polls)
            d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued);
        EXPECT_EQ(bytesInFlight(), 0u);
    }
};

}  // namespace

TEST_F(InFlight, AWriteFailingInFlightIsReportedByTheNextCallAndNothingBehindItReachesTheDevice) {
    struct Case {
        const char* nextCall;
        std::function<FT_STATUS(FT_HANDLE)> call;
        const char* recovery;
        std::function<FT_STATUS(FT_HANDLE)> recover;
    };
    unsigned char byte = 0;
    FT_DWORD count = 0, other = 0;
    const Case cases[] = {
        {"FT_GetQueueStatus", [&](FT_HANDLE h) { return d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(h, &count); },
         "FT_Purge", [&](FT_HANDLE h) { return d2xx<PFN_FT_Purge>("FT_Purge")(h, FT_PURGE_RX | FT_PURGE_TX); }},
        {"FT_Write", [&](FT_HANDLE) { return write(gpio(0x00)); },
         "FT_ResetDevice", [&](FT_HANDLE h) { return d2xx<PFN_FT_ResetDevice>("FT_ResetDevice")(h); }},
        {"FT_Read", [&](FT_HANDLE h) { return d2xx<PFN_FT_Read>("FT_Read")(h, &byte, 1, &count); },
         "FT_SetBitMode", [&](FT_HANDLE h) { return d2xx<PFN_FT_SetBitMode>("FT_SetBitMode")(h, kMpsseMask, FT_BITMODE_MPSSE); }},
        {"FT_SetLatencyTimer", [&](FT_HANDLE h) { return d2xx<PFN_FT_SetLatencyTimer>("FT_SetLatencyTimer")(h, 1); },
         "FT_Purge of the transmit side", [&](FT_HANDLE h) { return d2xx<PFN_FT_Purge>("FT_Purge")(h, FT_PURGE_TX); }},
        {"FT_GetStatus", [&](FT_HANDLE h) { return d2xx<PFN_FT_GetStatus>("FT_GetStatus")(h, &count, &other, &other); },
         "FT_SetBitMode", [&](FT_HANDLE h) { return d2xx<PFN_FT_SetBitMode>("FT_SetBitMode")(h, kMpsseMask, FT_BITMODE_MPSSE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nextCall) + ", then " + c.recovery);
        const std::size_t history = tsim_gpio_history_size(board);
        tsim_fail_call("out_transfer", 2, LIBUSB_TRANSFER_ERROR);
        // Four writes go in flight before the second one's failure is known.
        for (unsigned char value : {0x80, 0x88, 0x8A, 0x82}) EXPECT_EQ(write(gpio(value)), FT_OK);
        tsim_advance_ns(1000000);  // the program does something else meanwhile

        EXPECT_EQ(c.call(handle), static_cast<FT_STATUS>(FT_IO_ERROR));
        FT_DWORD written = 99;
        EXPECT_EQ(write(gpio(0x02), &written), static_cast<FT_STATUS>(FT_IO_ERROR));  // still failing
        EXPECT_EQ(written, 0u);
        tsim_advance_ns(1000000);
        FT_DWORD queued = 0;
        EXPECT_EQ(d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued), static_cast<FT_STATUS>(FT_IO_ERROR));

        ASSERT_EQ(c.recover(handle), FT_OK);
        EXPECT_EQ(write(gpio(0x0A)), FT_OK);
        settle();
        EXPECT_TRUE(gpioSet(board, 0x80, history));
        EXPECT_TRUE(gpioSet(board, 0x0A, history));
        for (unsigned char behind : {0x8A, 0x82, 0x02}) EXPECT_FALSE(gpioSet(board, behind, history)) << int(behind);
    }
}

TEST_F(InFlight, ControlRequestAfterWritesKeepsItsOrderOnTheWire) {
    const std::pair<const char*, std::function<FT_STATUS()>> requests[] = {
        {"FT_SetBitMode", [&] { return d2xx<PFN_FT_SetBitMode>("FT_SetBitMode")(handle, 0, FT_BITMODE_RESET); }},
        {"FT_SetLatencyTimer", [&] { return d2xx<PFN_FT_SetLatencyTimer>("FT_SetLatencyTimer")(handle, 2); }},
        {"FT_SetChars", [&] { return d2xx<PFN_FT_SetChars>("FT_SetChars")(handle, 0, 0, 0, 0); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        const std::size_t from = tsim_trace_size();
        const Bytes command = {0x80, 0x82, 0x8B, 0x80, 0x8A, 0x8B, 0x80, 0x80, 0x8B};
        ASSERT_EQ(write(command), FT_OK);
        ASSERT_EQ(request(), FT_OK);
        const std::size_t written = traceIndexOf(
            [](const SimCall& c) { return c.function == "transfer_completed" && c.args[0] == kOutEndpoint; },
            from);
        const std::size_t control = traceIndexOf(
            [](const SimCall& c) { return c.function == "libusb_control_transfer"; }, from);
        ASSERT_NE(written, SIZE_MAX);
        ASSERT_NE(control, SIZE_MAX);
        EXPECT_LT(written, control);
        ASSERT_EQ(d2xx<PFN_FT_SetBitMode>("FT_SetBitMode")(handle, kMpsseMask, FT_BITMODE_MPSSE), FT_OK);
    }
}

TEST_F(InFlight, CloseFinishesTheWritesInFlightOrTakesThemBackAndGivesTheInterfaceBack) {
    // A live chip takes the last writes before the interface goes back.
    const std::size_t history = tsim_gpio_history_size(board);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(write(gpio(i % 2 == 0 ? 0x80 : 0x88)), FT_OK);
    ASSERT_EQ(write(gpio(0x8A)), FT_OK);
    EXPECT_GT(bytesInFlight(), 0u);
    engine.closeSPI();
    EXPECT_TRUE(gpioSet(board, 0x8A, history));
    expectBoardGivenBack(board);

    // A chip that stopped answering does not hold the close beyond the transfers' timeout.
    ASSERT_EQ(engine.openSPI(0), FT_OK);
    handle = engine.deviceHandle();
    tsim_usb_set_hung(board, 1);
    ASSERT_EQ(write(gpio(0x82)), FT_OK);
    const std::uint64_t start = simulatedMs();
    engine.closeSPI();
    EXPECT_LE(simulatedMs() - start, 5100u);
    EXPECT_FALSE(gpioSet(board, 0x82, history));
    expectBoardGivenBack(board);
    tsim_usb_set_hung(board, 0);
}

TEST_F(InFlight, PurgingTheTransmitSideTakesTheWritesInFlightBack) {
    // The slowest clock, then a clocking command much longer than the bridge's buffer: its
    // transfer stays in flight, and the write behind it waits on the bus.
    Bytes slow = {0x86, 0xFF, 0xFF, 0x11, 0xFF, 0x1F};
    slow.resize(slow.size() + 8192, 0x55);
    ASSERT_EQ(write(slow), FT_OK);
    const std::size_t history = tsim_gpio_history_size(board);
    ASSERT_EQ(write(gpio(0x8A)), FT_OK);
    FT_DWORD queued = 0;
    d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued);
    EXPECT_EQ(bytesInFlight(), slow.size() + 3);

    ASSERT_EQ(d2xx<PFN_FT_Purge>("FT_Purge")(handle, FT_PURGE_TX), FT_OK);
    EXPECT_EQ(bytesInFlight(), 0u);
    tsim_advance_ns(10000000);
    d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued);
    EXPECT_FALSE(gpioSet(board, 0x8A, history));
    // The handle goes on: a new bit mode starts the engine afresh, and a write goes out.
    ASSERT_EQ(d2xx<PFN_FT_SetBitMode>("FT_SetBitMode")(handle, kMpsseMask, FT_BITMODE_MPSSE), FT_OK);
    ASSERT_EQ(write(gpio(0x88)), FT_OK);
    settle();
    tsim_advance_ns(100000000);  // the engine ends the byte it was clocking at the slow clock
    d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued);
    EXPECT_TRUE(gpioSet(board, 0x88, history));
}

TEST_F(InFlight, QueueQuerySleepsInTheEventWaitAndSeesDataTheMomentItArrives) {
    // Nothing comes: each query waits for the USB events of up to 1 ms (here the chip's empty
    // packets every latency period of 1 ms end the waits).
    FT_DWORD queued = 0;
    const std::uint64_t start = tsim_time_ns();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued), FT_OK);
    const std::uint64_t waited = tsim_time_ns() - start;
    EXPECT_EQ(queued, 0u);
    EXPECT_GE(waited, 50000000u);
    EXPECT_LE(waited, 110000000u);

    // A byte is clocked in and sent at once: the query that sees it returns as its transfer
    // completes.
    const std::size_t from = tsim_trace_size();
    ASSERT_EQ(write({0x20, 0x00, 0x00, 0x87}), FT_OK);
    for (int polls = 0; polls < 100 && queued == 0; ++polls)
        ASSERT_EQ(d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued), FT_OK);
    const std::uint64_t seen = tsim_time_ns();
    ASSERT_EQ(queued, 1u);
    const std::size_t arrival = traceIndexOf(
        [](const SimCall& c) { return c.function == "transfer_completed" && c.args[0] == kInEndpoint && c.count > 2; },
        from);
    ASSERT_NE(arrival, SIZE_MAX);
    EXPECT_LE(seen - traceCalls()[arrival].timeNs, 20000u);  // the query's own cost, no wait on top
}

TEST_F(InFlight, PacedChipSelectPulseKeepsItsTenMillisecondsOnTheWire) {
    const std::size_t from = tsim_gpio_history_size(board);
    tsim_set_pacing(1.0);
    engine.ToggleCS();
    settle();
    tsim_set_pacing(0);
    const unsigned char cs = 1u << 3;
    std::uint64_t low = 0, high = 0;
    for (const tsim_gpio_event& event : gpioHistory(board, from)) {
        if ((event.pins & cs) == 0 && low == 0) low = event.time_ns;
        if ((event.pins & cs) != 0 && low != 0 && high == 0) high = event.time_ns;
    }
    ASSERT_NE(low, 0u);
    ASSERT_NE(high, 0u);
    EXPECT_GE(high - low, 10000000u);
}

// The library's failure trace, for a board that misbehaves: one line on standard error for each
// failing call, naming the call, its status, libftdi's message and libusb's error; nothing
// unless the environment asks for it.
TEST_F(InFlight, FailureTraceNamesTheCallLibftdisMessageAndLibusbsError) {
    struct Case {
        const char* setting;  // nullptr: unset
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"0", {}},
        {"1",
         {"tarnflash D2XX: FT_GetQueueStatus failed: FT_IO_ERROR (libusb: LIBUSB_TRANSFER_ERROR)",
          "tarnflash D2XX: FT_SetLatencyTimer failed: FT_IO_ERROR (libusb: LIBUSB_TRANSFER_ERROR)",
          "tarnflash D2XX: FT_SetLatencyTimer failed: FT_IO_ERROR (libftdi: unable to set latency timer; "
          "libusb: LIBUSB_ERROR_NO_DEVICE)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
        if (c.setting != nullptr)
            setenv("TARNFLASH_D2XX_TRACE", c.setting, 1);
        else
            unsetenv("TARNFLASH_D2XX_TRACE");
        testing::internal::CaptureStderr();
        tsim_fail_call("out_transfer", 1, LIBUSB_TRANSFER_ERROR);
        EXPECT_EQ(write(gpio(0x80)), FT_OK);
        tsim_advance_ns(1000000);
        FT_DWORD queued = 0;
        EXPECT_EQ(d2xx<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(handle, &queued), static_cast<FT_STATUS>(FT_IO_ERROR));
        EXPECT_EQ(d2xx<PFN_FT_SetLatencyTimer>("FT_SetLatencyTimer")(handle, 1), static_cast<FT_STATUS>(FT_IO_ERROR));
        ASSERT_EQ(d2xx<PFN_FT_Purge>("FT_Purge")(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
        tsim_unplug(board);
        EXPECT_EQ(d2xx<PFN_FT_SetLatencyTimer>("FT_SetLatencyTimer")(handle, 1), static_cast<FT_STATUS>(FT_IO_ERROR));
        const std::string output = testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(output.substr(start, end - start));
        EXPECT_EQ(lines, c.lines);

        // A fresh board for the next case.
        engine.closeSPI();
        tsim_reset();
        board = addTarnBoard();
        ASSERT_EQ(engine.scanDevices(), 0u);
        ASSERT_EQ(engine.openSPI(0), FT_OK);
        handle = engine.deviceHandle();
    }
    unsetenv("TARNFLASH_D2XX_TRACE");
}

TEST_F(InFlight, FailureTraceOfAnOpenThatLibusbRefuses) {
    addTarnBoard("TA0002");
    FT_DWORD count = 0;
    ASSERT_EQ(d2xx<PFN_FT_CreateDeviceInfoList>("FT_CreateDeviceInfoList")(&count), FT_OK);
    ASSERT_EQ(count, 4u);
    setenv("TARNFLASH_D2XX_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    // libftdi's open and the library's own look at the device are both refused.
    tsim_fail_call("libusb_open", 1, static_cast<uint32_t>(LIBUSB_ERROR_ACCESS));
    tsim_fail_call("libusb_open", 2, static_cast<uint32_t>(LIBUSB_ERROR_ACCESS));
    FT_HANDLE second = nullptr;
    EXPECT_EQ(d2xx<PFN_FT_Open>("FT_Open")(2, &second), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnflash D2XX: FT_Open failed: FT_DEVICE_NOT_OPENED (libftdi: libusb_open() failed; "
              "libusb: LIBUSB_ERROR_ACCESS)\n");
    unsetenv("TARNFLASH_D2XX_TRACE");
}
