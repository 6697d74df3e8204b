// The simulator's USB front as a libusb client sees it: an FT2232H with FTDI's descriptors, the
// kernel's serial driver in the way of a claim, modem status bytes leading every IN packet, and a
// read that finds nothing answered after one latency period.
#include <libusb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnsim.h"
#include "tarnsim_usb.h"

namespace {

// Bit 7 of an endpoint address gives the direction: 0x81 is endpoint 1 towards the host, 0x02 is
// endpoint 2 towards the device.
constexpr unsigned char kInA = 0x81;
constexpr unsigned char kOutA = 0x02;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kSetLatency = 0x09;
constexpr uint8_t kSetBitMode = 0x0B;
constexpr unsigned kTimeoutMs = 5000;

// Each test gets a freshly reset simulator with one board and an open handle to it. No interface
// is claimed yet, so the kernel driver is still bound when the test body starts.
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
        // The return value is the number of devices, so this also checks that the board is alone
        // on the bus and list[0] is the right one.
        ASSERT_EQ(libusb_get_device_list(context, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &handle), 0);
        // The 1 drops the list's reference to each device. The open handle holds its own, so the
        // device stays valid.
        libusb_free_device_list(list, 1);
    }
    void TearDown() override {
        // googletest runs TearDown even when an assertion in SetUp failed, so the handle may still
        // be null here.
        if (handle != nullptr) libusb_close(handle);
        libusb_exit(context);
    }

    // The detach has to come first, since a claim is refused as busy while the kernel driver holds
    // the interface. A failed assertion leaves only this helper, not the test that called it.
    void claimChannelA() {
        ASSERT_EQ(libusb_detach_kernel_driver(handle, 0), 0);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    }
    int vendorOut(uint8_t request, uint16_t value) {
        // The 1 after value is the request's index, which selects channel A. With no data stage,
        // success is a return value of 0.
        return libusb_control_transfer(handle, kVendorOut, request, value, 1, nullptr, 0, kTimeoutMs);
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
        // Interface 0 has endpoints 0x81 and 0x02, interface 1 has 0x83 and 0x04.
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
    // The request's value carries the descriptor type in the high byte and the string index in the
    // low one. 0x0409 is the language ID for US English.
    const int length = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                               LIBUSB_DT_STRING << 8 | device.iSerialNumber, 0x0409, raw,
                                               sizeof raw, kTimeoutMs);
    // Two header bytes and two for each of the six characters of TA0007 make 14.
    ASSERT_EQ(length, 2 + 2 * 6);
    EXPECT_EQ(raw[0], length);
    EXPECT_EQ(raw[1], LIBUSB_DT_STRING);
    EXPECT_EQ(raw[2], 'T');
    EXPECT_EQ(raw[3], 0);
}

// Interface 0 goes through the manual sequence and interface 1 through the automatic one, so the
// second half starts with a driver that has not been touched.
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
        // The wait is measured on the simulated clock, so the limits can be tight: a latency of 16
        // ms must give at least 16 and less than 16.5 ms, whatever the load on the host.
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
    // The high byte is the mode and the low byte the pin directions, which makes 0x020B.
    ASSERT_EQ(vendorOut(kSetBitMode, 0x02 << 8 | 0x0B), 0);  // MPSSE
    // Loop-back on, then clock 1000 bytes out and in: they come back as the read data.
    std::vector<unsigned char> data(1000);
    // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats, and
    // a lost or shifted byte shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    // The length is sent as the count minus one, low byte first: 999 is 0x03E7, so 0xE7 and then
    // 0x03.
    std::vector<unsigned char> command = {0x80, 0x08, 0x0B, 0x84, 0x31, (1000 - 1) & 0xFF, (1000 - 1) >> 8};
    command.insert(command.end(), data.begin(), data.end());
    // Asks the chip to send what it has buffered at once instead of waiting for the latency timer.
    command.push_back(0x87);
    int moved = 0;
    ASSERT_EQ(libusb_bulk_transfer(handle, kOutA, command.data(), static_cast<int>(command.size()), &moved, kTimeoutMs), 0);
    ASSERT_EQ(moved, static_cast<int>(command.size()));

    std::vector<unsigned char> payload;
    // A read without data still succeeds with two status bytes, so the limit of ten keeps missing
    // data from looping forever. The comparison at the end then fails.
    for (int reads = 0; reads < 10 && payload.size() < data.size(); ++reads) {
        unsigned char buffer[4096];
        ASSERT_EQ(libusb_bulk_transfer(handle, kInA, buffer, sizeof buffer, &moved, kTimeoutMs), 0);
        // A full packet holds 2 status and 510 data bytes. If all 1000 bytes arrive in one read,
        // moved is 1004: the first packet gives 510 bytes, and the second ends at 1004 and gives
        // 490.
        for (int packet = 0; packet < moved; packet += 512) {
            EXPECT_EQ(buffer[packet], 0x32);
            EXPECT_EQ(buffer[packet + 1], 0x60);
            const int end = std::min(moved, packet + 512);
            payload.insert(payload.end(), buffer + packet + 2, buffer + end);
        }
    }
    EXPECT_EQ(payload, data);
}
