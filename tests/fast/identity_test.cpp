// Identity first: what the engine refuses before anything changes, and clearing protection.
#include <algorithm>
#include <cstdio>

#include "fast_fixture.h"

using fastflash::Result;
using testing::IsEmpty;

namespace {

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// The board's SFDP table as its profile has it, edited by edit, answered in its place.
void answerEditedSfdp(int board, const std::function<void(Bytes& table, std::size_t bfpt)>& edit) {
    tsim_chip chip{};
    tsim_board_chip(board, &chip);
    ASSERT_NE(chip.sfdp, nullptr);
    Bytes table(chip.sfdp, chip.sfdp + chip.sfdp_size);
    // The first parameter header (at 8) points at the Basic Flash Parameter Table.
    const std::size_t bfpt = table[12] | table[13] << 8 | table[14] << 16;
    edit(table, bfpt);
    tsim_set_flash_sfdp(board, table.data(), table.size());
}

void answerNoSfdp(int board) {
    const std::uint8_t none = 0;
    tsim_set_flash_sfdp(board, &none, 0);
}

void setDword(Bytes& table, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) table[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

TEST_F(FastTest, RefusesBeforeAnythingChanges) {
    struct Case {
        const char* name;
        const char* chip;
        std::function<void(int)> prepare;
        std::uint32_t address, length;
        Result result;
        const char* line;
    };
    const std::uint8_t zeros[3] = {0, 0, 0};
    const std::uint8_t unknown[3] = {0xBF, 0x26, 0x43};
    const Case cases[] = {
        {"ID all 0xFF", nullptr, [](int b) { tsim_set_data_in_stuck_high(b, 1); }, 0, 4096, Result::flashAbsent,
         "No flash answers on the board: read ID gives FF FF FF"},
        {"ID all 0x00", nullptr, [&](int b) { tsim_set_flash_id(b, zeros, 3); }, 0, 4096, Result::flashAbsent,
         "read ID gives 00 00 00"},
        {"unknown ID without SFDP", nullptr,
         [&](int b) {
             tsim_set_flash_id(b, unknown, 3);
             answerNoSfdp(b);
         },
         0, 4096, Result::flashUnknown, "The flash's ID BF 26 43 is not in the chip table and it has no SFDP"},
        {"SFDP of a chip taking four-byte addresses only", nullptr,
         [](int b) {
             answerEditedSfdp(b, [](Bytes& table, std::size_t bfpt) {
                 table[bfpt + 2] = static_cast<std::uint8_t>((table[bfpt + 2] & ~0x06) | 0x04);
             });
         },
         0, 4096, Result::flashUnknown, "its SFDP says the chip takes four-byte addresses only"},
        {"SFDP of a chip of 32 MiB", nullptr,
         [](int b) { answerEditedSfdp(b, [](Bytes& table, std::size_t bfpt) { setDword(table, bfpt + 4, 0x8000001C); }); },
         0, 4096, Result::flashUnknown, "its SFDP says the chip holds 32 MiB, more than 16 MiB"},
        {"image beyond the 8 MiB chip", "MX25L6433F", [](int) {}, 0x7FF000, 0x2000, Result::imageTooLarge,
         "does not fit the 8 MiB MX25L6433F"},
        {"image beyond 16 MiB", nullptr, [](int) {}, 0xFFF000, 0x2000, Result::imageTooLarge,
         "beyond the 16 MiB that three address bytes reach"},
        {"BP protects the top", nullptr, [](int b) { tsim_set_flash_status(b, 0x04, 0x00); }, 0xFFF000, 0x1000,
         Result::flashProtected, "The flash protects 0xFC0000-0xFFFFFF"},
        {"CMP protects it all", nullptr, [](int b) { tsim_set_flash_status(b, 0x00, 0x40); }, 0, 0x1000,
         Result::flashProtected, "The flash protects 0x000000-0xFFFFFF"},
        {"BP3 on the Micron part", "N25Q128A", [](int b) { tsim_set_flash_status(b, 0x40, 0x00); }, 0x800000, 0x100,
         Result::flashProtected, "The flash protects 0x800000-0xFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard(c.chip);
        c.prepare(board);
        const Bytes before = flashContents(board, 0, 1u << 20);
        const Result result = engine.program(listed(), randomBytes(c.length, 3), c.address, options);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(anyLineHas(reporter.lines, c.line)) << testing::PrintToString(reporter.lines);
        EXPECT_THAT(changesCarriedOut(board), IsEmpty());
        EXPECT_EQ(flashContents(board, 0, 1u << 20), before);
        EXPECT_TRUE(deviceClosed());
    }
}

// Protection that lies outside the blocks the image touches does not stand in the way.
TEST_F(FastTest, ProtectionElsewhereDoesNotStopAProgram) {
    tsim_set_flash_status(board, 0x04, 0x00);  // the top 256 KiB
    const Bytes image = randomBytes(5000, 4);
    EXPECT_EQ(engine.program(listed(), image, 0x1000, options), Result::completed);
    EXPECT_EQ(flashContents(board, 0x1000, image.size()), image);
}

// Clearing keeps every other bit (QE above all) and is confirmed by reading the registers back;
// the protection found is written back once the image is verified.
TEST_F(FastTest, ClearingProtectionKeepsQuadEnableAndIsReadBack) {
    struct Case {
        const char* chip;
        std::uint8_t status1, second;
        std::uint8_t clearedStatus1;
    };
    const Case cases[] = {
        {"W25Q128JV", 0x44, 0x42, 0x40},   // all but the top 4 KiB: SEC stays, CMP goes, QE stays
        {"MX25L6433F", 0x7C, 0x08, 0x40},  // QE in bit 6 stays, TB stays
        {"N25Q128A", 0x7C, 0x00, 0x20},    // bit 6 is BP3 here
        // Status 2 is written only with 0x31 (a two-byte 0x01 is refused): CMP goes, QE stays.
        {"GD25Q128C", 0x44, 0x42, 0x40},
    };
    options.unprotect = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        freshBoard(c.chip);
        tsim_set_flash_status(board, c.status1, c.second);
        const Bytes image = randomBytes(3000, 5);
        EXPECT_EQ(engine.program(listed(), image, 0, options), Result::completed)
            << testing::PrintToString(reporter.lines);
        std::uint8_t s1 = 0, s2 = 0;
        tsim_get_flash_status(board, &s1, &s2);
        // QE and the other bits that clearing kept stay as they were: restoring writes back the
        // protection bits only.
        EXPECT_EQ(s1, c.status1) << "the protection found is put back after the verify";
        EXPECT_EQ(s2, c.second);
        EXPECT_EQ(flashContents(board, 0, image.size()), image);
        char cleared[64];
        std::snprintf(cleared, sizeof cleared, "Protection cleared: nothing (status 1 0x%02X", c.clearedStatus1);
        EXPECT_TRUE(anyLineHas(reporter.lines, cleared)) << testing::PrintToString(reporter.lines);
        EXPECT_TRUE(anyLineHas(reporter.lines, "Protection restored as found"));
    }
}

// An SFDP that cannot be used is told in one line, and the flash is worked on as the chip table
// (with what is safe for every chip answering its ID) describes it.
TEST_F(FastTest, AnSfdpThatCannotBeUsedFallsBackToTheTable) {
    struct Case {
        const char* name;
        std::function<void(Bytes& table, std::size_t bfpt)> edit;
        const char* why;
    };
    const Case cases[] = {
        {"bad signature", [](Bytes& table, std::size_t) { table[3] = 'Q'; }, "signature"},
        {"Basic Flash Parameter Table of 4 DWORDs", [](Bytes& table, std::size_t) { table[11] = 4; }, "fewer than 9"},
        {"a density of 8 MiB on a 16 MiB entry",
         [](Bytes& table, std::size_t bfpt) { setDword(table, bfpt + 4, (64u << 20) - 1); }, "it gives 8 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard();
        answerEditedSfdp(board, c.edit);
        fastflash::Identity identity;
        ASSERT_EQ(engine.identify(listed(), options, identity), Result::completed);
        EXPECT_EQ(identity.sfdp.rfind("not used", 0), 0u) << identity.sfdp;
        EXPECT_EQ(linesWith(reporter.lines, "SFDP is not used"), 1u) << testing::PrintToString(reporter.lines);
        EXPECT_TRUE(anyLineHas(reporter.lines, c.why));
        for (const fastflash::FigureSource& figure : identity.sources) {
            EXPECT_NE(figure.source, fastflash::Source::sfdp) << figure.figure;
        }
        EXPECT_EQ(identity.chip.pageSize, 256u);
        EXPECT_EQ(identity.chip.smallErase.size, 4096u);

        const Bytes before = flashContents(board, 0, 1u << 20);
        const Bytes image = randomBytes(5000, 8);
        EXPECT_EQ(engine.program(listed(), image, 0x11000, options), Result::completed);
        Bytes expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + 0x11000);
        EXPECT_EQ(flashContents(board, 0, 1u << 20), expected);
    }
}

// A hybrid layout: the Sector Map table allows 0x20 in the first 64 KiB only (the map the SFDP
// parser's test builds, on the W25Q128JV's table), so a change beyond it erases the block.
TEST_F(FastTest, ASectorMapAllowsASmallEraseOnlyWhereItSays) {
    const auto withSectorMap = [](Bytes& table, std::size_t) {
        table[6] = 0x01;  // two parameter headers
        const Bytes header = {0x81, 0x00, 0x01, 0x04, 0xC0, 0x00, 0x00, 0xFF};
        std::copy(header.begin(), header.end(), table.begin() + 16);
        table.resize(0xC0);
        const Bytes map = {0x03, 0x00, 0x02, 0x00, 0x05, 0xFF, 0x00, 0x00,
                           0x04, 0xFF, 0x00, 0x00, 0x04, 0xFF, 0xFD, 0x00};
        table.insert(table.end(), map.begin(), map.end());
    };
    struct Case {
        std::uint32_t address;
        const char* erase;
    };
    const Case cases[] = {{0x1000, "20@001000"}, {0x11000, "D8@010000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.erase);
        freshBoard();
        answerEditedSfdp(board, withSectorMap);
        const Bytes before = flashContents(board, 0, 1u << 20);
        const Bytes image = randomBytes(3000, 9);
        EXPECT_EQ(engine.program(listed(), image, c.address, options), Result::completed)
            << testing::PrintToString(reporter.lines);
        Bytes expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + c.address);
        EXPECT_EQ(flashContents(board, 0, 1u << 20), expected);
        std::vector<std::string> erases;
        for (const std::string& change : changesCarriedOut(board))
            if (change.substr(0, 2) != "02") erases.push_back(change);
        EXPECT_THAT(erases, testing::ElementsAre(c.erase));
    }
}

// With SRP set and WP# low the flash ignores the status write; reading back shows it.
TEST_F(FastTest, AWriteProtectPinThatHoldsTheStatusIsReported) {
    tsim_set_flash_status(board, 0x9C, 0x00);
    tsim_set_write_protect_pin(board, 0);
    options.unprotect = true;
    EXPECT_EQ(engine.program(listed(), randomBytes(3000, 6), 0, options), Result::flashProtected);
    EXPECT_TRUE(anyLineHas(reporter.lines, "its write-protect pin holds the status"));
    EXPECT_THAT(changesCarriedOut(board), IsEmpty());
    std::uint8_t s1 = 0;
    tsim_get_flash_status(board, &s1, nullptr);
    EXPECT_EQ(s1, 0x9C);
}

// A chip the table does not know, without SFDP, is worked on when its size is stated: 0xD8 only,
// taken to erase up to 256 KiB (the 256 KiB around the image are read before and written back,
// the command sent every 64 KiB), and a clock of at most 15 MHz, which a flash that garbles
// faster reads proves. On a chip whose 0xD8 erases 64 KiB and on one whose 0xD8 erases 256 KiB,
// no byte outside the image changes.
TEST_F(FastTest, AStatedSizeWorksOnAnUnknownChipSlowlyAndKeepsItsData) {
    const std::uint8_t unknown[3] = {0xBF, 0x26, 0x43};
    const char* profiles[] = {"W25Q128JV", "S25FL128S"};
    options.statedSize = 16u << 20;
    for (const char* profile : profiles) {
        SCOPED_TRACE(profile);
        freshBoard(profile);
        tsim_set_flash_id(board, unknown, 3);
        answerNoSfdp(board);
        tsim_set_flash_max_read_hz(board, 20000000);
        const Bytes before = flashContents(board, 0, 1u << 20);
        const Bytes image = randomBytes(10000, 7);
        EXPECT_EQ(engine.program(listed(), image, 0x3000, options), Result::completed)
            << testing::PrintToString(reporter.lines);
        EXPECT_EQ(engine.figures().clockHz, 15000000u);
        EXPECT_FALSE(engine.figures().readClock.stepped) << "15 MHz was chosen, not stepped down to";
        Bytes expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + 0x3000);
        EXPECT_EQ(flashContents(board, 0, 1u << 20), expected);
        std::vector<std::string> erases;
        for (const std::string& change : changesCarriedOut(board))
            if (change.substr(0, 2) != "02") erases.push_back(change);
        EXPECT_THAT(erases, testing::ElementsAre("D8@000000", "D8@010000", "D8@020000", "D8@030000"));
    }
}

TEST_F(FastTest, IdentifyReportsTheChipAndItsProtection) {
    tsim_set_flash_status(board, 0x24, 0x02);  // BP0 with TB: the bottom 256 KiB; QE
    fastflash::Identity identity;
    ASSERT_EQ(engine.identify(listed(), options, identity), Result::completed);
    EXPECT_EQ(identity.chipName, "W25Q128JV/FV/BV");
    EXPECT_EQ(identity.size, 16u << 20);
    EXPECT_EQ(identity.registers.status1, 0x24);
    EXPECT_EQ(identity.registers.second, 0x02);
    EXPECT_EQ(identity.protectedRange.begin, 0u);
    EXPECT_EQ(identity.protectedRange.end, 0x40000u);
    EXPECT_EQ(identity.sfdp, "SFDP 1.5 (JESD216A)");
    EXPECT_EQ(identity.clockHz, 30000000u);
    EXPECT_TRUE(progBReleased(board));
    EXPECT_TRUE(deviceClosed());
}
