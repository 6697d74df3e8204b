// Identity first: what the engine refuses before anything changes, and clearing protection.
#include "fast_fixture.h"

using fastflash::Result;
using testing::IsEmpty;

namespace {

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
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
    const std::uint8_t s25flOtherLayout[6] = {0x01, 0x20, 0x18, 0x4D, 0x02, 0x80};
    const Case cases[] = {
        {"ID all 0xFF", nullptr, [](int b) { tsim_set_data_in_stuck_high(b, 1); }, 0, 4096, Result::flashAbsent,
         "No flash answers on the board: read ID gives FF FF FF"},
        {"ID all 0x00", nullptr, [&](int b) { tsim_set_flash_id(b, zeros, 3); }, 0, 4096, Result::flashAbsent,
         "read ID gives 00 00 00"},
        {"unknown ID", nullptr, [&](int b) { tsim_set_flash_id(b, unknown, 3); }, 0, 4096, Result::flashUnknown,
         "The flash's ID BF 26 43 is not in the chip table"},
        {"S25FL128S of no known layout", nullptr, [&](int b) { tsim_set_flash_id(b, s25flOtherLayout, 6); }, 0, 4096,
         Result::flashUnknown, "S25FL128S/127S whose sector layout its extended ID (4D 02 80) does not tell"},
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

// Clearing keeps every other bit (QE above all) and is confirmed by reading the registers back.
TEST_F(FastTest, ClearingProtectionKeepsQuadEnableAndIsReadBack) {
    struct Case {
        const char* chip;
        std::uint8_t status1, second;
        std::uint8_t clearedStatus1, clearedSecond;
    };
    const Case cases[] = {
        {"W25Q128JV", 0x44, 0x42, 0x40, 0x02},   // all but the top 4 KiB: SEC stays, CMP goes, QE stays
        {"MX25L6433F", 0x7C, 0x08, 0x40, 0x08},  // QE in bit 6 stays, TB stays
        {"N25Q128A", 0x7C, 0x00, 0x20, 0x00},    // bit 6 is BP3 here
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
        EXPECT_EQ(s1, c.clearedStatus1);
        EXPECT_EQ(s2, c.clearedSecond);
        EXPECT_EQ(flashContents(board, 0, image.size()), image);
        EXPECT_TRUE(anyLineHas(reporter.lines, "Protection cleared: nothing"));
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

// A chip the table does not know is worked on when its size is stated: 64 KiB erases only, and a
// clock of at most 15 MHz, which a flash that garbles faster reads proves.
TEST_F(FastTest, AStatedSizeWorksOnAnUnknownChipSlowly) {
    const std::uint8_t unknown[3] = {0xBF, 0x26, 0x43};
    tsim_set_flash_id(board, unknown, 3);
    tsim_set_flash_max_read_hz(board, 20000000);
    options.statedSize = 16u << 20;
    const Bytes image = randomBytes(10000, 7);
    EXPECT_EQ(engine.program(listed(), image, 0x3000, options), Result::completed)
        << testing::PrintToString(reporter.lines);
    EXPECT_EQ(engine.figures().clockHz, 15000000u);
    EXPECT_EQ(flashContents(board, 0x3000, image.size()), image);
    for (const std::string& change : changesCarriedOut(board)) EXPECT_NE(change.substr(0, 2), "20");
}

// The same flash read at 30 MHz: the clock limit is what made the run above succeed.
TEST_F(FastTest, AFlashClockedBeyondItsLimitFailsVerify) {
    tsim_set_flash_max_read_hz(board, 20000000);
    EXPECT_EQ(engine.program(listed(), randomBytes(10000, 7), 0x3000, options), Result::mismatch);
}

TEST_F(FastTest, IdentifyReportsTheChipAndItsProtection) {
    freshBoard("MX25L6433F");
    tsim_set_flash_status(board, 0x44, 0x08);
    fastflash::Identity identity;
    ASSERT_EQ(engine.identify(listed(), options, identity), Result::completed);
    EXPECT_EQ(identity.chipName, "MX25L6433F");
    EXPECT_EQ(identity.size, 8u << 20);
    EXPECT_EQ(identity.registers.status1, 0x44);
    EXPECT_EQ(identity.registers.second, 0x08);
    EXPECT_EQ(identity.protectedRange.begin, 0u);
    EXPECT_EQ(identity.protectedRange.end, 0x10000u);
    EXPECT_EQ(identity.clockHz, 30000000u);
    EXPECT_TRUE(progBReleased(board));
    EXPECT_TRUE(deviceClosed());
}
