// The device information list as the tool's scan sees it: one node per interface, letters on
// description and serial, identity fields, and an order that does not depend on USB's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_model.h"
#include "list_node.h"

using namespace d2xx_libftdi;

namespace {

// Builds a record as a scan would deliver it, with the chip looked up from bcd and a non-zero
// serial string index, so 0x0200 would count as the AM type here. Interfaces come straight from
// the chip table; interfaceCount is not consulted. Tests change single fields afterwards when they
// need a different device.
DeviceRecord device(std::uint16_t bcd, std::uint8_t bus, std::vector<std::uint8_t> ports, const char* product,
                    const char* serial, std::uint16_t pid = 0x6010) {
    DeviceRecord record;
    record.usb.bus = bus;
    // Must run before ports is moved from below, since the address is derived from the path
    // length: {2} gives 11 and {3, 1} gives 12. Devices at the same depth share an address.
    record.usb.address = static_cast<std::uint8_t>(10 + ports.size());
    record.usb.ports = std::move(ports);
    record.usb.vid = 0x0403;
    record.usb.pid = pid;
    record.chip = chipFromDescriptor(bcd, 3);
    record.interfaces = record.chip.interfaces;
    record.product = product;
    record.serial = serial;
    // Set even for full-speed parts, so a test can show that the link alone does not raise the
    // high-speed flag.
    record.highSpeedLink = true;
    return record;
}

// Copies each fixed char array into a string up to its terminator, so whole lists compare by text.
std::vector<std::string> descriptions(const std::vector<ListEntry>& entries) {
    std::vector<std::string> texts;
    for (const ListEntry& entry : entries) texts.push_back(entry.node.Description);
    return texts;
}

}  // namespace

TEST(ChipModel, BcdDeviceGivesTypeInterfacesAndSpeedClass) {
    struct Case {
        std::uint16_t bcd;
        std::uint8_t iSerial;
        FT_DEVICE type;
        unsigned interfaces;
        bool highSpeed;
    };
    // 0x0200 appears twice because the release number alone is ambiguous there: a serial index of
    // 3 gives AM, 0 gives BM. An unlisted release such as 0x1234 falls back to one interface
    // without high speed.
    const Case cases[] = {
        {0x0200, 3, FT_DEVICE_AM, 1, false},    {0x0200, 0, FT_DEVICE_BM, 1, false},
        {0x0400, 3, FT_DEVICE_BM, 1, false},    {0x0500, 3, FT_DEVICE_2232C, 2, false},
        {0x0600, 3, FT_DEVICE_232R, 1, false},  {0x0700, 3, FT_DEVICE_2232H, 2, true},
        {0x0800, 3, FT_DEVICE_4232H, 4, true},  {0x0900, 3, FT_DEVICE_232H, 1, true},
        {0x1000, 3, FT_DEVICE_X_SERIES, 1, false}, {0x1234, 3, FT_DEVICE_UNKNOWN, 1, false},
    };
    for (const Case& c : cases) {
        const ChipModel chip = chipFromDescriptor(c.bcd, c.iSerial);
        EXPECT_EQ(chip.type, c.type) << std::hex << c.bcd;
        EXPECT_EQ(chip.interfaces, c.interfaces) << std::hex << c.bcd;
        EXPECT_EQ(chip.highSpeedPart, c.highSpeed) << std::hex << c.bcd;
    }
    // The configuration descriptor wins when it can be read and is in libftdi's range.
    EXPECT_EQ(interfaceCount(chipFromDescriptor(0x1234, 3), 2), 2u);
    // A count of 0 or 9 is rejected and the chip table's own number stands, 4 and 2 here.
    EXPECT_EQ(interfaceCount(chipFromDescriptor(0x0800, 3), 0), 4u);
    EXPECT_EQ(interfaceCount(chipFromDescriptor(0x0700, 3), 9), 2u);
}

// The description takes a space before the letter, the serial does not. The letter is 'A' plus the
// interface index, and a device with one interface gets none.
TEST(ListNode, InterfaceLetterFollowsDescriptionAndSerial) {
    EXPECT_EQ(interfaceDescription("Tarn Artix 7 FPGA Module", 0, 2), "Tarn Artix 7 FPGA Module A");
    EXPECT_EQ(interfaceDescription("Quad RS232-HS", 3, 4), "Quad RS232-HS D");
    EXPECT_EQ(interfaceDescription("FT232R USB UART", 0, 1), "FT232R USB UART");
    EXPECT_EQ(interfaceSerial("FT5XK1Q2", 1, 2), "FT5XK1Q2B");
    EXPECT_EQ(interfaceSerial("A9XYZ", 0, 1), "A9XYZ");
}

// The text is cut, never the letter, because the letter is what tells two interfaces of one device
// apart. One place stays free for the terminating zero. The 18-character serial keeps its first 14
// characters and gains the A, 15 in all.
TEST(ListNode, LongStringsAreShortenedButKeepTheirLetter) {
    const std::string product(80, 'p');
    const std::string description = interfaceDescription(product, 1, 2);
    ASSERT_EQ(description.size(), descriptionCapacity - 1);
    EXPECT_EQ(description.substr(description.size() - 2), " B");

    const std::string serial = interfaceSerial("0123456789ABCDEFGH", 0, 2);
    ASSERT_EQ(serial.size(), serialCapacity - 1);
    EXPECT_EQ(serial, "0123456789ABCDA");
}

// The bus fills the top byte, ports follow as one hex digit each from the left, and the lowest
// digit is the interface index plus one. Bus 3, ports 1 and 4, interface 0 therefore give
// 0x03140001.
TEST(ListNode, LocationPacksBusPortPathAndInterface) {
    UsbIdentity usb;
    usb.bus = 3;
    usb.address = 17;
    usb.ports = {1, 4};
    EXPECT_EQ(locationId(usb, 0), 0x03140001u);
    EXPECT_EQ(locationId(usb, 1), 0x03140002u);
    // A path that does not fit falls back to the device address.
    usb.ports = {1, 16};
    // Port 16 needs more than one hex digit, so address 17 (0x11) is placed just above the
    // interface digit instead. An empty path takes the same route.
    EXPECT_EQ(locationId(usb, 0), 0x03000111u);
    usb.ports.clear();
    EXPECT_EQ(locationId(usb, 3), 0x03000114u);
}

TEST(ListNode, EachInterfaceIsOneNodeWithTheDevicesIdentity) {
    const std::vector<ListEntry> entries = buildEntries({
        device(0x0700, 1, {2}, "Tarn Artix 7 FPGA Module", "TA000001"),
        device(0x0800, 1, {3}, "Quad RS232-HS", "FTQ1", 0x6011),
        device(0x0600, 1, {4}, "FT232R USB UART", "A1", 0x6001),
        device(0x0900, 1, {5}, "Single RS232-HS", "FTS1", 0x6014),
    });
    EXPECT_EQ(descriptions(entries),
              (std::vector<std::string>{"Tarn Artix 7 FPGA Module A", "Tarn Artix 7 FPGA Module B", "Quad RS232-HS A",
                                        "Quad RS232-HS B", "Quad RS232-HS C", "Quad RS232-HS D", "FT232R USB UART",
                                        "Single RS232-HS"}));
    const FT_DEVICE_LIST_INFO_NODE& b = entries[1].node;
    EXPECT_STREQ(b.SerialNumber, "TA000001B");
    EXPECT_EQ(b.Type, static_cast<FT_ULONG>(FT_DEVICE_2232H));
    // Vendor ID in the upper half, product ID in the lower.
    EXPECT_EQ(b.ID, 0x04036010u);
    EXPECT_EQ(b.LocId, 0x01200002u);
    EXPECT_EQ(b.Flags, static_cast<FT_ULONG>(FT_FLAGS_HISPEED));
    EXPECT_EQ(b.ftHandle, nullptr);
    EXPECT_EQ(entries[1].interface, 1u);
    // Index 6 follows from the two nodes of the first device and the four of the second.
    EXPECT_EQ(entries[6].node.ID, 0x04036001u);
    EXPECT_EQ(entries[6].node.Flags, 0u);  // a full-speed part is never flagged high-speed
    EXPECT_EQ(entries[6].node.Type, static_cast<FT_ULONG>(FT_DEVICE_232R));
}

// Devices are passed in reverse of the expected order. Bus is compared first, then the path, where
// {3} sorts before the longer {3, 1}. Each device fills two adjacent entries, hence the even
// indices.
TEST(ListNode, OrderComesFromBusAndPortPathNotFromEnumeration) {
    const std::vector<ListEntry> entries = buildEntries({
        device(0x0700, 2, {1}, "Board", "S3"),
        device(0x0700, 1, {3, 1}, "Board", "S2"),
        device(0x0700, 1, {3}, "Board", "S1"),
    });
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_STREQ(entries[0].node.SerialNumber, "S1A");
    EXPECT_STREQ(entries[2].node.SerialNumber, "S2A");
    EXPECT_STREQ(entries[4].node.SerialNumber, "S3A");
}

// Empty text stays empty instead of becoming a bare letter. The chip is a high-speed part, but the
// flag also needs a high-speed link.
TEST(ListNode, DeviceWithUnreadableStringsIsListedWithEmptyTextAndSlowLinkIsNotHighSpeed) {
    DeviceRecord locked = device(0x0700, 1, {1}, "", "");
    locked.highSpeedLink = false;
    const std::vector<ListEntry> entries = buildEntries({locked});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].node.Description, "");
    EXPECT_STREQ(entries[1].node.SerialNumber, "");
    EXPECT_EQ(entries[0].node.Flags, 0u);
}
