// Each chip profile as its datasheet describes it: what it answers to read ID and read SFDP, how
// much each erase command erases, where a page program wraps, and how its status registers are
// written.
#include <iterator>
#include <string>
#include <utility>

#include "sim_harness.h"

namespace tarnsim_test {
namespace {

class ProfilesTest : public BoardTest {
protected:
    tsim_chip profile() {
        tsim_chip chip{};
        EXPECT_EQ(tsim_board_chip(board_, &chip), 0);
        return chip;
    }
    Bytes read_sfdp(uint32_t address, uint32_t n) {
        Bytes command = address_bytes(0x5A, address);
        command.push_back(0x00);  // eight dummy clocks
        return spi(command, n);
    }
    // Erases with this command at address in a chip of zeros; the erased span, or [0, 0).
    std::pair<uint32_t, uint32_t> erased_span(uint8_t opcode, uint32_t address) {
        tsim_flash_fill(board_, 0x00);
        write_enable();
        spi(address_bytes(opcode, address));
        tsim_advance_ns(60000000000ull);
        EXPECT_TRUE(wait_ready());
        spi({0x04});
        const uint32_t size = profile().size;
        uint32_t begin = address, end = address;
        if (flash_array(address, 1) != Bytes{0xFF}) return {0, 0};
        while (begin > 0 && flash_array(begin - 1, 1) == Bytes{0xFF}) begin -= 256;
        while (end < size && flash_array(end, 1) == Bytes{0xFF}) end += 256;
        return {begin, end};
    }
    void write_status(const Bytes& command) {
        write_enable();
        spi(command);
        ASSERT_TRUE(wait_ready());
        spi({0x04});
    }
};

TEST_F(ProfilesTest, EachAnswersItsIdAndItsSfdp) {
    struct Case {
        const char* chip;
        Bytes id;
        bool sfdp;
    };
    const Case cases[] = {
        {"W25Q128JV", {0xEF, 0x40, 0x18, 0xEF, 0x40, 0x18}, true},
        {"N25Q128A", {0x20, 0xBA, 0x18, 0x20, 0xBA, 0x18}, true},
        {"MX25L6433F", {0xC2, 0x20, 0x17, 0xC2, 0x20, 0x17}, true},
        {"MX25L6405", {0xC2, 0x20, 0x17, 0xC2, 0x20, 0x17}, false},
        {"S25FL129P", {0x01, 0x20, 0x18, 0x4D, 0x00, 0x00}, false},
        {"S25FL128S", {0x01, 0x20, 0x18, 0x4D, 0x00, 0x80}, false},
        {"GD25Q128C", {0xC8, 0x40, 0x18, 0xC8, 0x40, 0x18}, false},
        {"W25Q32JV", {0xEF, 0x40, 0x16, 0xEF, 0x40, 0x16}, true},
    };
    ASSERT_EQ(tsim_chip_count(), static_cast<int>(std::size(cases))) << "a profile this table does not check";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        use_chip(c.chip);
        EXPECT_EQ(spi({0x9F}, 6), c.id);
        const tsim_chip chip = profile();
        if (!c.sfdp) {
            EXPECT_EQ(read_sfdp(0, 8), Bytes(8, 0xFF));
            continue;
        }
        ASSERT_NE(chip.sfdp, nullptr);
        EXPECT_EQ(read_sfdp(0, 4), (Bytes{'S', 'F', 'D', 'P'}));
        // The whole table from an address inside it, and 0xFF past its end.
        const Bytes table(chip.sfdp, chip.sfdp + chip.sfdp_size);
        EXPECT_EQ(read_sfdp(0x10, chip.sfdp_size - 0x10 + 4), [&] {
            Bytes tail(table.begin() + 0x10, table.end());
            tail.insert(tail.end(), 4, 0xFF);
            return tail;
        }());
    }
}

TEST_F(ProfilesTest, EraseSizesAndPageBufferAreEachDatasheets) {
    struct Case {
        const char* chip;
        uint32_t small;  // what 0x20 erases; 0: refused
        uint32_t block;  // what 0xD8 erases
        uint32_t page;
    };
    const Case cases[] = {
        {"W25Q128JV", 4096, 65536, 256},  {"N25Q128A", 4096, 65536, 256}, {"MX25L6433F", 4096, 65536, 256},
        {"MX25L6405", 65536, 65536, 256}, {"S25FL129P", 0, 262144, 256},  {"S25FL128S", 0, 262144, 512},
        {"GD25Q128C", 4096, 65536, 256},  {"W25Q32JV", 4096, 65536, 256},
    };
    const uint32_t address = 0x2A5300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        use_chip(c.chip);
        const auto small = erased_span(0x20, address);
        EXPECT_EQ(small.second - small.first, c.small);
        if (c.small != 0) {
            EXPECT_EQ(small.first, address & ~(c.small - 1));
        }
        const auto block = erased_span(0xD8, address);
        EXPECT_EQ(block.second - block.first, c.block);
        EXPECT_EQ(block.first, address & ~(c.block - 1));

        // 16 bytes more than a page: the first 16 wrap onto the page's start.
        tsim_flash_fill(board_, 0xFF);
        Bytes data(c.page + 16);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
        page_program(0x10000, data);
        EXPECT_EQ(flash_array(0x10000, 16), Bytes(data.end() - 16, data.end()));
        EXPECT_EQ(flash_array(0x10000 + c.page - 16, 16), Bytes(data.end() - 32, data.end() - 16));
        EXPECT_EQ(flash_array(0x10000 + c.page, 1), Bytes{0xFF}) << "nothing past the page";
    }
}

TEST_F(ProfilesTest, StatusRegistersAreWrittenAsEachDatasheetSays) {
    struct Case {
        const char* chip;
        Bytes command;
        uint8_t status1, second;  // after the command, from 0x00 and 0x02 (0 without a register)
        bool accepted;
    };
    const Case cases[] = {
        // Winbond: one byte leaves status 2, two bytes write it, 0x31 writes it alone.
        {"W25Q128JV", {0x01, 0x1C}, 0x1C, 0x02, true},
        {"W25Q128JV", {0x01, 0x1C, 0x40}, 0x1C, 0x40, true},
        {"W25Q128JV", {0x31, 0x42}, 0x00, 0x42, true},
        // GigaDevice GD25Q128C: 0x01 takes one byte only; status 2 through 0x31.
        {"GD25Q128C", {0x01, 0x1C, 0x00}, 0x00, 0x02, false},
        {"GD25Q128C", {0x01, 0x1C}, 0x1C, 0x02, true},
        {"GD25Q128C", {0x31, 0x40}, 0x00, 0x40, true},
        // Micron and the MX25L6405: one byte, no second register.
        {"N25Q128A", {0x01, 0x1C, 0x00}, 0x00, 0x00, false},
        {"N25Q128A", {0x01, 0x5C}, 0x5C, 0x00, true},
        {"MX25L6405", {0x01, 0x3C, 0x08}, 0x00, 0x00, false},
        {"MX25L6405", {0x01, 0x3C}, 0x3C, 0x00, true},
        {"MX25L6405", {0x31, 0x08}, 0x00, 0x00, false},
        // Macronix MX25L6433F: the second byte writes the configuration register; no 0x31.
        {"MX25L6433F", {0x01, 0x40, 0x08}, 0x40, 0x08, true},
        {"MX25L6433F", {0x31, 0x08}, 0x00, 0x02, false},
        // Spansion: the second byte writes configuration register 1; bits 5 and 6 of status 1
        // report errors and are not written.
        {"S25FL128S", {0x01, 0x7C, 0x22}, 0x1C, 0x22, true},
        {"S25FL129P", {0x01, 0x04}, 0x04, 0x02, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.command[0]) + " x" +
                     std::to_string(c.command.size()));
        use_chip(c.chip);
        ASSERT_EQ(tsim_set_flash_status(board_, 0x00, 0x02), 0);
        write_status(c.command);
        uint8_t s1 = 0xEE, s2 = 0xEE;
        ASSERT_EQ(tsim_get_flash_status(board_, &s1, &s2), 0);
        EXPECT_EQ(s1, c.status1);
        EXPECT_EQ(s2, c.second);
        bool accepted = false;
        for (size_t i = 0; i < tsim_flash_ops_size(board_); ++i) {
            tsim_flash_op op{};
            tsim_flash_ops_get(board_, i, &op);
            if (op.opcode == c.command[0]) accepted = op.accepted != 0;
        }
        EXPECT_EQ(accepted, c.accepted);
    }
    // The registers read back through their own opcodes; a chip without one does not drive it.
    use_chip("S25FL128S");
    ASSERT_EQ(tsim_set_flash_status(board_, 0x00, 0x20), 0);
    write_status({0x01, 0x00, 0x00});
    EXPECT_EQ(spi({0x35}, 1), Bytes{0x20}) << "TBPROT is set for good";
    use_chip("MX25L6405");
    EXPECT_EQ(spi({0x15}, 1), Bytes{0xFF});
}

}  // namespace
}  // namespace tarnsim_test
