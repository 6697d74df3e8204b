// Programming and verification of a loaded image on a simulated board, and one full run.
#include <cstdio>
#include <filesystem>

#include "sim_fixture.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Each test here starts with an open board, the chip select released and the records of the set-up
// dropped, so the log, the driver calls and the flash operations it checks come from the test
// itself.
class ProgramTest : public SimTest {
protected:
    int board = -1;
    void SetUp() override {
        SimTest::SetUp();
        board = plugAndOpenBoard();
        // Opening leaves the chip select low. A SPI flash takes a new command on a falling edge of
        // that line, so it has to be high before the first command.
        ASSERT_EQ(engine.DeAssertCS(), 0u);
        forget();
    }
    // Picks the page programs (opcode 0x02) out of the board's flash operations, in the order they
    // were made, so a test can check address and length page by page.
    std::vector<tsim_flash_op> programOps() {
        std::vector<tsim_flash_op> found;
        for (const tsim_flash_op& op : flashOps(board))
            if (op.opcode == 0x02) found.push_back(op);
        return found;
    }
    std::size_t commandsExceptStatusReads() {
        std::size_t count = 0;
        for (const tsim_flash_op& op : flashOps(board)) count += op.opcode != 0x05;
        return count;
    }
    // Gives Out.bin some earlier content, so that an empty file afterwards shows verify() cleared
    // it and did not merely leave it untouched.
    void writeOutBin(const Bytes& bytes) {
        std::FILE* f = std::fopen("Out.bin", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

}  // namespace

// ---- programFlash -----------------------------------------------------------------------------

TEST_F(ProgramTest, ProgramsPageByPageFromAddressZeroWithProgress) {
    // 1000 bytes make three full pages of 256 and a last one of 232, so the short final page is
    // covered too.
    const Bytes image = randomBytes(1000, 7);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    EXPECT_EQ(engine.programFlash(), 0u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;
    for (const tsim_flash_op& op : programOps()) pages.push_back({op.address, op.length});
    EXPECT_THAT(pages, ElementsAre(std::make_pair(0u, 256u), std::make_pair(256u, 256u),
                                   std::make_pair(512u, 256u), std::make_pair(768u, 232u)));
    // The maximum is set once, to the image size. The steps are running totals in bytes, not page
    // numbers, so the last one reaches the maximum even after a short page.
    EXPECT_EQ(engine.progress, (std::vector<ProgressCall>{{'M', 1000}, {'S', 256}, {'S', 512},
                                                          {'S', 768}, {'S', 1000}}));
    EXPECT_EQ(flashContents(board, 0, 1000), image);
    EXPECT_THAT(engine.log, ElementsAre("Programming flash..."));
}

// A size that is an exact multiple of the page size must not be followed by an empty second page.
TEST_F(ProgramTest, AWholePageImageTakesOnePageProgram) {
    const Bytes image = randomBytes(256, 8);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    EXPECT_EQ(engine.programFlash(), 0u);
    EXPECT_EQ(programOps().size(), 1u);
    EXPECT_THAT(engine.log, ElementsAre("Programming flash..."));
}

// programFlash() does not refuse an empty image itself: it logs its line, sets a maximum of 0 and
// returns success without a flash command. The refusal comes from programBoard(), which
// run_trace_test.cpp covers.
TEST_F(ProgramTest, WithoutAnImageNothingIsProgrammed) {
    EXPECT_EQ(engine.programFlash(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("Programming flash..."));
    EXPECT_EQ(engine.progress, (std::vector<ProgressCall>{{'M', 0}}));
    EXPECT_THAT(flashOps(board), IsEmpty());
}

// The third page's data write fails: the first two pages stay programmed, nothing follows.
TEST_F(ProgramTest, AFailedPageEndsProgrammingWithItsStatus) {
    const Bytes image = randomBytes(1000, 9);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    // The hook runs at every refresh; the flag makes sure that the failure is set up just once.
    bool armed = false;
    // refreshUI() calls this from inside programFlash(). A last progress entry of 512 means two
    // pages are done and the third is next, so writes counted from here belong to the third page.
    engine.onRefresh = [this, &armed] {
        // back() must not be called on an empty vector, so the emptiness check has to come first.
        if (armed || engine.progress.empty() || !(engine.progress.back() == ProgressCall{'S', 512})) return;
        armed = true;
        // Write enable takes 4 writes; then CS low, opcode (2), address (6), data header (1):
        // the 15th write is the data block.
        tsim_fail_call("FT_Write", 15, FT_IO_ERROR);
    };
    EXPECT_EQ(engine.programFlash(), static_cast<FT_STATUS>(FT_IO_ERROR));
    // The lines run from the innermost step outwards: the failed write with its status (4 is
    // FT_IO_ERROR), the renewed set-up, then the two callers that pass the failure on.
    EXPECT_THAT(engine.log, ElementsAre("Programming flash...", "WriteBytes 2 failed with :  4", "Error : A write to the device failed or was cut short, the device was set up again..",
                                        "writeToFlash failed...", "pageProgram failed..."));
    // The failed page is not counted as progress.
    EXPECT_EQ(engine.progress.back(), (ProgressCall{'S', 512}));
    EXPECT_EQ(flashContents(board, 0, 512), Bytes(engine.imageBytes(), engine.imageBytes() + 512));
    // Bytes 512 to 999 still read as erased flash, 0xFF.
    EXPECT_EQ(flashContents(board, 512, 488), Bytes(488, 0xFF));
}

// 2000 bytes would take eight pages. The stop is requested when the total reaches 768, after the
// third, so three page programs show that it took effect before the fourth.
TEST_F(ProgramTest, AStopBetweenPagesSendsNoFurtherPage) {
    const Bytes image = randomBytes(2000, 10);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    engine.onRefresh = [this] {
        if (!engine.progress.empty() && engine.progress.back() == ProgressCall{'S', 768}) engine.requestStop();
    };
    EXPECT_EQ(engine.programFlash(), static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_EQ(programOps().size(), 3u);
    EXPECT_THAT(engine.log, ElementsAre("Programming flash...", "Stopped by the user..."));
}

// ---- verify -----------------------------------------------------------------------------------

TEST_F(ProgramTest, VerifyReadsBackInChunksSavesOutBinAndReportsAMatch) {
    // 70000 bytes are two chunks of 32768 and a rest of 4464, which gives the progress steps
    // 32768, 65536 and 70000 below.
    const Bytes image = randomBytes(70000, 11);
    // The flash is filled directly, so this test does not depend on programFlash().
    tsim_flash_write(board, 0, image.data(), image.size());
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    EXPECT_EQ(engine.verify(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("Verifying image...", "Programming completed..."));
    EXPECT_EQ(engine.progress, (std::vector<ProgressCall>{{'M', 70000}, {'S', 32768}, {'S', 65536},
                                                          {'S', 70000}}));
    EXPECT_EQ(readFile("Out.bin"), image);
}

TEST_F(ProgramTest, VerifyReportsADifferenceInTheLastByteAndSavesWhatWasRead) {
    const Bytes image = randomBytes(5000, 12);
    tsim_flash_write(board, 0, image.data(), image.size());
    // Address 4999 holds the last of the 5000 bytes. It reads back with bit 0 flipped, so a
    // comparison that ends one byte early would report a match.
    tsim_set_read_bit_error(board, 4999, 0x01);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    EXPECT_NE(engine.verify(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("Verifying image...", "Programming failed..."));
    Bytes expected = image;
    // Out.bin must hold what came from the flash, including the wrong bit, and not a copy of the
    // image.
    expected.back() ^= 0x01;
    EXPECT_EQ(readFile("Out.bin"), expected);
}

TEST_F(ProgramTest, VerifyWithoutAnImageLeavesAnEmptyOutBin) {
    writeOutBin(randomBytes(100, 13));
    // A missing image gives 1000 here, whereas programFlash() returns 0 in the same situation.
    EXPECT_EQ(engine.verify(), 1000u);
    EXPECT_THAT(engine.log, ElementsAre("Bit file not loaded ?"));
    EXPECT_THAT(readFile("Out.bin"), IsEmpty());
    EXPECT_THAT(flashOps(board), IsEmpty());
}

TEST_F(ProgramTest, VerifyFailingToReadTheFlashComparesNothing) {
    const Bytes image = randomBytes(5000, 14);
    // The image is not put into the flash, so a comparison made in spite of the failed read would
    // add "Programming failed..." to the log.
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    writeOutBin(randomBytes(100, 13));
    tsim_fail_call("FT_Read", 1, FT_IO_ERROR);
    EXPECT_EQ(engine.verify(), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_THAT(engine.log, ElementsAre("Verifying image...", "Unable to read from flash device..."));
    // The earlier content is gone although nothing was read, so an old read-back cannot be taken
    // for this run's.
    EXPECT_THAT(readFile("Out.bin"), IsEmpty());
}

TEST_F(ProgramTest, VerifyWithoutAWritableOutBinStillCompares) {
    std::remove("Out.bin");
    // A folder of that name cannot be opened as a file for writing, whatever rights the test runs
    // with.
    ASSERT_TRUE(std::filesystem::create_directory("Out.bin"));
    const Bytes image = randomBytes(3000, 15);
    tsim_flash_write(board, 0, image.data(), image.size());
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    EXPECT_EQ(engine.verify(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("Verifying image...", "Unable to write the read-back data to Out.bin...",
                                        "Programming completed..."));
    // The folder would keep later tests from writing their own Out.bin.
    std::filesystem::remove("Out.bin");
}

TEST_F(ProgramTest, AStopBetweenReadChunksEndsTheVerification) {
    const Bytes image = randomBytes(100000, 16);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    // 100000 bytes would take four chunks. The stop comes at the first refresh, so a single
    // FT_Read is made, and the chunk already read is not saved.
    engine.onRefresh = [this] { engine.requestStop(); };
    EXPECT_EQ(engine.verify(), static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_EQ(callsOf("FT_Read").size(), 1u);
    EXPECT_THAT(engine.log, ElementsAre("Verifying image...", "Stopped by the user..."));
    EXPECT_THAT(readFile("Out.bin"), IsEmpty());
}

// ---- 16 MiB limit -----------------------------------------------------------------------------

TEST_F(ProgramTest, ImagesBeyond16MiBAreRefusedBeforeAnyFlashCommand) {
    // 16 MiB is 2^24 bytes, the reach of a three-byte flash address; this image is one byte
    // longer.
    const Bytes image(tarnConfig::flashAddressSpace + 1, 0x00);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    // Erase, program and verify each check the size themselves, so none of them relies on another
    // having been called first.
    EXPECT_EQ(engine.sectorErase(engine.imageSize()), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(engine.programFlash(), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(engine.verify(), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_THAT(engine.log, ElementsAre("The image is larger than the 16 MiB flash, nothing erased...",
                                        "The image is larger than the 16 MiB flash, nothing programmed...",
                                        "The image is larger than the 16 MiB flash, nothing verified..."));
    EXPECT_THAT(flashOps(board), IsEmpty());
    EXPECT_THAT(engine.progress, IsEmpty());
}

// Exactly 16 MiB is accepted: the run starts, and a stop ends it after its first page.
TEST_F(ProgramTest, AnImageOfExactly16MiBIsProgrammed) {
    const Bytes image(tarnConfig::flashAddressSpace, 0x3C);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    // Stopping at the first refresh avoids programming all 65536 pages; the maximum recorded
    // before it shows that the full size was accepted.
    engine.onRefresh = [this] { engine.requestStop(); };
    EXPECT_EQ(engine.programFlash(), static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_THAT(engine.log, ElementsAre("Programming flash...", "Stopped by the user..."));
    EXPECT_EQ(engine.progress.front(), (ProgressCall{'M', tarnConfig::flashAddressSpace}));
    EXPECT_EQ(programOps().size(), 1u);
}

// ---- A whole run ------------------------------------------------------------------------------

// The whole run as the window makes it: open, PROG_B, erase, program, verify, release, close.
TEST_F(ProgramTest, FullRunOfA2MiBImage) {
    // SetUp() has already opened a board, but programBoard() opens one itself. The connection is
    // closed, the simulator emptied and a new board added, whose number replaces the old one.
    engine.closeSPI();
    tsim_reset();
    board = addTarnBoard("TA01");
    tsim_flash_fill(board, 0x00);  // a used flash: a missing erase would show
    // The same run makes 1696387 driver calls in run_trace_test.cpp. They are not needed one by
    // one here, and the flash operations and statistics checked below do not depend on the trace.
    tsim_trace_enable(0);
    const Bytes image = randomBytes(2 << 20, 17);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    ASSERT_EQ(engine.scanDevices(), 0u);
    forget();
    tsim_stats before;
    tsim_get_stats(&before);

    // Each phase is stored with the simulated time at which it begins, so a phase's length is the
    // difference to the next entry.
    std::vector<std::pair<RunPhase, std::uint64_t>> phases;
    const RunOutcome outcome =
        engine.programBoard(0, [&phases](RunPhase phase) { phases.push_back({phase, tsim_time_ns()}); });
    // The verify time printed at the end runs up to this point and so includes the finish phase.
    const std::uint64_t t4 = tsim_time_ns();

    tsim_stats after;
    tsim_get_stats(&after);
    tsim_trace_enable(1);

    EXPECT_EQ(outcome, RunOutcome::completed);
    EXPECT_THAT(engine.log, ElementsAre("Erasing flash sectors...", "Programming flash...",
                                        "Verifying image...", "Programming completed..."));
    // The entries are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(phases.size(), 5u);
    const RunPhase order[] = {RunPhase::setUp, RunPhase::erase, RunPhase::program, RunPhase::verify,
                              RunPhase::finish};
    for (std::size_t i = 0; i < phases.size(); ++i) EXPECT_EQ(phases[i].first, order[i]);
    EXPECT_EQ(flashContents(board, 0, image.size()), image);
    EXPECT_EQ(readFile("Out.bin"), image);
    // The 64 KiB after the image keep their 0x00; an erase that went one sector too far would have
    // turned them into 0xFF.
    EXPECT_EQ(flashContents(board, image.size(), 0x10000), Bytes(0x10000, 0x00));  // beyond the image

    const std::vector<tsim_flash_op> ops = flashOps(board);
    std::size_t erases = 0, programs = 0;
    for (const tsim_flash_op& op : ops) {
        // Each flash command has to fall within the time PROG_B is asserted, which is the high
        // level of its bit.
        EXPECT_EQ(op.prog_b, 1) << "opcode " << int(op.opcode) << " at " << op.address;
        erases += op.opcode == 0xD8;
        programs += op.opcode == 0x02;
    }
    // 2 MiB are 2097152 bytes: 32 sectors of 65536 bytes, and 8192 pages of 256.
    EXPECT_EQ(erases, 32u);
    // The run leaves clearing the log to its caller.
    EXPECT_EQ(engine.clears, 0u);
    EXPECT_EQ(programs, 8192u);
    const tsim_gpio_event last = gpioHistory(board).back();
    EXPECT_EQ(last.pins & 0x80, 0);  // PROG_B released
    EXPECT_EQ(last.direction & 0x80, 0x80);  // and driven, not left floating

    // These figures are for reading and are not checked. The simulator's times are in nanoseconds,
    // hence the division by 1e9.
    std::printf("[ figures  ] 2 MiB run, simulated: set-up %.3f s, erase %.3f s, program %.3f s, "
                "verify %.3f s; %llu D2XX calls\n",
                (phases[1].second - phases[0].second) / 1e9, (phases[2].second - phases[1].second) / 1e9,
                (phases[3].second - phases[2].second) / 1e9, (t4 - phases[3].second) / 1e9,
                static_cast<unsigned long long>(after.d2xx_calls - before.d2xx_calls));
}
