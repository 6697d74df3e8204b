// Every simulated chip, as the engine identifies it from its SFDP and the chip table: the figures
// it works with and where each came from, the protection its status bits read as, then a small
// image written beside other data, which must change no byte outside the image. Among them the
// legacy chips that answer a known ID but behave otherwise (the MX25L6405's 0x20 erases 64 KiB).
#include <algorithm>

#include "fast_fixture.h"

using fastflash::Result;
using fastflash::Source;

namespace {

struct Erase {
    std::uint8_t opcode;
    std::uint32_t size, step;  // the unit kept around it, and how often the command is sent
};

constexpr std::uint32_t KiB = 1024, MiB = 1024 * KiB;
constexpr Erase none{0, 0, 0};

struct Case {
    const char* profile;
    std::vector<std::uint8_t> id;  // what read ID answers instead of the profile's; empty: the profile's
    const char* chip;
    std::uint32_t pageSize;
    Erase small, block;
    std::uint32_t blockEraseMaxUs, pageProgramMaxUs, clockHz;
    Source pageSource, blockSource, protectionSource;
    fastflash::AddressRange protectedByBp0;
    std::vector<std::string> erasesCarriedOut;  // for the image below
};

const std::vector<std::string> twoSectors = {"20@011000", "20@012000"};

const Case cases[] = {
    {"W25Q128JV", {}, "W25Q128JV/FV/BV", 256, {0x20, 4 * KiB, 4 * KiB}, {0xD8, 64 * KiB, 64 * KiB}, 2240000, 4224,
     30000000, Source::sfdp, Source::sfdp, Source::table, {0xFC0000, 16 * MiB}, twoSectors},
    // SFDP 1.0 gives no page size and no times: those from the table.
    {"N25Q128A", {}, "N25Q128A/MT25QL128", 256, {0x20, 4 * KiB, 4 * KiB}, {0xD8, 64 * KiB, 64 * KiB}, 3000000, 5000,
     30000000, Source::table, Source::sfdp, Source::table, {0xFF0000, 16 * MiB}, twoSectors},
    // Its SFDP's maxima are the longer; the chips sharing C2 20 17 decode BP otherwise.
    {"MX25L6433F", {}, "MX25L6433F", 256, {0x20, 4 * KiB, 4 * KiB}, {0xD8, 64 * KiB, 64 * KiB}, 2048000, 3072,
     30000000, Source::sfdp, Source::sfdp, Source::sharedId, {0, 8 * MiB}, twoSectors},
    // No SFDP: what is safe for every chip answering C2 20 17, so 0x20 (64 KiB on this one) is
    // not used.
    {"MX25L6405", {}, "MX25L6433F", 256, none, {0xD8, 64 * KiB, 64 * KiB}, 4000000, 6000, 30000000, Source::sharedId,
     Source::sharedId, Source::sharedId, {0, 8 * MiB}, {"D8@010000"}},
    {"S25FL129P", {}, "S25FL129P (256 KiB sectors)", 256, none, {0xD8, 256 * KiB, 256 * KiB}, 3900000, 3000, 30000000,
     Source::table, Source::table, Source::table, {0xFC0000, 16 * MiB}, {"D8@000000"}},
    {"S25FL128S", {}, "S25FL128S/127S (256 KiB sectors)", 512, none, {0xD8, 256 * KiB, 256 * KiB}, 2600000, 1300,
     30000000, Source::table, Source::table, Source::table, {0xFC0000, 16 * MiB}, {"D8@000000"}},
    // A fifth ID byte no entry has: the family's members may erase 64 or 256 KiB with 0xD8.
    {"S25FL128S",
     {0x01, 0x20, 0x18, 0x4D, 0x02, 0x80},
     "S25FL128S/127S of a layout its extended ID (4D 02 80) does not tell",
     256,
     none,
     {0xD8, 256 * KiB, 64 * KiB},
     3900000,
     3000,
     30000000,
     Source::sharedId,
     Source::sharedId,
     Source::table,
     {0xFC0000, 16 * MiB},
     {"D8@000000", "D8@010000", "D8@020000", "D8@030000"}},
    {"GD25Q128C", {}, "GD25Q128C", 256, {0x20, 4 * KiB, 4 * KiB}, {0xD8, 64 * KiB, 64 * KiB}, 2400000, 4800, 30000000,
     Source::sharedId, Source::sharedId, Source::table, {0xFC0000, 16 * MiB}, twoSectors},
    // An ID the table lacks: SFDP's figures at 15 MHz, any BP bit the whole chip.
    {"W25Q32JV", {}, "unknown chip EF 40 16", 256, {0x20, 4 * KiB, 4 * KiB}, {0xD8, 64 * KiB, 64 * KiB}, 2240000, 4224,
     15000000, Source::sfdp, Source::sfdp, Source::unknownChip, {0, 4 * MiB}, twoSectors},
};

Source sourceOf(const fastflash::Identity& identity, const std::string& figure) {
    for (const fastflash::FigureSource& source : identity.sources)
        if (source.figure == figure) return source.source;
    ADD_FAILURE() << "no source for " << figure;
    return Source::stated;
}

void expectErase(const fastflash::EraseCommand& decided, const Erase& expected) {
    EXPECT_EQ(decided.opcode, expected.opcode);
    EXPECT_EQ(decided.size, expected.size);
    if (expected.opcode != 0) {
        EXPECT_EQ(decided.stepSize(), expected.step);
    }
}

std::size_t differingBytes(const Bytes& a, const Bytes& b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) count += a[i] != b[i];
    return count;
}

}  // namespace

TEST_F(FastTest, EveryProfileIsIdentifiedSafelyAndKeepsTheDataAroundAnImage) {
    for (int i = 0; i < tsim_chip_count(); ++i) {
        tsim_chip profile{};
        ASSERT_EQ(tsim_chip_get(i, &profile), 0);
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                                [&profile](const Case& c) { return std::string(c.profile) == profile.name; }))
            << profile.name << " has no case";
    }
    const std::uint32_t address = 0x11000;
    const Bytes image = randomBytes(5000, 61);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.id.empty() ? "" : " answering another ID"));
        freshBoard(c.profile);
        if (!c.id.empty()) tsim_set_flash_id(board, c.id.data(), c.id.size());
        tsim_set_flash_status(board, 0x04, 0x00);  // BP0
        fastflash::Identity identity;
        ASSERT_EQ(engine.identify(listed(), options, identity), Result::completed)
            << testing::PrintToString(reporter.lines);
        EXPECT_EQ(identity.chipName, c.chip);
        EXPECT_EQ(identity.chip.pageSize, c.pageSize);
        expectErase(identity.chip.smallErase, c.small);
        expectErase(identity.chip.blockErase, c.block);
        EXPECT_EQ(identity.chip.blockErase.maxUs, c.blockEraseMaxUs);
        EXPECT_EQ(identity.chip.pageProgramMaxUs, c.pageProgramMaxUs);
        EXPECT_EQ(identity.clockHz, c.clockHz);
        EXPECT_EQ(sourceOf(identity, "page_size"), c.pageSource);
        EXPECT_EQ(sourceOf(identity, "erase_0xD8"), c.blockSource);
        EXPECT_EQ(sourceOf(identity, "protection"), c.protectionSource);
        EXPECT_EQ(identity.protectedRange.begin, c.protectedByBp0.begin);
        EXPECT_EQ(identity.protectedRange.end, c.protectedByBp0.end);

        tsim_set_flash_status(board, 0x00, 0x00);
        const Bytes before = flashContents(board, 0, identity.size);
        EXPECT_EQ(engine.program(listed(), image, address, options), Result::completed)
            << testing::PrintToString(reporter.lines);
        Bytes expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + address);
        const Bytes after = flashContents(board, 0, identity.size);
        EXPECT_EQ(differingBytes(after, expected), 0u);
        std::vector<std::string> erases;
        for (const std::string& change : changesCarriedOut(board))
            if (change.substr(0, 2) != "02") erases.push_back(change);
        EXPECT_EQ(erases, c.erasesCarriedOut);
    }
}
