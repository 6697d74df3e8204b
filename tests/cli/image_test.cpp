// Image files as the command line reads them: detection by content, then by extension; Xilinx
// bitstreams; Intel HEX with its records, checksums, gaps and overlaps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "image/image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs image::parse on files built in memory and checks either the segments, format and header it
// returns or the message it leaves in ImageError. The helpers build well-formed Intel HEX records
// and bitstreams; the tests for refusals then damage one detail at a time, so that the reason
// reported can be tied to it. The file name passed to parse matters only for its extension, as the
// content is handed over directly.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One Intel HEX record with its checksum.
std::string record(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
    // The count, the 16-bit address with its high byte first, and the type come before the data,
    // and all of them enter the checksum.
    Bytes bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                static_cast<std::uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum is the two's complement of the sum, so the whole record adds up to 0 modulo
    // 256. For type 0, offset 0 and data 1, 2, 3, 4 the sum is 0x0E and the checksum 0xF2.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    // Two digits and the terminating null that snprintf writes.
    char hex[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

// No data, address 0 and type 1 add up to 1, hence the checksum FF.
const std::string endOfFile = ":00000001FF\r\n";

// A bitstream with the fields in the order the vendor's tools write them.
Bytes bitstream(const std::string& design, const std::string& part, const Bytes& payload,
                std::uint32_t announced = 0) {
    // Thirteen bytes come before the first field's key; the test that damages a key counts on
    // this.
    Bytes b{0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
    // A text field is its key, a two-byte length with the high byte first, the text and a null.
    // The length includes the null: "top" is announced as 4 and the field takes 7 bytes in all.
    const auto field = [&b](char key, const std::string& value) {
        b.push_back(static_cast<std::uint8_t>(key));
        const std::size_t length = value.size() + 1;
        b.push_back(static_cast<std::uint8_t>(length >> 8));
        b.push_back(static_cast<std::uint8_t>(length));
        b.insert(b.end(), value.begin(), value.end());
        b.push_back(0);
    };
    field('a', design);
    field('b', part);
    field('c', "2026/12/01");
    field('d', "12:34:56");
    // An announced length of 0 means the payload's true size, so a caller passes another value
    // only to make the header disagree with the data.
    const std::uint32_t length = announced != 0 ? announced : static_cast<std::uint32_t>(payload.size());
    b.push_back('e');
    // Unlike the text fields, the data field has a four-byte length, high byte first, and no null
    // at its end.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(length >> shift));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

}  // namespace

TEST(ImageFile, ABitstreamGivesItsHeaderAndItsPayloadAtAddressZero) {
    const Bytes payload{0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    image::ImageError error;
    const auto parsed = image::parse(bitstream("top;UserID=0XFFFFFFFF;Version=2023.2", "7a35tcsg324", payload),
                                     "design.bit", error);
    ASSERT_TRUE(parsed) << error.message;
    EXPECT_EQ(parsed->format, image::Format::bitstream);
    ASSERT_TRUE(parsed->header);
    EXPECT_EQ(parsed->header->design, "top;UserID=0XFFFFFFFF;Version=2023.2");
    EXPECT_EQ(parsed->header->part, "7a35tcsg324");
    EXPECT_EQ(parsed->header->date, "2026/12/01");
    EXPECT_EQ(parsed->header->time, "12:34:56");
    EXPECT_EQ(parsed->header->payloadLength, payload.size());
    ASSERT_EQ(parsed->segments.size(), 1u);
    EXPECT_EQ(parsed->segments[0].address, 0u);
    EXPECT_EQ(parsed->segments[0].bytes, payload);
}

TEST(ImageFile, MalformedBitstreamsAreRefusedWithTheReason) {
    const Bytes good = bitstream("top", "7a35t", Bytes(100, 0x11));
    struct Case {
        const char* name;
        Bytes content;
        const char* reason;
    };
    Bytes wrongKey = good;
    wrongKey[13 + 3 + 4] = 'x';  // the part's key after the design field "top\0"
    // The design field ends at 13 + 7 = 20, so the file cut to 20 bytes stops exactly where the
    // part's key should follow.
    const Case cases[] = {
        {"payload shorter than announced", bitstream("top", "7a35t", Bytes(100, 0x11), 200),
         "announces 200 bytes of data, the file holds 100"},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 20), "ends early"},
        {"a field out of order", wrongKey, "field 'b' expected"},
        {"empty data field", bitstream("top", "7a35t", {}), "data field is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image::ImageError error;
        EXPECT_FALSE(image::parse(c.content, "design.bit", error));
        EXPECT_THAT(error.message, testing::HasSubstr(c.reason));
    }
}

TEST(ImageFile, ArtixSevenPartsAreTold) {
    // The "xc" prefix is optional, case does not matter, and package and speed suffixes are
    // allowed. The refused list below adds other families and a bare "7a" with no number after it.
    for (const char* part : {"7a35tcsg324", "xc7a100tfgg484-2", "XC7A200T", "7a12ticsg325"})
        EXPECT_TRUE(image::isArtix7Part(part)) << part;
    for (const char* part : {"7k325tffg900", "xc7z020clg400", "xc6slx9", "7a", "", "a7"})
        EXPECT_FALSE(image::isArtix7Part(part)) << part;
}

TEST(ImageFile, IntelHexRecordsBecomeSegmentsWithTheirGaps) {
    // A type 4 record gives the upper 16 bits of the address, so 0x0001 means 0x10000. A type 2
    // record gives a base in units of 16 bytes, so 0x2000 means 0x20000; it replaces the earlier
    // base, otherwise the last data would land at 0x30010.
    const std::string file = record(0x04, 0, {0x00, 0x01}) +             // base 0x10000
                             record(0x00, 0x0000, {1, 2, 3, 4}) +         // 0x10000
                             record(0x00, 0x0004, {5, 6}) +               // touches: same segment
                             record(0x00, 0x0100, {7}) +                  // a gap: new segment
                             record(0x02, 0, {0x20, 0x00}) +              // segment base 0x20000
                             record(0x00, 0x0010, {8, 9}) +               // 0x20010
                             record(0x05, 0, {0x00, 0x00, 0x00, 0x00}) +  // start address: ignored
                             record(0x03, 0, {0x00, 0x00, 0x00, 0x00}) + endOfFile;
    image::ImageError error;
    const auto parsed = image::parse(text(file), "flash.mcs", error);
    ASSERT_TRUE(parsed) << error.message;
    EXPECT_EQ(parsed->format, image::Format::intelHex);
    ASSERT_EQ(parsed->segments.size(), 3u);
    EXPECT_EQ(parsed->segments[0].address, 0x10000u);
    EXPECT_EQ(parsed->segments[0].bytes, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(parsed->segments[1].address, 0x10100u);
    EXPECT_EQ(parsed->segments[2].address, 0x20010u);
    EXPECT_EQ(parsed->segments[2].bytes, (Bytes{8, 9}));
    EXPECT_TRUE(parsed->hasGaps());
    // Only data bytes count, 6 + 1 + 2, not the gaps between the segments.
    EXPECT_EQ(parsed->byteCount(), 9u);
}

TEST(ImageFile, RecordsOutOfOrderAreSortedAndJoined) {
    // The second record fills 0x00 to 0x0F and so ends just where the first begins: sorted, they
    // form one segment of 16 + 2 bytes.
    const std::string file = record(0x00, 0x0010, {3, 4}) + record(0x00, 0x0000, Bytes(16, 1)) + endOfFile;
    image::ImageError error;
    const auto parsed = image::parse(text(file), "x.hex", error);
    ASSERT_TRUE(parsed) << error.message;
    ASSERT_EQ(parsed->segments.size(), 1u);
    EXPECT_EQ(parsed->segments[0].bytes.size(), 18u);
    EXPECT_FALSE(parsed->hasGaps());
}

TEST(ImageFile, BadIntelHexIsRefusedWithItsLineNumber) {
    const std::string good = record(0x00, 0, {1, 2, 3, 4});
    std::string badChecksum = good;
    // With the line end taking two characters, the third from the end is the checksum's last
    // digit. It is swapped for another valid digit, so F2 becomes F0 and nothing but the checksum
    // is wrong.
    badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {"checksum", good + badChecksum + endOfFile, "line 2: checksum mismatch"},
        {"not hex", good + ":0400000001G20304F2\r\n" + endOfFile, "line 2: not a hex digit"},
        {"odd digits", good + ":0400000001020304F\r\n" + endOfFile, "line 2: odd number of hex digits"},
        {"length", good + record(0x00, 4, {1, 2}).replace(1, 2, "03") + endOfFile, "line 2: record length 3"},
        {"no colon", good + "0400000001020304F2\r\n" + endOfFile, "line 2: a record must start with ':'"},
        {"overlap", good + record(0x00, 2, {9, 9}) + endOfFile, "line 2: its data overlaps"},
        {"unknown type", good + record(0x07, 0, {}) + endOfFile, "line 2: unknown record type 7"},
        {"missing end", good, "the end-of-file record is missing"},
        {"data after the end", good + endOfFile + good, "line 3: a record after the end-of-file record"},
        {"no data", endOfFile, "the file holds no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image::ImageError error;
        EXPECT_FALSE(image::parse(text(c.file), "flash.mcs", error));
        EXPECT_THAT(error.message, testing::HasSubstr(c.message));
    }
}

// The content tells the format; the extension only refuses a file that is not what it claims.
TEST(ImageFile, DetectionByContentFirstAndExtensionSecond) {
    const Bytes rawBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    const Bytes hexText = text(record(0x00, 0, {1, 2}) + endOfFile);
    struct Case {
        const char* name;
        Bytes content;
        const char* file;
        bool accepted;
        // Compared only when the file is accepted; in the refused cases it has no effect.
        image::Format format;
    };
    // Raw data has no mark of its own, so it is accepted under .bin or no extension, but refused
    // under a name that promises a structured format, in either case of letters. An empty file is
    // refused even as .bin.
    const Case cases[] = {
        {"raw .bin", rawBytes, "top.bin", true, image::Format::raw},
        {"raw without extension", rawBytes, "top", true, image::Format::raw},
        {"Intel HEX named .bin", hexText, "top.bin", true, image::Format::intelHex},
        {"bitstream named .bin", bitstream("t", "7a35t", {1}), "top.bin", true, image::Format::bitstream},
        {"raw named .mcs", rawBytes, "top.mcs", false, image::Format::raw},
        {"raw named .HEX", rawBytes, "top.HEX", false, image::Format::raw},
        {"raw named .bit", rawBytes, "top.bit", false, image::Format::raw},
        {"empty", {}, "top.bin", false, image::Format::raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image::ImageError error;
        const auto parsed = image::parse(c.content, c.file, error);
        // This must stop the test on a mismatch, because the branches below rely on parsed and
        // accepted agreeing.
        ASSERT_EQ(parsed.has_value(), c.accepted) << error.message;
        if (parsed) {
            EXPECT_EQ(parsed->format, c.format);
        } else {
            EXPECT_FALSE(error.message.empty());
        }
    }
}
