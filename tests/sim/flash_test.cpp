// The SPI NOR flash model, driven with raw MPSSE bytes through the D2XX front.
#include <algorithm>

#include "sim_harness.h"

namespace tarnsim_test {
namespace {

using FlashTest = BoardTest;

// Sends commands to the simulated SPI flash and checks its answers, its stored bytes and its
// command log. Programs, erases and status writes need the write enable latch set by 0x06, begin
// when chip select rises, and then take simulated time, so tests wait for the busy bit to clear
// before they look at the array. Contents are often set up directly with tsim_flash_write or
// tsim_flash_fill, without using the bus.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // Because 7 is odd, 256 bytes in a row are all different, so a byte stored at the wrong offset
    // in a page shows up.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

TEST_F(FlashTest, ReadIdAnswersTheProfileAndRepeatsIt) {
    EXPECT_EQ(spi({0x9F}, 6), (Bytes{0xEF, 0x40, 0x18, 0xEF, 0x40, 0x18}));
}

TEST_F(FlashTest, OtherProfileAnswersItsOwnId) {
    // The fixture's own board has to go first, so that the new one is index 0 for FT_Open. The
    // MPSSE mode and idle pin levels are then set again, as they belonged to the old handle.
    FT_Close(handle_);
    handle_ = nullptr;
    tsim_reset();
    tsim_board_config config{};
    config.bridge = TSIM_FT2232H;
    config.chip = "N25Q128A";
    config.cs_pin = -1;
    board_ = tsim_add_board(&config);
    ASSERT_EQ(FT_Open(0, &handle_), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle_, 0x0B, FT_BITMODE_MPSSE), FT_OK);
    write_all(Mpsse().gpio(0x0A, 0x8B).bytes());
    EXPECT_EQ(spi({0x9F}, 3), (Bytes{0x20, 0xBA, 0x18}));
    tsim_chip chip{};
    ASSERT_EQ(tsim_board_chip(board_, &chip), 0);
    EXPECT_STREQ(chip.name, "N25Q128A");
}

TEST_F(FlashTest, ReadAndFastReadDeliverTheArrayFromTheAddress) {
    const Bytes data = pattern(64, 3);
    ASSERT_EQ(tsim_flash_write(board_, 0x12340, data.data(), data.size()), 0);
    EXPECT_EQ(read_flash(0x12340, 64), data);
    // This address lies 16 bytes into the pattern, so the answer must be its bytes 16 to 31.
    Bytes fast = address_bytes(0x0B, 0x12350);
    fast.push_back(0x00);  // dummy byte
    EXPECT_EQ(spi(fast, 16), Bytes(data.begin() + 16, data.begin() + 32));
}

TEST_F(FlashTest, ReadWrapsAtTheEndOfTheChip) {
    const uint32_t end = 16u << 20;
    ASSERT_EQ(tsim_flash_write(board_, end - 2, "\x11\x22", 2), 0);
    ASSERT_EQ(tsim_flash_write(board_, 0, "\x33\x44", 2), 0);
    EXPECT_EQ(read_flash(end - 2, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(FlashTest, PageProgramOnlyClearsBits) {
    ASSERT_EQ(tsim_flash_write(board_, 0x100, "\xF0\x0F\xFF", 3), 0);
    page_program(0x100, {0x3C, 0x3C, 0x5A});
    // Each result is the old byte AND the new one: 0xF0 & 0x3C = 0x30, 0x0F & 0x3C = 0x0C, 0xFF &
    // 0x5A = 0x5A.
    EXPECT_EQ(flash_array(0x100, 3), (Bytes{0x30, 0x0C, 0x5A}));
}

TEST_F(FlashTest, PageProgramWrapsInsideItsPageAndKeepsTheLast256Bytes) {
    // 8 bytes from offset 0xFC: four at the end of the page, four wrap to its start.
    const Bytes data = pattern(8, 0x10);
    page_program(0x2FC, data);
    EXPECT_EQ(flash_array(0x2FC, 4), Bytes(data.begin(), data.begin() + 4));
    EXPECT_EQ(flash_array(0x200, 4), Bytes(data.begin() + 4, data.end()));
    // The address does not carry into the next page, which stays erased.
    EXPECT_EQ(flash_array(0x300, 1), Bytes{0xFF});

    // 300 bytes from a page start: bytes 256..299 overwrite offsets 0..43 in the latch.
    const Bytes long_data = pattern(300, 0x40);
    page_program(0x1000, long_data);
    // The page then holds bytes 256 to 299 in its first 44 places, followed by bytes 44 to 255 in
    // the other 212.
    Bytes expected(long_data.begin() + 256, long_data.end());
    expected.insert(expected.end(), long_data.begin() + 44, long_data.begin() + 256);
    EXPECT_EQ(flash_array(0x1000, 256), expected);
    EXPECT_EQ(flash_array(0x1100, 1), Bytes{0xFF});
}

TEST_F(FlashTest, ErasesSetTheirBlockToOnes) {
    ASSERT_EQ(tsim_flash_fill(board_, 0x00), 0);
    // An address anywhere inside the block selects all of it. The zeros filled in above make both
    // edges visible: the neighbours on either side must still be 0x00.
    erase_64k(0x23456);  // block 0x20000..0x2FFFF
    EXPECT_EQ(flash_array(0x1FFFF, 1), Bytes{0x00});
    EXPECT_EQ(flash_array(0x20000, 1), Bytes{0xFF});
    EXPECT_EQ(flash_array(0x2FFFF, 1), Bytes{0xFF});
    EXPECT_EQ(flash_array(0x30000, 1), Bytes{0x00});

    write_enable();
    spi(address_bytes(0x20, 0x45678));  // 4 KiB: 0x45000..0x45FFF
    ASSERT_TRUE(wait_ready());
    // A two-byte look across the edge: 0x44FFF keeps its zero and 0x45000 is erased.
    EXPECT_EQ(flash_array(0x44FFF, 2), (Bytes{0x00, 0xFF}));
    EXPECT_EQ(flash_array(0x45000, 1), Bytes{0xFF});
    EXPECT_EQ(flash_array(0x45FFF, 2), (Bytes{0xFF, 0x00}));

    // Both opcodes mean chip erase and must behave alike.
    for (uint8_t opcode : {0xC7, 0x60}) {
        ASSERT_EQ(tsim_flash_fill(board_, 0x00), 0);
        write_enable();
        spi({opcode});
        EXPECT_EQ(status() & 1, 1);
        idle_ms(39000);
        EXPECT_EQ(status() & 1, 1) << "a chip erase takes 40 s";
        idle_ms(1000);
        EXPECT_EQ(status() & 1, 0);
        EXPECT_EQ(flash_array(0, 1), Bytes{0xFF});
        EXPECT_EQ(flash_array((16u << 20) - 1, 1), Bytes{0xFF});
    }
}

// Busy for the profile's time: WIP and WEL stay set until it ends, then both clear.
TEST_F(FlashTest, ProgramKeepsTheChipBusyForTheTypicalTime) {
    tsim_chip chip{};
    ASSERT_EQ(tsim_board_chip(board_, &chip), 0);
    write_enable();
    EXPECT_EQ(status(), 0x02);
    spi(address_bytes(0xD8, 0));
    const uint64_t start = tsim_time_ns();
    EXPECT_EQ(status(), 0x03);
    uint64_t ready_at = 0;
    // Each poll moves simulated time on, so the loop needs no sleep; the limit ends it if the chip
    // never becomes ready.
    for (int i = 0; i < 100000 && ready_at == 0; ++i)
        if ((status() & 1) == 0) ready_at = tsim_time_ns();
    ASSERT_NE(ready_at, 0u);
    EXPECT_EQ(status(), 0x00);
    const uint64_t erase_ns = uint64_t{chip.sector_erase_us} * 1000;
    EXPECT_GE(ready_at - start, erase_ns - 1000000);  // the erase began before `start`
    EXPECT_LE(ready_at - start, erase_ns + 1000000);  // polls take well under 1 ms each
}

TEST_F(FlashTest, BusyChipIgnoresAllButStatusReads) {
    ASSERT_EQ(tsim_flash_write(board_, 0, "\x12\x34", 2), 0);
    write_enable();
    spi(address_bytes(0xD8, 0x10000));
    // A busy chip leaves the data line undriven, which reads as ones.
    EXPECT_EQ(spi({0x9F}, 3), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(read_flash(0, 2), (Bytes{0xFF, 0xFF}));
    write_enable();  // ignored: no second erase follows
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(status() & 0x02, 0);
    EXPECT_EQ(read_flash(0, 2), (Bytes{0x12, 0x34}));

    tsim_flash_op op{};
    const size_t n = tsim_flash_ops_size(board_);
    bool saw_ignored_read = false;
    // The log also keeps commands that the chip refused, marked with accepted = 0.
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(tsim_flash_ops_get(board_, i, &op), 0);
        if (op.opcode == 0x03 && !op.accepted) saw_ignored_read = true;
    }
    EXPECT_TRUE(saw_ignored_read);
}

TEST_F(FlashTest, StatusReadRepeatsTheStatusForEveryByte) {
    write_enable();
    EXPECT_EQ(spi({0x05}, 4), (Bytes{0x02, 0x02, 0x02, 0x02}));
}

// Each case: what is sent before the program command, and whether it programs.
struct WelCase {
    const char* name;
    Bytes before;  // whole commands, each with its own chip select
    bool programs;
};

class WriteEnableRules : public BoardTest, public ::testing::WithParamInterface<WelCase> {};

TEST_P(WriteEnableRules, ProgramNeedsTheLatch) {
    const WelCase& c = GetParam();
    // Each byte is a complete one-byte command, so each goes out under its own chip select.
    for (uint8_t opcode : c.before) spi({opcode});
    Bytes command = address_bytes(0x02, 0x400);
    command.push_back(0x00);
    spi(command);
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(flash_array(0x400, 1), Bytes{static_cast<uint8_t>(c.programs ? 0x00 : 0xFF)});
    EXPECT_EQ(status() & 0x02, 0) << "the latch is clear after the command";
}

INSTANTIATE_TEST_SUITE_P(Flash, WriteEnableRules,
                         ::testing::Values(WelCase{"NoEnable", {}, false}, WelCase{"Enabled", {0x06}, true},
                                           WelCase{"EnableThenDisable", {0x06, 0x04}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashTest, LatchIsUsedUpByOneProgram) {
    page_program(0x500, {0x00});
    Bytes again = address_bytes(0x02, 0x501);
    again.push_back(0x00);
    // page_program set the latch for itself and its program used it up, so this one, sent without
    // a new 0x06, changes nothing.
    spi(again);
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(flash_array(0x500, 2), (Bytes{0x00, 0xFF}));
}

TEST_F(FlashTest, CommandEndingInsideAByteIsNotCarriedOut) {
    write_enable();
    // Page program to 0x600 with one data byte, then three extra bits before chip select rises.
    Mpsse stream;
    // MPSSE opcode 0x13 shifts out single bits, and its length byte is the count less one: 0x02
    // sends three bits.
    stream.cs(true).out({0x02, 0x00, 0x06, 0x00, 0x00}).raw({0x13, 0x02, 0x00}).cs(false).flush();
    write_all(stream.bytes());
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(flash_array(0x600, 1), Bytes{0xFF});
    EXPECT_EQ(status() & 0x02, 0x02) << "a command not carried out leaves the latch set";

    // An erase with a fifth byte is refused as well.
    spi({0xD8, 0x00, 0x00, 0x00, 0x00});
    // The latch is still set from above, so the extra byte is what stops this erase from starting.
    EXPECT_EQ(status() & 0x01, 0);
}

TEST_F(FlashTest, WriteStatusStoresTheProtectionBitsAndTakesItsTime) {
    write_enable();
    spi({0x01, 0x1C});
    EXPECT_EQ(status() & 0x01, 0x01);
    ASSERT_TRUE(wait_ready());
    // The protection bits 0x1C stay, while the busy bit and the latch are both clear again.
    EXPECT_EQ(status(), 0x1C);
}

TEST_F(FlashTest, OpLogRecordsCommandsWithProgB) {
    set_gpio(0x8A);  // PROG_B high
    page_program(0x700, {0xAB, 0xCD});
    tsim_flash_op op{};
    bool found = false;
    for (size_t i = 0; i < tsim_flash_ops_size(board_); ++i) {
        ASSERT_EQ(tsim_flash_ops_get(board_, i, &op), 0);
        // The log holds the write enable and the status polls too, so the program has to be picked
        // out by opcode. Its length counts the two data bytes without opcode and address.
        if (op.opcode == 0x02) {
            found = true;
            EXPECT_EQ(op.address, 0x700u);
            EXPECT_EQ(op.length, 2u);
            EXPECT_EQ(op.prog_b, 1);
            EXPECT_EQ(op.accepted, 1);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tarnsim_test
