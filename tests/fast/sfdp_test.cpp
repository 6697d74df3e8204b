// JESD216 parsing over tables that chips published: each dump is copied, as printed, from the
// public source named beside it. The expected figures come from those sources (the decoded
// parameters printed with the dump, the chip's datasheet) or are worked out by hand from the
// bytes in the comment; none comes from this parser.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sfdp.h"

using namespace fastflash;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const std::string& text) {
    Bytes bytes;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// Answers what the dump holds and fails past its end, as a recorded table does.
SfdpResult parse(const Bytes& dump) {
    return parseSfdp([&dump](std::uint32_t address, std::uint8_t* out, std::size_t count) {
        if (address > dump.size() || count > dump.size() - address) return false;
        std::memcpy(out, dump.data() + address, count);
        return true;
    });
}

// Winbond W25Q128JV-IQ (EF 40 18): Linux commit 83e824a4a595 (Linus Walleij, the flags of
// "w25q128"), hexdump -v -C of /sys/.../spi-nor/sfdp in its message. SFDP 1.5, one parameter
// header: the Basic Flash Parameter Table, 16 DWORDs at 0x80.
const Bytes w25q128jv = fromHex(
    "53 46 44 50 05 01 00 ff  00 05 01 10 80 00 00 ff"
    "ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff"
    "ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff"
    "ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff"
    "ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff"
    "ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff"
    "ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff"
    "ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff"
    "e5 20 f9 ff ff ff ff 07  44 eb 08 6b 08 3b 42 bb"
    "fe ff ff ff ff ff 00 00  ff ff 40 eb 0c 20 0f 52"
    "10 d8 00 00 36 02 a6 00  82 ea 14 c9 e9 63 76 33"
    "7a 75 7a 75 f7 a2 d5 5c  19 f7 4d ff e9 30 f8 80");

// Winbond W25Q128RV (the same EF 40 18): linux-mtd patch "mtd: spi-nor: winbond: Add support for
// W25Q12RV-Q/N" (Miquel Raynal, v5 12/25), xxd -p of the sysfs file. SFDP 1.10, BFPT 1.8 with
// 23 DWORDs; the patch notes that the chip states half its size, and its decoded parameters
// show status 2 written with 0x31.
const Bytes w25q128rv = fromHex(
    "534644500a0100ff00080117800000ffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffe520f9ffffffff0344eb086b083b42bbfeffffffffff"
    "0000ffff44eb0c200f5210d80000142a010186e114c1e96376337a757a75"
    "f7a2d55c39f66dffe930f880000000000000ac0000000000f7f5ffff0f00"
    "0000060d44bd27ed080d");

// Zetta ZD25Q128C (answering Winbond's EF 40 18): Linux commit "mtd: spi-nor: winbond: add Zetta
// ZD25Q128C support" (Michael Walle), xxd -p of the sysfs file. JESD216 1.0: a 9-DWORD BFPT at
// 0x30 and a vendor table; the commit notes that its size parameters are wrong.
const Bytes zd25q128c = fromHex(
    "53464450000101ff00000109300000ffb3000103600000ffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffe520f9ffffffff0044eb086b"
    "083b80bbeeffffffffff00ffffff00ff0c200f5210d80881ffffffffffff"
    "ffffffffffff003600279ff97764fccbffff");

Bytes edited(Bytes dump, std::size_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), dump.begin() + static_cast<std::ptrdiff_t>(offset));
    return dump;
}

}  // namespace

TEST(Sfdp, ReadsTheRecordedTables) {
    // W25Q128JV. Linux's params for this table (and for the -M part's, which it equals but for
    // its last bytes) list erase commands 20 (4 KiB), 52 (32 KiB), d8 (64 KiB), page size 256,
    // 16 MiB, 3 address bytes. Times by hand: DWORD 10 = 0x00A60236, multiplier 2 x (6 + 1) = 14;
    // type 1 (3 + 1) x 16 ms, type 2 (0 + 1) x 128 ms, type 3 (9 + 1) x 16 ms. DWORD 11 =
    // 0xC914EA82: multiplier 2 x (2 + 1) = 6, page 2^8, page program (10 + 1) x 64 us, chip erase
    // (9 + 1) x 4 s (the datasheet's 40 s). DWORD 15 = 0xFF4DF719: QER 100b.
    {
        const SfdpResult result = parse(w25q128jv);
        ASSERT_EQ(result.kind, SfdpResult::valid) << result.reason;
        const SfdpInfo& info = result.info;
        EXPECT_EQ(info.revisionText(), "SFDP 1.5 (JESD216A)");
        EXPECT_EQ(info.bfptDwords, 16u);
        EXPECT_EQ(info.size, 16u << 20);
        EXPECT_EQ(info.smallEraseOpcode, 0x20);
        const SfdpEraseType expected[4] = {
            {0x20, 4096, 64000, 896000}, {0x52, 32768, 128000, 1792000}, {0xD8, 65536, 160000, 2240000}, {}};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(info.eraseTypes[i].opcode, expected[i].opcode);
            EXPECT_EQ(info.eraseTypes[i].size, expected[i].size);
            EXPECT_EQ(info.eraseTypes[i].typicalUs, expected[i].typicalUs);
            EXPECT_EQ(info.eraseTypes[i].maxUs, expected[i].maxUs);
        }
        EXPECT_EQ(info.pageSize, 256u);
        EXPECT_EQ(info.pageProgramTypicalUs, 704u);
        EXPECT_EQ(info.pageProgramMaxUs, 4224u);
        EXPECT_EQ(info.chipEraseTypicalUs, 40000000u);
        EXPECT_EQ(info.chipEraseMaxUs, 560000000u) << "the erase multiplier, the longer of the two";
        EXPECT_EQ(info.quadEnable, QuadEnable::sr2Bit1);
        EXPECT_FALSE(info.hasSectorMap);
    }
    // W25Q128RV: a later revision, longer than this parser knows. DWORD 2 = 0x03FFFFFF (64 Mbit,
    // the wrong size the patch mentions); DWORD 10 = 0x01012A14, multiplier 10, types 32 ms,
    // 96 ms, 128 ms; DWORD 11 = 0xC114E186, page program 128 us x 14, chip erase 8 s; DWORD 15 =
    // 0xFF6DF639: QER 110b, status 2 written with 0x31 as the patch says.
    {
        const SfdpResult result = parse(w25q128rv);
        ASSERT_EQ(result.kind, SfdpResult::valid) << result.reason;
        const SfdpInfo& info = result.info;
        EXPECT_EQ(info.revisionText(), "SFDP 1.8 (JESD216D)");
        EXPECT_EQ(info.bfptDwords, 23u);
        EXPECT_EQ(info.size, 8u << 20);
        EXPECT_EQ(info.eraseTypes[0].typicalUs, 32000u);
        EXPECT_EQ(info.eraseTypes[1].typicalUs, 96000u);
        EXPECT_EQ(info.eraseTypes[2].typicalUs, 128000u);
        EXPECT_EQ(info.eraseTypes[2].maxUs, 1280000u);
        EXPECT_EQ(info.pageProgramMaxUs, 128u * 14);
        EXPECT_EQ(info.chipEraseTypicalUs, 8000000u);
        EXPECT_EQ(info.quadEnable, QuadEnable::sr2Bit1Write31);
    }
    // ZD25Q128C, JESD216 1.0: 9 DWORDs give density and erase types, no times, no page size and
    // no QER. DWORD 2 = 0x00FFFFFF: 16 Mbit, the wrong size of the commit; erase type 4 is a
    // 256-byte erase with 0x81.
    {
        const SfdpResult result = parse(zd25q128c);
        ASSERT_EQ(result.kind, SfdpResult::valid) << result.reason;
        const SfdpInfo& info = result.info;
        EXPECT_EQ(info.revisionText(), "SFDP 1.0 (JESD216)");
        EXPECT_EQ(info.size, 2u << 20);
        EXPECT_EQ(info.eraseTypes[2].opcode, 0xD8);
        EXPECT_EQ(info.eraseTypes[2].size, 65536u);
        EXPECT_EQ(info.eraseTypes[3].opcode, 0x81);
        EXPECT_EQ(info.eraseTypes[3].size, 256u);
        EXPECT_FALSE(info.hasTimes);
        EXPECT_EQ(info.eraseTypes[2].maxUs, 0u);
        EXPECT_EQ(info.pageSize, 0u);
        EXPECT_EQ(info.quadEnable, QuadEnable::notGiven);
    }
}

TEST(Sfdp, DensityInEitherEncoding) {
    // The W25Q128JV's table with DWORD 2 (at 0x84) written as 2^N bits, edited for this test.
    struct Case {
        Bytes dword2;
        SfdpResult::Kind kind;
        std::uint32_t size;
    };
    const Case cases[] = {
        {{0x1B, 0x00, 0x00, 0x80}, SfdpResult::valid, 16u << 20},  // 2^27 bits
        {{0x17, 0x00, 0x00, 0x80}, SfdpResult::valid, 1u << 20},   // 2^23 bits
        {{0x22, 0x00, 0x00, 0x80}, SfdpResult::refused, 0},        // 2^34 bits: 2 GiB
        {{0x40, 0x00, 0x00, 0x80}, SfdpResult::malformed, 0},      // 2^64 bits
        {{0xFF, 0xFF, 0xFF, 0x0F}, SfdpResult::refused, 0},        // 256 Mbit as a count
        {{0x06, 0x00, 0x00, 0x00}, SfdpResult::malformed, 0},      // 7 bits
    };
    for (const Case& c : cases) {
        const SfdpResult result = parse(edited(w25q128jv, 0x84, c.dword2));
        SCOPED_TRACE(result.reason);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == SfdpResult::valid) {
            EXPECT_EQ(result.info.size, c.size);
        }
    }
    EXPECT_EQ(parse(edited(w25q128jv, 0x84, {0x22, 0x00, 0x00, 0x80})).reason,
              "refused: the chip holds 2048 MiB, more than 16 MiB");
}

TEST(Sfdp, RefusesWhatCannotBeRightWithOneLine) {
    struct Case {
        const char* what;
        Bytes dump;
        SfdpResult::Kind kind;
        const char* reason;
    };
    const Bytes truncated(w25q128jv.begin(), w25q128jv.begin() + 0xA0);
    const Case cases[] = {
        {"no SFDP at all", Bytes(256, 0xFF), SfdpResult::absent, "no SFDP: the chip does not answer 0x5A"},
        {"bad signature", edited(w25q128jv, 0, {0x53, 0x46, 0x44, 0x51}), SfdpResult::malformed,
         "malformed: signature 0x51444653 instead of \"SFDP\""},
        {"truncated table", truncated, SfdpResult::malformed,
         "malformed: truncated, the Basic Flash Parameter Table at 0x000080 (64 bytes) could not be read"},
        {"only a header", Bytes(w25q128jv.begin(), w25q128jv.begin() + 8), SfdpResult::malformed,
         "malformed: truncated, the parameter headers (1) could not be read"},
        {"major revision 2", edited(w25q128jv, 5, {0x02}), SfdpResult::malformed, "malformed: SFDP major revision 2"},
        {"first header not the BFPT", edited(w25q128jv, 8, {0x81}), SfdpResult::malformed,
         "malformed: the first parameter header is not the Basic Flash Parameter Table"},
        {"BFPT of 8 DWORDs", edited(w25q128jv, 11, {0x08}), SfdpResult::malformed,
         "malformed: Basic Flash Parameter Table of 8 DWORDs, fewer than 9"},
        {"pointer outside", edited(w25q128jv, 12, {0x00, 0xFF, 0xFF}), SfdpResult::malformed,
         "malformed: the Basic Flash Parameter Table at 0xFFFF00 (64 bytes) lies outside the SFDP area"},
        {"pointer into the headers", edited(w25q128jv, 12, {0x08, 0x00, 0x00}), SfdpResult::malformed,
         "malformed: the Basic Flash Parameter Table at 0x000008 overlaps the parameter headers"},
        {"pointer not aligned", edited(w25q128jv, 12, {0x82, 0x00, 0x00}), SfdpResult::malformed,
         "malformed: the Basic Flash Parameter Table at 0x000082 is not DWORD-aligned"},
        // DWORD 1 bits 18:17 = 10b: four-byte addresses only.
        {"four-byte only", edited(w25q128jv, 0x82, {0xFD}), SfdpResult::refused,
         "refused: the chip takes four-byte addresses only"},
        // Erase type 3 (DWORD 9, 0xA0) of 2^25 bytes on a 16 MiB chip.
        {"erase larger than the chip", edited(w25q128jv, 0xA0, {0x19}), SfdpResult::malformed,
         "malformed: erase type 3 erases 2^25 bytes on a chip of 16 MiB"},
        {"erase size exponent past any chip", edited(w25q128jv, 0xA0, {0xFF}), SfdpResult::malformed,
         "malformed: erase type 3 erases 2^255 bytes on a chip of 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SfdpResult result = parse(c.dump);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.reason.find('\n'), std::string::npos);
    }
}

TEST(Sfdp, QuadEnableReservedValueIsNoAnswer) {
    // DWORD 15 of the W25Q128JV's table (0xB8) with bits 22:20 set to each value.
    const QuadEnable expected[8] = {QuadEnable::noBit,          QuadEnable::sr2Bit1Buggy, QuadEnable::sr1Bit6,
                                    QuadEnable::sr2Bit7,        QuadEnable::sr2Bit1,      QuadEnable::sr2Bit1Read35,
                                    QuadEnable::sr2Bit1Write31, QuadEnable::notGiven};
    for (std::uint8_t qer = 0; qer < 8; ++qer) {
        const std::uint8_t byte2 = static_cast<std::uint8_t>((0x4D & ~0x70) | qer << 4);
        const SfdpResult result = parse(edited(w25q128jv, 0xBA, {byte2}));
        ASSERT_EQ(result.kind, SfdpResult::valid);
        EXPECT_EQ(result.info.quadEnable, expected[qer]) << int(qer);
    }
}

// No public dump of a chip of at most 16 MiB with a Sector Map table was reached, so this one is
// built to the JESD216 layout on the W25Q128JV's table: a second parameter header (ID FF81, 4
// DWORDs at 0xC0) and one configuration whose first 64 KiB take erase types 1 and 3 (4 KiB and
// 64 KiB) and whose rest takes type 3 only.
TEST(Sfdp, SectorMapSaysWhereASmallEraseIsAllowed) {
    Bytes dump = edited(w25q128jv, 6, {0x01});
    dump = edited(dump, 16, {0x81, 0x00, 0x01, 0x04, 0xC0, 0x00, 0x00, 0xFF});
    dump.resize(0xC0);
    const Bytes map = {
        0x03, 0x00, 0x02, 0x00,  // map descriptor, last: configuration 0, 3 regions
        0x05, 0xFF, 0x00, 0x00,  // 0x000000-0x00FFFF: types 1 and 3
        0x04, 0xFF, 0x00, 0x00,  // 0x010000-0x01FFFF: type 3
        0x04, 0xFF, 0xFD, 0x00,  // 0x020000-0xFFFFFF: type 3
    };
    dump.insert(dump.end(), map.begin(), map.end());
    const SfdpResult result = parse(dump);
    ASSERT_EQ(result.kind, SfdpResult::valid) << result.reason;
    const SfdpInfo& info = result.info;
    ASSERT_TRUE(info.hasSectorMap);
    ASSERT_EQ(info.sectorMap.configurations.size(), 1u);
    EXPECT_EQ(info.sectorMap.configurations[0].regions.size(), 3u);
    EXPECT_TRUE(info.eraseAllowed(0x20, 0x1000, 0x2000));
    EXPECT_FALSE(info.eraseAllowed(0x20, 0x10000, 0x11000));
    EXPECT_FALSE(info.eraseAllowed(0x20, 0xF000, 0x11000)) << "a range that leaves the small-erase region";
    EXPECT_TRUE(info.eraseAllowed(0xD8, 0x20000, 0x30000));
    EXPECT_FALSE(info.eraseAllowed(0x52, 0, 0x8000)) << "type 2 is allowed nowhere in this map";
    EXPECT_FALSE(info.eraseAllowed(0xD8, 0x1000, 0x11000)) << "not aligned to 64 KiB";

    // Regions that do not cover the chip are refused.
    const SfdpResult short_ = parse(edited(dump, 0xC0 + 14, {0xFC}));
    EXPECT_EQ(short_.kind, SfdpResult::malformed);
    EXPECT_EQ(short_.reason, "malformed: sector map configuration 0 covers 16320 KiB of a 16 MiB chip");
}
