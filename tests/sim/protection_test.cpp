// Status registers that protect: each profile's block protection layout, the second register,
// the write-protect pin, and the identity and clock limit a test can give a flash.
#include "sim_harness.h"

namespace tarnsim_test {
namespace {

class ProtectionTest : public BoardTest {
protected:
    // Whether a page program of one byte at address is carried out.
    bool programs(uint32_t address) {
        write_enable();
        Bytes command = address_bytes(0x02, address);
        command.push_back(0x00);
        spi(command);
        EXPECT_TRUE(wait_ready());
        const bool done = flash_array(address, 1) == Bytes{0x00};
        spi({0x04});  // a refused command leaves the latch set
        return done;
    }
    bool erases(const Bytes& command) {
        tsim_flash_fill(board_, 0x00);
        write_enable();
        spi(command);
        tsim_advance_ns(60000000000ull);  // longer than any erase
        EXPECT_TRUE(wait_ready());
        spi({0x04});
        const uint32_t address = command.size() == 4 ? (command[1] << 16 | command[2] << 8 | command[3]) : 0;
        return flash_array(address, 1) == Bytes{0xFF};
    }
    void write_status(const Bytes& command) {
        write_enable();
        spi(command);
        ASSERT_TRUE(wait_ready());
    }
};

TEST_F(ProtectionTest, EachLayoutProtectsWhatItsStatusBitsSay) {
    struct Case {
        const char* chip;
        uint8_t status1, status2;
        uint32_t address;
        bool programmed;
    };
    const Case cases[] = {
        // W25Q128JV: BP counts 256 KiB blocks from the top; TB from the bottom; SEC 4 KiB
        // sectors; CMP the rest of the chip.
        {"W25Q128JV", 0x00, 0x00, 0xFFFF00, true},
        {"W25Q128JV", 0x04, 0x00, 0xFC0000, false},
        {"W25Q128JV", 0x04, 0x00, 0xFBFF00, true},
        {"W25Q128JV", 0x08, 0x00, 0xF80000, false},
        {"W25Q128JV", 0x24, 0x00, 0x03FF00, false},
        {"W25Q128JV", 0x24, 0x00, 0x040000, true},
        {"W25Q128JV", 0x44, 0x00, 0xFFF000, false},
        {"W25Q128JV", 0x44, 0x00, 0xFFEF00, true},
        {"W25Q128JV", 0x1C, 0x00, 0x000000, false},
        {"W25Q128JV", 0x00, 0x40, 0x000000, false},  // CMP alone: all of it
        {"W25Q128JV", 0x1C, 0x40, 0x000000, true},   // CMP with BP 7: none of it
        {"W25Q128JV", 0x04, 0x40, 0xFC0000, true},   // CMP with BP 1: all but the top
        {"W25Q128JV", 0x04, 0x40, 0xFBFF00, false},
        {"W25Q128JV", 0x00, 0x02, 0x000000, true},   // QE protects nothing
        // N25Q128A: BP3 in bit 6 counts 64 KiB sectors; TB in bit 5.
        {"N25Q128A", 0x04, 0x00, 0xFF0000, false},
        {"N25Q128A", 0x04, 0x00, 0xFEFF00, true},
        {"N25Q128A", 0x40, 0x00, 0x800000, false},
        {"N25Q128A", 0x40, 0x00, 0x7FFF00, true},
        {"N25Q128A", 0x24, 0x00, 0x00FF00, false},
        // MX25L6433F: bit 6 is QE; BP0-BP3 count 64 KiB blocks; TB in the configuration register.
        {"MX25L6433F", 0x40, 0x00, 0x7FFF00, true},
        {"MX25L6433F", 0x04, 0x00, 0x7F0000, false},
        {"MX25L6433F", 0x04, 0x00, 0x7EFF00, true},
        {"MX25L6433F", 0x04, 0x08, 0x000000, false},
        {"MX25L6433F", 0x04, 0x08, 0x7F0000, true},
        {"MX25L6433F", 0x20, 0x00, 0x000000, false},  // BP 8: all of 8 MiB
        // S25FL128S: BP counts 64ths (256 KiB) from the top; TBPROT in configuration register 1
        // from the bottom; bits 5 and 6 report errors and protect nothing.
        {"S25FL128S", 0x04, 0x00, 0xFC0000, false},
        {"S25FL128S", 0x04, 0x00, 0xFBFE00, true},
        {"S25FL128S", 0x04, 0x20, 0x03FE00, false},
        {"S25FL128S", 0x04, 0x20, 0x040000, true},
        {"S25FL128S", 0x60, 0x00, 0xFFFE00, true},
        // Combinations and profiles the rows above leave out.
        {"W25Q128JV", 0x58, 0x00, 0x000000, false},  // SEC with BP 110: no row, so all of it
        {"N25Q128A", 0x44, 0x00, 0x000000, false},   // BP 1001 and above: all sectors
        {"W25Q32JV", 0x04, 0x00, 0x3F0000, false},   // the top 64 KiB of 4 MiB
        {"W25Q32JV", 0x04, 0x00, 0x3EFF00, true},
        {"GD25Q128C", 0x28, 0x00, 0x07FF00, false},  // TB: the lower 512 KiB
        {"GD25Q128C", 0x28, 0x00, 0x080000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " status " + std::to_string(c.status1) + "/" +
                     std::to_string(c.status2) + " at " + std::to_string(c.address));
        use_chip(c.chip);
        ASSERT_EQ(tsim_set_flash_status(board_, c.status1, c.status2), 0);
        EXPECT_EQ(programs(c.address), c.programmed);
    }
}

TEST_F(ProtectionTest, ErasesTouchingAProtectedByteAreRefused) {
    ASSERT_EQ(tsim_set_flash_status(board_, 0x44, 0x00), 0);  // the top 4 KiB
    EXPECT_FALSE(erases(address_bytes(0xD8, 0xFF0000)));
    EXPECT_FALSE(erases(address_bytes(0x20, 0xFFF000)));
    EXPECT_TRUE(erases(address_bytes(0x20, 0xFFE000)));
    EXPECT_FALSE(erases({0xC7}));
    ASSERT_EQ(tsim_set_flash_status(board_, 0x00, 0x00), 0);
    EXPECT_TRUE(erases({0xC7}));
}

TEST_F(ProtectionTest, WinbondStatus2IsReadWithItsOwnOpcodeAndWrittenEitherWay) {
    write_status({0x31, 0x42});  // CMP and QE
    EXPECT_EQ(spi({0x35}, 1), Bytes{0x42});
    write_status({0x01, 0x1C});  // one byte: status 2 kept
    EXPECT_EQ(spi({0x35}, 1), Bytes{0x42});
    EXPECT_EQ(status(), 0x1C);
    write_status({0x01, 0x00, 0x0A});  // two bytes: both; LB1 is set for good
    EXPECT_EQ(spi({0x35}, 1), Bytes{0x0A});
    write_status({0x31, 0x00});
    EXPECT_EQ(spi({0x35}, 1), Bytes{0x08});
    EXPECT_EQ(status(), 0x00);
}

TEST_F(ProtectionTest, MacronixConfigurationRegisterComesWithTheSecondByteAndKeepsTB) {
    use_chip("MX25L6433F");
    write_status({0x01, 0x40, 0x08});
    EXPECT_EQ(status(), 0x40);
    EXPECT_EQ(spi({0x15}, 1), Bytes{0x08});
    write_status({0x01, 0x40, 0x00});
    EXPECT_EQ(spi({0x15}, 1), Bytes{0x08}) << "TB is one-time programmable";
    EXPECT_EQ(spi({0x35}, 1), Bytes{0xFF}) << "no status 2 on this chip";
}

TEST_F(ProtectionTest, TheWriteProtectPinLocksTheStatusOnlyWithTheLockBitSet) {
    struct Case {
        uint8_t status1;
        int pin;
        bool written;
    };
    const Case cases[] = {{0x9C, 0, false}, {0x9C, 1, true}, {0x1C, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status1) + ", pin " + std::to_string(c.pin));
        use_chip(nullptr);
        ASSERT_EQ(tsim_set_flash_status(board_, c.status1, 0x00), 0);
        ASSERT_EQ(tsim_set_write_protect_pin(board_, c.pin), 0);
        write_status({0x01, 0x00, 0x00});
        write_status({0x31, 0x00});
        uint8_t s1 = 0xEE, s2 = 0xEE;
        ASSERT_EQ(tsim_get_flash_status(board_, &s1, &s2), 0);
        EXPECT_EQ(s1, c.written ? 0x00 : c.status1);
        bool refused = false;
        for (size_t i = 0; i < tsim_flash_ops_size(board_); ++i) {
            tsim_flash_op op{};
            tsim_flash_ops_get(board_, i, &op);
            if (op.opcode == 0x01 || op.opcode == 0x31) refused = refused || op.accepted == 0;
        }
        EXPECT_EQ(refused, !c.written);
    }
}

TEST_F(ProtectionTest, SomeLocksHoldTheStatusUntilPowerDown) {
    struct Case {
        const char* chip;
        uint8_t status2;
        bool written;
    };
    // Winbond's SRL; Spansion's FREEZE; neither.
    const Case cases[] = {{"W25Q128JV", 0x01, false}, {"S25FL128S", 0x01, false}, {"W25Q128JV", 0x02, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.status2));
        use_chip(c.chip);
        ASSERT_EQ(tsim_set_flash_status(board_, 0x00, c.status2), 0);
        write_status({0x01, 0x04, c.status2});
        EXPECT_EQ(status() & 0xFC, c.written ? 0x04 : 0x00);
        write_status({0x01, 0x00, 0x00});
        uint8_t s2 = 0;
        ASSERT_EQ(tsim_get_flash_status(board_, nullptr, &s2), 0);
        EXPECT_EQ(s2, c.written ? 0x00 : c.status2) << "cleared only by a power cycle";
    }
}

TEST_F(ProtectionTest, PerBlockLocksRuleInsteadOfTheBlockProtectBits) {
    write_status({0x11, 0x04});  // W25Q128JV: WPS in status 3
    EXPECT_EQ(spi({0x15}, 1), Bytes{0x04});
    EXPECT_FALSE(programs(0x000000)) << "every block locked, as after power-up";
    write_status({0x11, 0x00});
    EXPECT_TRUE(programs(0x000000));

    use_chip("MX25L6433F");
    ASSERT_EQ(tsim_set_flash_lock_select(board_, 0x80), 0);  // WPSEL, in the security register
    EXPECT_EQ(spi({0x2B}, 1), Bytes{0x80});
    EXPECT_FALSE(programs(0x000000));
    use_chip("N25Q128A");
    ASSERT_EQ(tsim_set_flash_lock_select(board_, 0x80), 0);
    EXPECT_TRUE(programs(0x000000)) << "a chip without such a register";
}

TEST_F(ProtectionTest, ATestCanGiveTheFlashAnotherIdentity) {
    const uint8_t extended[] = {0x01, 0x20, 0x18, 0x4D, 0x01, 0x80};
    ASSERT_EQ(tsim_set_flash_id(board_, extended, 6), 0);
    EXPECT_EQ(spi({0x9F}, 7), (Bytes{0x01, 0x20, 0x18, 0x4D, 0x01, 0x80, 0x01}));
    ASSERT_EQ(tsim_set_flash_id(board_, nullptr, 0), 0);
    EXPECT_EQ(spi({0x9F}, 3), (Bytes{0xEF, 0x40, 0x18}));
    EXPECT_EQ(tsim_set_flash_id(board_, extended, 9), -1);
}

TEST_F(ProtectionTest, ReadsClockedAboveTheChipsLimitComeOutGarbled) {
    const Bytes data = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(tsim_flash_write(board_, 0x100, data.data(), data.size()), 0);
    ASSERT_EQ(tsim_set_flash_max_read_hz(board_, 5000000), 0);
    EXPECT_NE(read_flash(0x100, 4), data) << "6 MHz against a 5 MHz limit";
    ASSERT_EQ(tsim_set_flash_max_read_hz(board_, 6000000), 0);
    EXPECT_EQ(read_flash(0x100, 4), data);
}

}  // namespace
}  // namespace tarnsim_test
