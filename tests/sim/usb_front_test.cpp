// The simulator's USB front as a libusb client sees it: an FT2232H with FTDI's descriptors, the
// kernel's serial driver in the way of a claim, modem status bytes leading every IN packet, a
// read that finds nothing answered after one latency period, and bulk OUT transfers in flight as
// a host controller runs them.
#include <libusb.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim_readers.h"
#include "tarnsim.h"
#include "tarnsim_usb.h"

namespace {

constexpr unsigned char kInA = 0x81;
constexpr unsigned char kOutA = 0x02;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kSetLatency = 0x09;
constexpr uint8_t kSetBitMode = 0x0B;
constexpr unsigned kTimeoutMs = 5000;
constexpr uint64_t kMicroframeNs = 125000;
constexpr uint64_t kCompletionNs = 10000;  // after the microframe's end, as the front charges it

// One asynchronous OUT transfer and what its completion reported.
struct Sent {
    std::vector<unsigned char> bytes;
    libusb_transfer* transfer = nullptr;
    bool done = false;
    int status = -1;
    int length = -1;
    uint64_t doneNs = 0;
    std::function<void()> onDone;
};

void LIBUSB_CALL sentCallback(libusb_transfer* transfer) {
    Sent* sent = static_cast<Sent*>(transfer->user_data);
    sent->done = true;
    sent->status = transfer->status;
    sent->length = transfer->actual_length;
    sent->doneNs = tsim_time_ns();
    if (sent->onDone) sent->onDone();
}

// A GPIO command setting the upper four pins (outputs) of the low byte to `value`.
std::vector<unsigned char> gpioCommand(unsigned char value) { return {0x80, value, 0xF0}; }

// The values set since the history had `from` entries.
std::vector<uint8_t> gpioValues(int board, size_t from = 0) {
    std::vector<uint8_t> values;
    for (const tsim_gpio_event& event : gpioHistory(board, from)) values.push_back(event.value);
    return values;
}

uint64_t gpioTimeOf(int board, uint8_t value, size_t from) {
    for (const tsim_gpio_event& event : gpioHistory(board, from))
        if (event.value == value) return event.time_ns;
    return 0;
}

class UsbFront : public testing::Test {
protected:
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    int board = -1;

    void SetUp() override {
        tsim_reset();
        board = tsim_add_tarn_board("TA0007");
        ASSERT_EQ(libusb_init(&context), 0);
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(context, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &handle), 0);
        libusb_free_device_list(list, 1);
    }
    void TearDown() override {
        TearDownTransfers();
        tsim_clear_faults();
        tsim_set_pacing(0);
        if (handle != nullptr) libusb_close(handle);
        libusb_exit(context);
    }

    void claimChannelA() {
        ASSERT_EQ(libusb_detach_kernel_driver(handle, 0), 0);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    }
    int vendorOut(uint8_t request, uint16_t value) {
        return libusb_control_transfer(handle, kVendorOut, request, value, 1, nullptr, 0, kTimeoutMs);
    }
    void enterMpsse() {
        claimChannelA();
        ASSERT_EQ(vendorOut(kSetBitMode, 0x02 << 8 | 0x0B), 0);
    }

    std::vector<std::unique_ptr<Sent>> sent;
    Sent& submit(std::vector<unsigned char> bytes, unsigned timeoutMs = kTimeoutMs) {
        sent.push_back(std::make_unique<Sent>());
        Sent& s = *sent.back();
        s.bytes = std::move(bytes);
        s.transfer = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(s.transfer, handle, kOutA, s.bytes.data(), static_cast<int>(s.bytes.size()),
                                  sentCallback, &s, timeoutMs);
        EXPECT_EQ(libusb_submit_transfer(s.transfer), 0);
        return s;
    }
    // Handles events until every transfer submitted has completed (a bounded number of waits).
    void awaitAll() {
        for (int waits = 0; waits < 1000; ++waits) {
            if (std::all_of(sent.begin(), sent.end(), [](const auto& s) { return s->done; })) return;
            timeval tv{0, 100000};
            ASSERT_EQ(libusb_handle_events_timeout_completed(context, &tv, nullptr), 0);
        }
        FAIL() << "transfers still in flight";
    }
    void TearDownTransfers() {
        for (auto& s : sent) libusb_free_transfer(s->transfer);
        sent.clear();
    }
};

}  // namespace

TEST_F(UsbFront, PresentsTheBoardAsAnFt2232hWithFtdisDescriptors) {
    libusb_device_descriptor device{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(handle), &device), 0);
    EXPECT_EQ(device.idVendor, 0x0403);
    EXPECT_EQ(device.idProduct, 0x6010);
    EXPECT_EQ(device.bcdDevice, 0x0700);  // libftdi's sign of an FT2232H

    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(libusb_get_device(handle), 0, &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 2);
    for (int i = 0; i < 2; ++i) {
        const libusb_interface_descriptor& setting = config->interface[i].altsetting[0];
        ASSERT_EQ(setting.bNumEndpoints, 2);
        EXPECT_EQ(setting.endpoint[0].bEndpointAddress, 0x81 + 2 * i);  // read first: libftdi's packet size
        EXPECT_EQ(setting.endpoint[0].wMaxPacketSize, 512);
        EXPECT_EQ(setting.endpoint[1].bEndpointAddress, 0x02 + 2 * i);
    }
    libusb_free_config_descriptor(config);

    unsigned char text[64] = {};
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle, device.iProduct, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Tarn Artix 7 FPGA Module");
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle, device.iSerialNumber, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "TA0007");
    // The same string as the wire carries it: UTF-16LE behind length and type.
    unsigned char raw[64] = {};
    const int length = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                               LIBUSB_DT_STRING << 8 | device.iSerialNumber, 0x0409, raw,
                                               sizeof raw, kTimeoutMs);
    ASSERT_EQ(length, 2 + 2 * 6);
    EXPECT_EQ(raw[0], length);
    EXPECT_EQ(raw[1], LIBUSB_DT_STRING);
    EXPECT_EQ(raw[2], 'T');
    EXPECT_EQ(raw[3], 0);
}

TEST_F(UsbFront, KernelDriverHoldsTheInterfaceUntilDetachedAndGetsItBackOnRequest) {
    EXPECT_EQ(libusb_kernel_driver_active(handle, 0), 1);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_detach_kernel_driver(handle, 0), 0);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 0), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(handle, 0), LIBUSB_ERROR_BUSY);  // still claimed
    ASSERT_EQ(libusb_release_interface(handle, 0), 0);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 0), 0);  // a plain release does not re-attach
    ASSERT_EQ(libusb_attach_kernel_driver(handle, 0), 0);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 0), 1);

    // Automatic detach: the claim takes the driver off, the release puts it back.
    ASSERT_EQ(libusb_set_auto_detach_kernel_driver(handle, 1), 0);
    ASSERT_EQ(libusb_claim_interface(handle, 1), 0);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 1), 0);
    ASSERT_EQ(libusb_release_interface(handle, 1), 0);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 1), 1);
}

TEST_F(UsbFront, ReadThatFindsNothingIsAnsweredWithTheStatusBytesAfterOneLatencyPeriod) {
    claimChannelA();
    for (unsigned latency : {1u, 16u, 50u}) {
        ASSERT_EQ(vendorOut(kSetLatency, static_cast<uint16_t>(latency)), 0);
        unsigned char buffer[512] = {};
        int moved = -1;
        const uint64_t start = tsim_time_ns();
        ASSERT_EQ(libusb_bulk_transfer(handle, kInA, buffer, sizeof buffer, &moved, kTimeoutMs), 0);
        const double waitedMs = static_cast<double>(tsim_time_ns() - start) / 1e6;
        EXPECT_EQ(moved, 2) << latency;
        EXPECT_EQ(buffer[0], 0x32);
        EXPECT_EQ(buffer[1], 0x60);
        EXPECT_GE(waitedMs, latency) << latency;
        EXPECT_LT(waitedMs, latency + 0.5) << latency;
    }
}

TEST_F(UsbFront, EveryInPacketLeadsWithTheModemStatusBytes) {
    claimChannelA();
    ASSERT_EQ(vendorOut(kSetBitMode, 0x02 << 8 | 0x0B), 0);  // MPSSE
    // Loop-back on, then clock 1000 bytes out and in: they come back as the read data.
    std::vector<unsigned char> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    std::vector<unsigned char> command = {0x80, 0x08, 0x0B, 0x84, 0x31, (1000 - 1) & 0xFF, (1000 - 1) >> 8};
    command.insert(command.end(), data.begin(), data.end());
    command.push_back(0x87);
    int moved = 0;
    ASSERT_EQ(libusb_bulk_transfer(handle, kOutA, command.data(), static_cast<int>(command.size()), &moved, kTimeoutMs), 0);
    ASSERT_EQ(moved, static_cast<int>(command.size()));

    std::vector<unsigned char> payload;
    for (int reads = 0; reads < 10 && payload.size() < data.size(); ++reads) {
        unsigned char buffer[4096];
        ASSERT_EQ(libusb_bulk_transfer(handle, kInA, buffer, sizeof buffer, &moved, kTimeoutMs), 0);
        for (int packet = 0; packet < moved; packet += 512) {
            EXPECT_EQ(buffer[packet], 0x32);
            EXPECT_EQ(buffer[packet + 1], 0x60);
            const int end = std::min(moved, packet + 512);
            payload.insert(payload.end(), buffer + packet + 2, buffer + end);
        }
    }
    EXPECT_EQ(payload, data);
}

TEST_F(UsbFront, OutTransfersSubmittedTogetherShareMicroframesAndCompleteAtTheirEnds) {
    enterMpsse();
    const uint64_t start = tsim_time_ns();
    const int count = 26;  // the writes of one page program of the window's sequence
    for (int i = 0; i < count; ++i) submit(gpioCommand(static_cast<unsigned char>(0x10 * (1 + i % 15))));
    awaitAll();
    uint64_t last = 0;
    for (const auto& s : sent) {
        EXPECT_EQ(s->status, LIBUSB_TRANSFER_COMPLETED);
        EXPECT_EQ(s->length, 3);
        EXPECT_EQ((s->doneNs - kCompletionNs) % kMicroframeNs, 0u) << s->doneNs;
        last = std::max(last, s->doneNs);
    }
    // 26 packets of 9.6 us fill two microframes and a bit, where one transfer after another
    // would take 26.
    EXPECT_LT(last - start, 4 * kMicroframeNs);
    std::vector<uint8_t> expected;
    for (int i = 0; i < count; ++i) expected.push_back(static_cast<uint8_t>(0x10 * (1 + i % 15)));
    const std::vector<uint8_t> values = gpioValues(board);
    ASSERT_GE(values.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(values.end() - count, values.end()), expected);  // in order
}

TEST_F(UsbFront, AFailedOutTransferHaltsTheEndpointUntilTheHostHasBeenTold) {
    struct Case {
        const char* what;
        bool cutShort;       // moves one byte of three; else it fails outright
        bool cancelBehind;   // the client cancels what follows in its callback
    };
    const Case cases[] = {
        {"failed, the rest cancelled", false, true},
        {"cut short, the rest cancelled", true, true},
        {"failed, the rest left to go", false, false},
    };
    enterMpsse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDownTransfers();
        const size_t history = tsim_gpio_history_size(board);
        if (c.cutShort)
            tsim_short_count("out_transfer", 2, 1);
        else
            tsim_fail_call("out_transfer", 2, LIBUSB_TRANSFER_ERROR);
        submit(gpioCommand(0x10));
        Sent& broken = submit(gpioCommand(0x20));
        Sent& third = submit(gpioCommand(0x40));
        Sent& fourth = submit(gpioCommand(0x80));
        if (c.cancelBehind)
            broken.onDone = [&] {
                libusb_cancel_transfer(third.transfer);
                libusb_cancel_transfer(fourth.transfer);
            };
        awaitAll();
        EXPECT_EQ(sent[0]->status, LIBUSB_TRANSFER_COMPLETED);
        EXPECT_EQ(broken.status, LIBUSB_TRANSFER_ERROR);
        EXPECT_EQ(broken.length, c.cutShort ? 1 : 0);
        if (c.cancelBehind) {
            EXPECT_EQ(third.status, LIBUSB_TRANSFER_CANCELLED);
            EXPECT_EQ(third.length, 0);
            EXPECT_EQ(fourth.length, 0);
            EXPECT_EQ(gpioValues(board, history), std::vector<uint8_t>{0x10});
        } else {
            EXPECT_EQ(fourth.status, LIBUSB_TRANSFER_COMPLETED);
            EXPECT_GE(gpioTimeOf(board, 0x40, history), broken.doneNs);
        }
        // Resynchronise the engine for the next case: a fresh MPSSE.
        ASSERT_EQ(vendorOut(kSetBitMode, 0), 0);
        ASSERT_EQ(vendorOut(kSetBitMode, 0x02 << 8 | 0x0B), 0);
    }
}

TEST_F(UsbFront, CancellingTakesBackTheBytesThatHaveNotMoved) {
    enterMpsse();
    // The slowest clock, then a long clocking command: the bridge's buffer fills and the rest of
    // the transfer waits on the bus.
    std::vector<unsigned char> slow = {0x86, 0xFF, 0xFF, 0x10, 0xFF, 0xFF};
    slow.resize(slow.size() + 65536, 0x55);
    Sent& stalled = submit(slow, 0);
    Sent& behind = submit(gpioCommand(0x10));
    timeval tv{0, 10000};
    ASSERT_EQ(libusb_handle_events_timeout_completed(context, &tv, nullptr), 0);
    EXPECT_FALSE(stalled.done);
    // From the back, so that nothing moves up into a gap while the front one is taken back.
    ASSERT_EQ(libusb_cancel_transfer(behind.transfer), 0);
    ASSERT_EQ(libusb_cancel_transfer(stalled.transfer), 0);
    awaitAll();
    EXPECT_EQ(stalled.status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_GE(stalled.length, 4096);
    EXPECT_LT(stalled.length, 8192);
    EXPECT_EQ(behind.status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(behind.length, 0);
}

TEST_F(UsbFront, AChipThatStopsAnsweringStillEndsEveryTransfer) {
    enterMpsse();
    tsim_usb_set_hung(board, 1);
    const uint64_t start = tsim_time_ns();
    submit(gpioCommand(0x10), 100);
    submit(gpioCommand(0x20), 250);
    submit(gpioCommand(0x40), 0);  // no timeout of its own: the simulator's bound ends it
    awaitAll();
    const uint64_t timeouts[] = {100, 250, 60000};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]->status, LIBUSB_TRANSFER_TIMED_OUT) << i;
        EXPECT_EQ(sent[i]->length, 0) << i;
        EXPECT_GE(sent[i]->doneNs - start, timeouts[i] * 1000000) << i;
    }
    tsim_usb_set_hung(board, 0);
}

// A look at the events without waiting answers at once, paced or not; simulated time follows the
// program's own time between calls.
TEST_F(UsbFront, PacedSimulatorNeverSleepsInALookWithoutWaitingAndSeesTheCallersSleep) {
    tsim_set_pacing(1.0);
    const uint64_t before = tsim_time_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timeval zero{0, 0};
    ASSERT_EQ(libusb_handle_events_timeout_completed(context, &zero, nullptr), 0);
    EXPECT_GE(tsim_time_ns() - before, 20000000u);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long sleepsBefore = usage.ru_nvcsw;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(libusb_handle_events_timeout_completed(context, &zero, nullptr), 0);
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_nvcsw - sleepsBefore, 20);  // each would sleep if the pass waited for wall time
}
