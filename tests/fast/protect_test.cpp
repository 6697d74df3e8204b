// Setting and clearing the flash's protection: the bits the engine writes for a requested range on
// every profile whose layout it knows, and the range the simulated flash then refuses to change,
// probed around the engine at the range's edges; the refusals; and program --unprotect putting
// back what it found.
#include "fast_fixture.h"
#include "flash_probe.h"

using fastflash::AddressRange;
using fastflash::ProtectRequest;
using fastflash::Result;
using testing::IsEmpty;

namespace {

constexpr std::uint32_t KiB = 1024, MiB = 1024 * KiB;

bool anyLineHas(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

std::vector<std::string> statusWrites(int board) {
    std::vector<std::string> writes;
    for (const tsim_flash_op& op : flashOps(board))
        if (op.opcode == 0x01 || op.opcode == 0x31) writes.push_back(std::to_string(op.opcode));
    return writes;
}

struct Registers {
    std::uint8_t status1, second;
    bool operator==(const Registers& o) const { return status1 == o.status1 && second == o.second; }
};

Registers registersOf(int board) {
    Registers r{};
    tsim_get_flash_status(board, &r.status1, &r.second);
    return r;
}

void PrintTo(const Registers& r, std::ostream* out) {
    *out << "status 1 " << std::hex << int{r.status1} << ", second " << int{r.second};
}

}  // namespace

// LEN -> the bits written (every other bit, QE above all, kept) -> what the chip refuses to change:
// the first and last byte of the range, and not the bytes just outside it.
TEST_F(FastTest, ProtectWritesTheBitsForTheRangeAndTheChipHoldsExactlyThatRange) {
    struct Case {
        const char* chip;
        Registers before;
        ProtectRequest request;
        Registers written;
        AddressRange range;
    };
    const Case cases[] = {
        // Winbond: TB from the bottom, SEC for 4 KiB sectors, CMP for the rest of the chip; QE
        // (status 2 bit 1) kept.
        {"W25Q128JV", {0x00, 0x02}, {4 * MiB, false, false, false}, {0x34, 0x02}, {0, 4 * MiB}},
        {"W25Q128JV", {0x00, 0x02}, {256 * KiB, true, false, false}, {0x04, 0x02}, {16 * MiB - 256 * KiB, 16 * MiB}},
        {"W25Q128JV", {0x00, 0x02}, {4 * KiB, false, false, false}, {0x64, 0x02}, {0, 4 * KiB}},
        {"W25Q128JV", {0x00, 0x02}, {16 * MiB - 256 * KiB, false, false, false}, {0x04, 0x42}, {0, 16 * MiB - 256 * KiB}},
        {"W25Q128JV", {0x00, 0x02}, {16 * MiB, false, false, false}, {0x1C, 0x02}, {0, 16 * MiB}},
        {"W25Q128JV", {0x00, 0x02}, {3 * MiB, false, true, false}, {0x34, 0x02}, {0, 4 * MiB}},  // rounded up
        {"W25Q128JV", {0x64, 0x42}, {1 * MiB, false, false, false}, {0x2C, 0x02}, {0, 1 * MiB}},  // SEC, CMP go
        // Micron: BP3 in bit 6.
        {"N25Q128A", {0x00, 0x00}, {1 * MiB, false, false, false}, {0x34, 0x00}, {0, 1 * MiB}},
        {"N25Q128A", {0x00, 0x00}, {8 * MiB, true, false, false}, {0x40, 0x00}, {8 * MiB, 16 * MiB}},
        // Spansion: 64ths; TBPROT is one-time and needs --permanent; QUAD (bit 1) kept.
        {"S25FL128S", {0x00, 0x02}, {4 * MiB, true, false, false}, {0x14, 0x02}, {12 * MiB, 16 * MiB}},
        {"S25FL128S", {0x00, 0x02}, {512 * KiB, false, false, true}, {0x08, 0x22}, {0, 512 * KiB}},
        {"S25FL129P", {0x00, 0x00}, {256 * KiB, false, false, true}, {0x04, 0x20}, {0, 256 * KiB}},
        // GigaDevice: BP4 and BP3 as SEC and TB; status 2 written with 0x31 only.
        {"GD25Q128C", {0x00, 0x02}, {2 * MiB, false, false, false}, {0x30, 0x02}, {0, 2 * MiB}},
        {"GD25Q128C", {0x00, 0x02}, {32 * KiB, true, false, false}, {0x50, 0x02}, {16 * MiB - 32 * KiB, 16 * MiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.request.length) + (c.request.top ? " top" : ""));
        freshBoard(c.chip);
        tsim_set_flash_status(board, c.before.status1, c.before.second);
        ASSERT_EQ(engine.protect(listed(), c.request, options), Result::completed)
            << testing::PrintToString(reporter.lines);
        EXPECT_EQ(registersOf(board), c.written);
        EXPECT_EQ(engine.identity().protectedRange.begin, c.range.begin);
        EXPECT_EQ(engine.identity().protectedRange.end, c.range.end);
        EXPECT_THAT(changesCarriedOut(board), IsEmpty()) << "only the registers are written";
        EXPECT_FALSE(flashTakesProgramAt(board, c.range.begin));
        EXPECT_FALSE(flashTakesProgramAt(board, c.range.end - 1));
        if (c.range.begin > 0) {
            EXPECT_TRUE(flashTakesProgramAt(board, c.range.begin - 1));
        }
        if (c.range.end < 16 * MiB) {
            EXPECT_TRUE(flashTakesProgramAt(board, c.range.end));
        }
    }
}

// Each refusal names its reason, changes no register and ends with the refusal's result.
TEST_F(FastTest, ProtectRefusesWhatTheChipCannotGiveOrHold) {
    struct Case {
        const char* name;
        const char* chip;
        Registers before;
        std::function<void(int)> prepare;
        ProtectRequest request;
        const char* line;
    };
    const auto nothing = [](int) {};
    const Case cases[] = {
        {"a length no bits give", "W25Q128JV", {0x00, 0x02}, nothing, {3 * MiB, false, false, false},
         "offers no such range; the nearest are 0x000000-0x1FFFFF (2 MiB) or 0x000000-0x3FFFFF (4 MiB)"},
        {"a one-time bit without --permanent", "S25FL128S", {0x00, 0x00}, nothing, {4 * MiB, false, false, false},
         "needs TBPROT (configuration register 1 bit 5) set, which can never be cleared again"},
        {"the write-protect pin holding the status", "W25Q128JV", {0x80, 0x02},
         [](int b) { tsim_set_write_protect_pin(b, 0); }, {4 * MiB, false, false, false},
         "blocked by the write-protect pin"},
        {"status registers locked until power-down", "W25Q128JV", {0x00, 0x03}, nothing,
         {4 * MiB, false, false, false}, "the chip keeps its status registers"},
        {"per-block locks selected", "W25Q128JV", {0x00, 0x02}, [](int b) { tsim_set_flash_lock_select(b, 0x04); },
         {4 * MiB, false, false, false}, "WPS (status register 3 bit 2) is set"},
        {"volatile BP bits", "S25FL128S", {0x00, 0x08}, nothing, {4 * MiB, true, false, false}, "BPNV is set"},
        {"frozen registers", "S25FL128S", {0x00, 0x01}, nothing, {4 * MiB, true, false, false}, "FREEZE is set"},
        {"chips that decode the bits otherwise", "MX25L6433F", {0x00, 0x00}, nothing, {4 * MiB, true, false, false},
         "is not certain"},
        {"a chip known only from its SFDP", "W25Q32JV", {0x00, 0x00}, nothing, {1 * MiB, true, false, false},
         "is not certain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard(c.chip);
        tsim_set_flash_status(board, c.before.status1, c.before.second);
        c.prepare(board);
        EXPECT_EQ(engine.protect(listed(), c.request, options), Result::protectionRefused);
        EXPECT_TRUE(anyLineHas({engine.figures().reason}, c.line)) << engine.figures().reason;
        EXPECT_EQ(registersOf(board), c.before);
        EXPECT_THAT(changesCarriedOut(board), IsEmpty());
    }
}

// BP and CMP go together (CMP with BP clear would protect everything), TB and SEC where they are
// not one-time; QE and one-time bits stay.
TEST_F(FastTest, UnprotectClearsTheProtectionBitsAndKeepsTheRest) {
    struct Case {
        const char* chip;
        Registers before, after;
    };
    const Case cases[] = {
        {"W25Q128JV", {0x64, 0x42}, {0x00, 0x02}},
        {"N25Q128A", {0x7C, 0x00}, {0x00, 0x00}},
        {"S25FL128S", {0x14, 0x22}, {0x00, 0x22}},  // TBPROT stays: it can never be cleared
        {"GD25Q128C", {0x44, 0x42}, {0x00, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        freshBoard(c.chip);
        tsim_set_flash_status(board, c.before.status1, c.before.second);
        EXPECT_EQ(engine.unprotect(listed(), options), Result::completed) << testing::PrintToString(reporter.lines);
        EXPECT_EQ(registersOf(board), c.after);
        EXPECT_TRUE(flashTakesProgramAt(board, 0));
        EXPECT_TRUE(flashTakesProgramAt(board, 16 * MiB - 1));
    }
}

// program --unprotect clears what stands in the way and puts the protection back as it found it:
// after the verify, and after a failure in the middle of programming; an image outside the
// protected range is written without touching it.
TEST_F(FastTest, ProgramWithUnprotectLeavesTheProtectionItFound) {
    struct Case {
        const char* name;
        std::uint32_t address;
        bool failsWhileProgramming;
        Result result;
        bool registersWritten;
    };
    const Case cases[] = {
        {"inside the range", 0x10000, false, Result::completed, true},
        {"inside the range, failing mid-run", 0x10000, true, Result::deviceFailure, true},
        {"outside the range", 0x400000, false, Result::completed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard("W25Q128JV");
        const Registers found{0x34, 0x02};  // the lower 4 MiB, QE
        tsim_set_flash_status(board, found.status1, found.second);
        ArmingReporter faults;
        fastflash::Engine faultEngine{faults};
        faultEngine.setClock([] { return tsim_time_ns() / 1000000; });
        if (c.failsWhileProgramming) {
            faults.armIn = "program";
            faults.arm = [] { tsim_fail_call("FT_Write", 2, FT_IO_ERROR); };
        }
        options.unprotect = true;
        fastflash::Result listedResult;
        const std::vector<BoardInfo> boards = faultEngine.listBoards(&listedResult);
        ASSERT_EQ(boards.size(), 1u);
        const Bytes image = randomBytes(0x3000, 31);
        EXPECT_EQ(faultEngine.program(boards.front(), image, c.address, options), c.result)
            << testing::PrintToString(faults.lines);
        tsim_clear_faults();
        EXPECT_EQ(registersOf(board), found);
        EXPECT_FALSE(flashTakesProgramAt(board, 0x3FFFFF));
        EXPECT_EQ(anyLineHas(faults.lines, "Protection restored as found: 0x000000-0x3FFFFF"), c.registersWritten)
            << testing::PrintToString(faults.lines);
        EXPECT_EQ(statusWrites(board).empty(), !c.registersWritten);
        if (c.result == Result::completed) {
            EXPECT_EQ(flashContents(board, c.address, image.size()), image);
        }
    }
}
