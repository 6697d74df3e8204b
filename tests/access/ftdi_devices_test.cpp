// Every FTDI device sysfs shows, read from a fixture tree (never the machine's /sys).
#include "access/ftdi_devices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sysfs_fixture.h"

namespace {

// Builds a device with one interface bound to usbhid. The vendor is the caller's choice: with 046d
// it is the entry the listing has to leave out.
FixtureDevice otherDevice(const std::string& folder, const std::string& vendor) {
    return {folder, {{"idVendor", vendor}, {"idProduct", "c52b"}, {"devnum", "3"}, {"busnum", "1"}}, {{0, "usbhid"}}};
}

// A root hub and an interface folder sit beside the devices and are not devices themselves.
TEST(FtdiDevices, ListsOnlyFtdiDevicesWithTheirDriversAndAccess) {
    writeSysfsFixture("sys-listed", otherDevice("1-1", "046d"));
    FixtureDevice board = tarnBoardAt23();
    // The shared fixture board has no busnum file. The node expected below, /dev/bus/usb/001/007,
    // shows bus 1 and device number 7, each padded to three digits.
    board.files["busnum"] = "1";
    writeSysfsFixture("sys-listed", board);
    FixtureDevice converter{"2-4", {{"idVendor", "0403"}, {"idProduct", "6001"}, {"devnum", "12"}, {"busnum", "2"}}, {{0, "ftdi_sio"}}};
    writeSysfsFixture("sys-listed", converter);
    std::filesystem::create_directories("sys-listed/bus/usb/devices/usb1");
    std::filesystem::create_directories("sys-listed/bus/usb/devices/1-2.3:1.0");

    // Records every node the access check is asked about, so the test can prove that it is asked
    // once per FTDI device, in list order, and not for the 046d device.
    std::vector<std::string> asked;
    const auto devices = boardaccess::ftdiDevices({"sys-listed", "root"}, [&asked](const std::string& node) {
        asked.push_back(node);
        return node == "/dev/bus/usb/002/012";
    });
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    const boardaccess::FtdiDevice& tarn = (*devices)[0];
    EXPECT_EQ(tarn.folder, "1-2.3");
    EXPECT_EQ(tarn.product, 0x6010u);
    EXPECT_EQ(tarn.serial, "TA7000001");
    EXPECT_EQ(tarn.node, "/dev/bus/usb/001/007");
    EXPECT_FALSE(tarn.mayOpen);
    ASSERT_EQ(tarn.interfaces.size(), 2u);
    EXPECT_EQ(tarn.interfaces[0].driver, "usbfs");
    EXPECT_EQ(tarn.interfaces[1].driver, "ftdi_sio");
    EXPECT_TRUE((*devices)[1].mayOpen);
    EXPECT_EQ(asked, (std::vector<std::string>{"/dev/bus/usb/001/007", "/dev/bus/usb/002/012"}));

    EXPECT_EQ(boardaccess::describeDevice(tarn),
              "0403:6010 Tarn Artix 7 FPGA Module, serial TA7000001, USB bus 1, port 2.3 (/dev/bus/usb/001/007, this "
              "user may not open it): interface A usbfs, B ftdi_sio");
    EXPECT_EQ(boardaccess::describeDevice((*devices)[1]),
              "0403:6001, USB bus 2, port 4 (/dev/bus/usb/002/012, this user may open it): interface A ftdi_sio");
}

TEST(FtdiDevices, TellsASystemWithoutUsbFromOneWithoutFtdiDevices) {
    // A missing tree gives an empty optional, while a tree without FTDI devices gives an engaged
    // optional holding an empty list. The access check may be null here because neither case has
    // an FTDI device to ask about.
    EXPECT_FALSE(boardaccess::ftdiDevices({"nothing-here", "root"}, nullptr));
    writeSysfsFixture("sys-without-ftdi", otherDevice("1-1", "046d"));
    const auto devices = boardaccess::ftdiDevices({"sys-without-ftdi", "root"}, nullptr);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
}

}  // namespace
