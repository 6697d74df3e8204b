// The place a LocId encodes, and the sysfs reader on a fixture tree (never the machine's /sys).
#include "access/usb_sysfs.h"

#include <gtest/gtest.h>

#include "sysfs_fixture.h"

namespace {

struct LocationCase {
    FT_DWORD locId;
    bool hasPlace;
    unsigned bus;
    std::vector<unsigned> ports;
    unsigned interface;
};

TEST(UsbPlace, DecodesTheBusPortPathAndInterfaceOfALocation) {
    const LocationCase cases[] = {
        {0x01100001, true, 1, {1}, 0},                  // bus 1, port 1, interface A
        {0x03230002, true, 3, {2, 3}, 1},               // behind a hub, interface B
        {0x02123451, true, 2, {1, 2, 3, 4, 5}, 0},      // five hops, the most a LocId holds
        {0x010000F1, false, 0, {}, 0},                  // a device address (0x0F) where no path fits
        {0x01100000, false, 0, {}, 0},                  // no interface
        {0x00100001, false, 0, {}, 0},                  // no bus
    };
    for (const LocationCase& c : cases) {
        const std::optional<boardaccess::UsbPlace> place = boardaccess::placeOfLocation(c.locId);
        ASSERT_EQ(place.has_value(), c.hasPlace) << std::hex << c.locId;
        if (!place) continue;
        EXPECT_EQ(place->bus, c.bus) << std::hex << c.locId;
        EXPECT_EQ(place->ports, c.ports) << std::hex << c.locId;
        EXPECT_EQ(place->interface, c.interface) << std::hex << c.locId;
    }
}

TEST(UsbPlace, IsNamedAsSysfsAndTheUserSeeIt) {
    const boardaccess::UsbPlace place{1, {2, 3}, 0};
    EXPECT_EQ(boardaccess::deviceFolderName(place), "1-2.3");
    EXPECT_EQ(boardaccess::placeText(place), "USB bus 1, port 2.3");
}

TEST(SysfsReader, ReadsTheStringsNumberAndEachInterfacesDriver) {
    const std::string root = writeSysfsFixture("sys", tarnBoardAt23());
    const auto interfaceA = boardaccess::readSysfsDevice(root, {1, {2, 3}, 0});
    ASSERT_TRUE(interfaceA);
    EXPECT_EQ(interfaceA->vendor, 0x0403u);
    EXPECT_EQ(interfaceA->product, 0x6010u);
    EXPECT_EQ(interfaceA->productName, "Tarn Artix 7 FPGA Module");
    EXPECT_EQ(interfaceA->serial, "TA7000001");
    EXPECT_EQ(interfaceA->deviceNumber, 7u);
    EXPECT_EQ(interfaceA->interfaceDriver, "usbfs");
    const auto interfaceB = boardaccess::readSysfsDevice(root, {1, {2, 3}, 1});
    ASSERT_TRUE(interfaceB);
    EXPECT_EQ(interfaceB->interfaceDriver, "ftdi_sio");
}

TEST(SysfsReader, ToleratesWhatADeviceLacks) {
    // A bridge with a blank EEPROM has no serial string; an interface may have no driver bound.
    const std::string root =
        writeSysfsFixture("sys", {"2-1", {{"idVendor", "0403"}, {"idProduct", "6010"}, {"product", "Dual RS232-HS"}}, {}});
    const auto device = boardaccess::readSysfsDevice(root, {2, {1}, 0});
    ASSERT_TRUE(device);
    EXPECT_EQ(device->productName, "Dual RS232-HS");
    EXPECT_EQ(device->serial, "");
    EXPECT_EQ(device->deviceNumber, 0u);
    EXPECT_EQ(device->interfaceDriver, "");
    // No device at that place, and no tree at all.
    EXPECT_FALSE(boardaccess::readSysfsDevice(root, {2, {4}, 0}));
    EXPECT_FALSE(boardaccess::readSysfsDevice("no-such-root", {2, {1}, 0}));
}

}  // namespace
