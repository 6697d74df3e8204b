// Programming with the fast engine: the plan it carries out, pages sent behind a busy flash, the
// stop request, verify and the read-back, the clock, and the read and erase operations.
#include <map>

#include "fast_fixture.h"

using fastflash::Result;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

using Commands = std::vector<std::string>;

// The text must match the form changesCarriedOut gives, since the two are compared as strings:
// command("20", 0x51000) is "20@051000". Six digits cover the 16 MiB that three address bytes
// reach.
std::string command(const char* opcode, std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%s@%06X", opcode, address);
    return text;
}

// count page programs from address on, in order.
Commands pages(std::uint32_t address, std::uint32_t count) {
    Commands out;
    // Addresses go up by a page of 256 bytes, so address has to be the start of a page, even where
    // the image starts inside it: 300 bytes at 0x40080 end before 0x401AC and touch 0x40000 and
    // 0x40100, hence pages(0x40000, 2).
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(command("02", address + i * 256));
    return out;
}

// Joins two lists in the order the flash must carry them out. The left one is taken by value, so
// the caller's list stays as it was. A single command has to be wrapped in Commands{} first, or +
// would append to a string.
Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Neither end is aligned: 100000 bytes from 0x12345 end before 0x2A9E5, inside a page and a 4 KiB
// sector both times. The engine therefore has to keep other data below and above the image.
TEST_F(FastTest, ProgramsAnImageAndLeavesEverythingAroundIt) {
    const Bytes before = flashContents(board, 0, 16u << 20);
    const Bytes image = randomBytes(100000, 5);
    const std::uint32_t address = 0x12345;
    EXPECT_EQ(engine.program(listed(), image, address, options), Result::completed)
        << testing::PrintToString(reporter.lines);
    const Bytes after = flashContents(board, 0, 16u << 20);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin() + address));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + address, after.begin()));
    // With the two comparisons before it, this accounts for every byte of the 16 MiB, so a stray
    // write anywhere fails the test.
    EXPECT_TRUE(std::equal(before.begin() + address + image.size(), before.end(), after.begin() + address + image.size()));
    EXPECT_THAT(reporter.phaseNames(), ElementsAre("read", "erase", "program", "verify"));
    EXPECT_TRUE(progBReleased(board));
    EXPECT_TRUE(deviceClosed());
    // PROG_B was asserted during every change.
    for (const tsim_flash_op& op : flashOps(board)) EXPECT_EQ(op.prog_b, 1);
}

// (old contents, new image) -> the erases and page programs the flash carried out, in order.
TEST_F(FastTest, IncrementalPlansEraseAndProgramOnlyWhatDiffers) {
    struct Case {
        const char* name;
        std::uint32_t address;
        std::function<Bytes(const Bytes& old)> image;  // from the flash's contents at address
        // Runs before the contents are taken as the old ones, so what it writes counts as already
        // there.
        std::function<void(int)> prepare;
        bool incremental;
        // Order matters here. For 1000 bytes at 0x70800, which end before 0x70BE8, the 8 pages
        // below the image come first, then the 5 from 0x70B00 on, then the image's 3 full pages.
        // Page 0x70B00 holds the image's last bytes and other data, and is programmed once, with
        // the latter.
        Commands expected;
    };
    // Hands back the first length bytes already in the flash as the image, so not one bit differs.
    // The length is captured by value because the inner lambda outlives the call.
    const auto same = [](std::uint32_t length) { return [length](const Bytes& old) { return Bytes(old.begin(), old.begin() + length); }; };
    const Case cases[] = {
        {"unchanged: nothing", 0x20000, same(0x1000), [](int) {}, true, {}},
        {"bits only to clear: the pages that differ", 0x40080,
         [](const Bytes&) { return randomBytes(300, 11); },
         [](int b) { tsim_flash_write(b, 0x40000, Bytes(0x1000, 0xFF).data(), 0x1000); }, true,
         pages(0x40000, 2)},
        {"one bit to set: its 4 KiB sector", 0x51000,
         [](const Bytes& old) {
             // The byte at 0x51234 was prepared as 0x00 and becomes 0xFF here. Programming can
             // only clear bits, so the sector must be erased, and then all 4096 / 256 = 16 of its
             // pages are programmed again.
             Bytes image(old.begin(), old.begin() + 0x1000);
             image[0x234] = 0xFF;
             return image;
         },
         [](int b) { tsim_flash_write(b, 0x51234, "\x00", 1); }, true,
         Commands{command("20", 0x51000)} + pages(0x51000, 16)},
        {"every sector differs: the 64 KiB block", 0x60000,
         [](const Bytes&) { return randomBytes(0x10000, 12); }, [](int) {}, true,
         Commands{command("D8", 0x60000)} + pages(0x60000, 256)},
        {"part of a sector: its other data written back first", 0x70800,
         [](const Bytes&) { return randomBytes(1000, 13); }, [](int) {}, true,
         Commands{command("20", 0x70000)} + pages(0x70000, 8) + pages(0x70B00, 5) + pages(0x70800, 3)},
        {"full mode: the block even when unchanged", 0x80000, same(0x10000), [](int) {}, false,
         Commands{command("D8", 0x80000)} + pages(0x80000, 256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard();
        c.prepare(board);
        // The first 1 MiB is enough for the comparison, as the highest case ends at 0x90000. A
        // change above it would still show in the list of commands.
        const Bytes before = flashContents(board, 0, 1u << 20);
        const Bytes image = c.image(Bytes(before.begin() + c.address, before.end()));
        options.incremental = c.incremental;
        ASSERT_EQ(engine.program(listed(), image, c.address, options), Result::completed)
            << testing::PrintToString(reporter.lines);
        // Compares the number and order of commands as well. What prepare put in the flash through
        // the simulator is not in this list, only what the engine sent.
        EXPECT_THAT(changesCarriedOut(board), ElementsAreArray(c.expected));
        Bytes expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + c.address);
        EXPECT_EQ(flashContents(board, 0, 1u << 20), expected);
    }
}

// One chip erase where it beats the block erases (MX25L6433F: 20 s against 128 x 0.25 s).
TEST_F(FastTest, AnImageCoveringTheChipTakesOneChipEraseWhereThatIsCheaper) {
    freshBoard("MX25L6433F");
    Bytes image(8u << 20, 0xFF);
    // A single page differs from 0xFF. The chip erase already leaves the rest as the image wants
    // it, so one page program is all that follows; block by block the erases would take 128 x 0.25
    // = 32 s.
    std::copy_n(randomBytes(256, 14).begin(), 256, image.begin() + 0x123400);
    options.incremental = false;
    ASSERT_EQ(engine.program(listed(), image, 0, options), Result::completed);
    EXPECT_THAT(changesCarriedOut(board), ElementsAre("C7", command("02", 0x123400)));
    EXPECT_EQ(flashContents(board, 0, image.size()), image);
}

// A flash slower than its table entry says (the simulated W25Q128JV answering as an IS25LP128,
// whose pages typically take half the time): pages sent behind a busy one are ignored, seen from
// the status read between Write Enable and Page Program, and sent again. Each is programmed once.
TEST_F(FastTest, APageIgnoredByABusyFlashIsSentAgain) {
    const std::uint8_t issi[3] = {0x9D, 0x60, 0x18};
    tsim_set_flash_id(board, issi, 3);
    // Starting from 0xFF means no erase is needed, and the 0x4000 bytes go out as 64 page programs
    // in a row, which is what puts pages behind a busy flash.
    tsim_flash_write(board, 0, Bytes(0x10000, 0xFF).data(), 0x10000);
    const Bytes image = randomBytes(0x4000, 15);
    ASSERT_EQ(engine.program(listed(), image, 0, options), Result::completed);
    std::map<std::uint32_t, int> ignored, taken;
    std::vector<std::uint32_t> ignoredFirst;
    for (const tsim_flash_op& op : flashOps(board)) {
        if (op.opcode != 0x02) continue;
        if (op.accepted) {
            ++taken[op.address];
        } else {
            ++ignored[op.address];
            // Holds only if operations are walked in the order they were sent: an ignored attempt
            // after an accepted one would mean a page was sent again needlessly.
            EXPECT_EQ(taken.count(op.address), 0u) << "an ignored page comes before its programming";
        }
    }
    // Without this the test could pass on a flash that never refused a page, and prove nothing
    // about resending.
    EXPECT_FALSE(ignored.empty());
    EXPECT_EQ(taken.size(), 64u);
    for (const auto& page : taken) EXPECT_EQ(page.second, 1) << "page " << page.first << " programmed twice";
    // Every refused attempt counts, so a page ignored twice adds two to the engine's figure.
    EXPECT_EQ(engine.figures().pagesResent, [&] { int n = 0; for (auto& p : ignored) n += p.second; return static_cast<std::uint32_t>(n); }());
    EXPECT_EQ(flashContents(board, 0, image.size()), image);
}

TEST_F(FastTest, AStopBetweenPagesWritesTheOtherDataBackAndEnds) {
    const Bytes before = flashContents(board, 0, 0x40000);
    const Bytes image = randomBytes(0x9000, 16);
    const std::uint32_t address = 0x10800;
    // The stop comes after the erase, when the other data of the erased block is no longer in the
    // flash. Ending at once would lose it, so the engine must write it back first.
    reporter.stopInPhase = "program";
    reporter.stopAfterProgress = 3;
    EXPECT_EQ(engine.program(listed(), image, address, options), Result::stopped);
    EXPECT_TRUE(anyLineHas(reporter.lines, "Stopped on request"));
    EXPECT_TRUE(anyLineHas(reporter.lines, "The data outside the image at 0x010000-0x01FFFF was written back"))
        << testing::PrintToString(reporter.lines);
    const Bytes after = flashContents(board, 0, 0x40000);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + address, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + address + image.size(), before.end(), after.begin() + address + image.size()));
    std::size_t programmed = 0;
    for (const std::string& c : changesCarriedOut(board)) programmed += c.substr(0, 2) == "02";
    // The image alone has 0x9000 / 256 = 144 pages. The count includes pages written back, so it
    // stays below 144 only if a good part of the image was left out.
    EXPECT_LT(programmed, image.size() / 256);
    EXPECT_THAT(reporter.phaseNames(), ElementsAre("read", "erase", "program"));
    EXPECT_TRUE(progBReleased(board));
    EXPECT_TRUE(deviceClosed());
}

TEST_F(FastTest, AMismatchSaysWhereAndHowMuchAndTheReadBackIsKept) {
    const Bytes image = randomBytes(0x3000, 17);
    const std::uint32_t address = 0x20000;
    // The flash itself is written correctly; the flipped bit appears in what is read from it.
    // Address 0x20000 + 0x1234 is the 0x021234 the message must name as the first difference.
    tsim_set_read_bit_error(board, address + 0x1234, 0x10);
    tsim_set_read_bit_error(board, address + 0x2000, 0x01);
    options.keepReadBack = true;
    EXPECT_EQ(engine.program(listed(), image, address, options), Result::mismatch);
    EXPECT_TRUE(anyLineHas(reporter.lines, "Verify: 2 bytes differ from what was written, the first at 0x021234"))
        << testing::PrintToString(reporter.lines);
    EXPECT_EQ(engine.figures().differences, 2u);
    // The read-back must hold the bytes as they were read, errors included, and not a copy of the
    // image.
    Bytes expected = image;
    expected[0x1234] ^= 0x10;
    expected[0x2000] ^= 0x01;
    EXPECT_EQ(Bytes(engine.readBack().begin(), engine.readBack().end()), expected);
}

// With verify off nothing is read after writing, and the last line says so.
TEST_F(FastTest, WithoutVerifyTheRunSaysNothingWasVerified) {
    options.verify = false;
    const Bytes image = randomBytes(5000, 19);
    ASSERT_EQ(engine.program(listed(), image, 0x2000, options), Result::completed);
    EXPECT_THAT(reporter.phaseNames(), ElementsAre("read", "erase", "program"));
    EXPECT_EQ(reporter.lines.back(), "Programming done; nothing was verified");
    EXPECT_FALSE(engine.figures().verified);
    // Looks into the simulated flash directly, since the engine itself read nothing back.
    EXPECT_EQ(flashContents(board, 0x2000, image.size()), image);
}

TEST_F(FastTest, VerifyAloneComparesTheImageRange) {
    const Bytes image = flashContents(board, 0x5000, 5000);
    EXPECT_EQ(engine.verify(listed(), image, 0x5000, options), Result::completed);
    Bytes other = image;
    other[100] ^= 0xFF;
    // The last byte of the 5000 is changed too, so a comparison that ends at the first difference
    // or one byte early gives a wrong count.
    other[4999] ^= 0x01;
    EXPECT_EQ(engine.verify(listed(), other, 0x5000, options), Result::mismatch);
    EXPECT_EQ(engine.figures().firstDifference, 0x5000u + 100);
    EXPECT_EQ(engine.figures().differences, 2u);
    EXPECT_THAT(changesCarriedOut(board), IsEmpty());
}

TEST_F(FastTest, TheClockIsTheFastestNotAboveTheOneAskedFor) {
    const struct {
        std::uint32_t asked, used;
        // The clock is 30 MHz / (divisor + 1). For 12 MHz, divisor 1 would give 15 MHz, which is
        // too fast, so 2 is used and gives 10 MHz.
        std::uint8_t divisor;
    } cases[] = {{30000000, 30000000, 0}, {12000000, 10000000, 2}, {1000000, 1000000, 29}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        freshBoard();
        // Leaves only this run's calls in the trace, so a clock command from an earlier one cannot
        // satisfy the search.
        tsim_trace_clear();
        options.clockHz = c.asked;
        const Bytes image = randomBytes(2000, 18);
        ASSERT_EQ(engine.program(listed(), image, 0x1000, options), Result::completed);
        EXPECT_EQ(engine.figures().clockHz, c.used);
        bool set = false;
        for (std::size_t i = 0; i < tsim_trace_size(); ++i) {
            tsim_call call{};
            tsim_trace_get(i, &call);
            // MPSSE bytes: 0x8A turns off the divide by five, 0x86 sets the divisor, low byte
            // first.
            const Bytes clock{0x8A, 0x86, c.divisor, 0x00};
            // The length is tested before the data is copied, so a shorter write is not read past
            // its end. It also means the clock command has to be a write of its own.
            if (std::string(call.function) == "FT_Write" && call.data_len == 4 && Bytes(call.data, call.data + 4) == clock)
                set = true;
        }
        EXPECT_TRUE(set);
        EXPECT_EQ(flashContents(board, 0x1000, image.size()), image);
    }
}

TEST_F(FastTest, ReadsARangeIntoMemory) {
    std::vector<std::uint8_t> out;
    // Starts off any boundary and crosses 64 KiB: 0x123 + 70000 is 0x11293.
    ASSERT_EQ(engine.read(listed(), 0x123, 70000, out, options), Result::completed);
    EXPECT_EQ(Bytes(out.begin(), out.end()), flashContents(board, 0x123, 70000));
    // The range would end at 0x1000100, 256 bytes past the 16 MiB chip, and is refused, not cut
    // short.
    EXPECT_EQ(engine.read(listed(), 0xFFFF00, 0x200, out, options), Result::imageTooLarge);
}

TEST_F(FastTest, ErasingARangeKeepsTheRestOfItsUnits) {
    const Bytes before = flashContents(board, 0, 0x40000);
    // The range starts in the middle of sector 0x10000 and ends exactly at 0x12000, so only the 2
    // KiB from 0x10000 to 0x107FF share a 4 KiB sector with it and must survive the erase.
    ASSERT_EQ(engine.erase(listed(), 0x10800, 0x1800, false, options), Result::completed);
    const Bytes after = flashContents(board, 0, 0x40000);
    EXPECT_EQ(Bytes(after.begin() + 0x10800, after.begin() + 0x12000), Bytes(0x1800, 0xFF));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x10800, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 0x12000, before.end(), after.begin() + 0x12000));
    // Erasing it again finds it erased and changes nothing.
    freshBoard();
    tsim_flash_write(board, 0x30000, Bytes(0x10000, 0xFF).data(), 0x10000);
    ASSERT_EQ(engine.erase(listed(), 0x30000, 0x10000, false, options), Result::completed);
    EXPECT_THAT(changesCarriedOut(board), IsEmpty());
}
