// SPI transfer frames and the flash command set on a simulated board.
#include "sim_fixture.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Fixture for the flash tests: each starts with one simulated board open, its chip select high and
// the records of the set-up forgotten. The helpers read what the simulated flash and pins saw, so
// a test can compare the engine's own result with what reached the chip.
class FlashTest : public SimTest {
protected:
    int board = -1;
    // The base set-up runs first because plugging and opening a board relies on it. The chip
    // select is released last, so that counts of calls in a test start from a known pin state.
    void SetUp() override {
        SimTest::SetUp();
        board = plugAndOpenBoard();
        releaseChipSelect();
    }
    // Tests that count FT_Write calls rely on this running before a failure is injected. settle()
    // comes before forget(), so that the release itself belongs to what is forgotten. The
    // assertion leaves this helper on failure, not the calling test.
    void releaseChipSelect() {
        ASSERT_EQ(engine.DeAssertCS(), 0u);
        settle();
        forget();
    }
    // Keeps the order in which the flash got the commands, so element 0 is the earliest with that
    // opcode.
    std::vector<tsim_flash_op> opsWith(unsigned char opcode) {
        std::vector<tsim_flash_op> found;
        for (const tsim_flash_op& op : flashOps(board))
            if (op.opcode == opcode) found.push_back(op);
        return found;
    }
    // 0xD8 is the sector erase command; the addresses come back in the order the erases were sent.
    std::vector<std::uint32_t> eraseAddresses() {
        std::vector<std::uint32_t> addresses;
        for (const tsim_flash_op& op : opsWith(0xD8)) addresses.push_back(op.address);
        return addresses;
    }
    // Looks at bit 3 of the pins in the latest GPIO event. settle() has to come first, or a change
    // still on its way would be missed. The history must not be empty, since back() is taken from
    // it.
    bool chipSelectHigh() {
        settle();
        return (gpioHistory(board).back().pins & 0x08) != 0;
    }
};

Bytes filled(std::size_t count, unsigned char value) { return Bytes(count, value); }

}  // namespace

// ---- Transfer frames --------------------------------------------------------------------------

TEST_F(FlashTest, WriteFramesSendTheHeaderThenThePayload) {
    // Header and payload go out as two separate writes. The header carries the count minus one,
    // low byte first: 1 byte gives 00 00 and 256 bytes give FF 00.
    Bytes one{0xA5};
    EXPECT_EQ(engine.writeToFlash(one.data(), 1), 0u);
    Bytes page = randomBytes(256, 1);
    EXPECT_EQ(engine.writeToFlash(page.data(), 256), 0u);
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x11, 0x00, 0x00}, one, Bytes{0x11, 0xFF, 0x00}, page));
}

TEST_F(FlashTest, ReadFrameAsksForTheCountAndReadsItInOneCall) {
    Bytes in(0x8000);
    ASSERT_EQ(engine.WriteLowGPIO(3, 0, 1), 0u);
    // Drops the GPIO write just made, so that the read frame is the one write compared below.
    tsim_trace_clear();
    EXPECT_EQ(engine.readFromFlash(in.data(), 0x8000), 0u);
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x20, 0xFF, 0x7F, 0x87}));
    const std::vector<SimCall> reads = callsOf("FT_Read");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].count, 0x8000u);
}

TEST_F(FlashTest, TransferFailuresTable) {
    struct Case {
        const char* name;
        bool read;
        void (*inject)();
        FT_STATUS result;
        std::vector<std::string> log;
        // Both counts include the call that fails. A failed header gives one write, which shows
        // that the payload was not sent after it; a failed read frame gives no read at all.
        std::size_t writesMade;
        std::size_t readsMade;
    };
    // The number given to an injection is the call to hit, counted from the injection. A status
    // appears in the log in hexadecimal, so 0x11 reads as 11. A short count has no driver error of
    // its own: it comes back as 18, FT_OTHER_ERROR, and logs nothing at this level.
    const Case cases[] = {
        {"write header fails", false, [] { tsim_fail_call("FT_Write", 1, 4); }, 4,
         {"WriteBytes 1 failed with :  4"}, 1, 0},
        {"payload fails", false, [] { tsim_fail_call("FT_Write", 2, 0x11); }, 0x11,
         {"WriteBytes 2 failed with :  11"}, 2, 0},
        {"payload short", false, [] { tsim_short_count("FT_Write", 2, 3); }, 18, {}, 2, 0},
        {"read frame fails", true, [] { tsim_fail_call("FT_Write", 1, 4); }, 4,
         {"WriteBytes 1 failed with :  4"}, 1, 0},
        {"read fails", true, [] { tsim_fail_call("FT_Read", 1, FT_DEVICE_NOT_OPENED); },
         FT_DEVICE_NOT_OPENED, {}, 1, 1},
        {"read short", true, [] { tsim_short_count("FT_Read", 1, 7); }, 18, {}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board = freshBoard();  // a failed frame leaves the bridge's command stream out of step
        // Injected after the board is opened, or the calls that open it would use up the count.
        c.inject();
        Bytes buffer(8, 0x5A);
        const FT_STATUS status = c.read ? engine.readFromFlash(buffer.data(), 8)
                                        : engine.writeToFlash(buffer.data(), 8);
        EXPECT_EQ(status, c.result);
        EXPECT_EQ(engine.log, c.log);
        EXPECT_EQ(callsOf("FT_Write").size(), c.writesMade);
        EXPECT_EQ(callsOf("FT_Read").size(), c.readsMade);
    }
}

TEST_F(FlashTest, TransferLengthsOutsideOneFrameAreRefused) {
    Bytes buffer(8);
    // The frame stores the count minus one in 16 bits: 0 would wrap to 0xFFFF and ask for 65536
    // bytes, and 65537 would need 0x10000, which does not fit. The buffer holds 8 bytes, so the
    // refusal has to come before any transfer.
    EXPECT_EQ(engine.writeToFlash(buffer.data(), 0), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(engine.readFromFlash(buffer.data(), 65537), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_THAT(engine.log, ElementsAre("Invalid length requested for an SPI write (0 bytes)...",
                                        "Invalid length requested for an SPI read (65537 bytes)..."));
    EXPECT_THAT(traceFunctions(), IsEmpty());
}

// ---- Simple commands --------------------------------------------------------------------------

TEST_F(FlashTest, ReadsTheJedecIdentification) {
    tsim_chip chip;
    // The expected bytes are taken from the simulated chip's own description, so the test holds
    // for whichever chip is plugged in.
    ASSERT_EQ(tsim_board_chip(board, &chip), 0);
    Bytes id(3);
    EXPECT_EQ(engine.FlashReadID9Fh(id.data(), 3), 0u);
    EXPECT_EQ(id, Bytes(chip.jedec_id, chip.jedec_id + 3));
    EXPECT_TRUE(chipSelectHigh());
}

TEST_F(FlashTest, WriteStatusAndReadStatusRoundTrip) {
    // A flash ignores a status write unless a write enable comes just before it.
    ASSERT_EQ(engine.flashWriteEnable(), 0u);
    EXPECT_EQ(engine.flashWriteStatus(0x1C), 0u);
    // Starts with the busy bit set so that the loop polls at least once. Bit 0 is busy; the limit
    // of 1000 polls keeps a flash that never finishes from hanging the test.
    unsigned char status = 0xFF;
    for (int poll = 0; poll < 1000 && (status & 1); ++poll) ASSERT_EQ(engine.flashReadStatus(&status), 0u);
    // Only bits 2 to 4 were written, so the other bits are masked out of the comparison.
    EXPECT_EQ(status & 0x1C, 0x1C);
    EXPECT_EQ(opsWith(0x01).at(0).accepted, 1);
}

TEST_F(FlashTest, AFailedOpcodeWriteLeavesTheChipSelectLow) {
    tsim_fail_call("FT_Write", 2, FT_IO_ERROR);  // the opcode's frame header
    unsigned char status = 0;
    EXPECT_EQ(engine.flashReadStatus(&status), static_cast<FT_STATUS>(FT_IO_ERROR));
    // The command stops at the failed write and does not raise the chip select, so a caller has to
    // release it before the next command.
    EXPECT_FALSE(chipSelectHigh());
}

// ---- Read -------------------------------------------------------------------------------------

TEST_F(FlashTest, DataReadIsOneCommandReadInChunksWithTheChipSelectLowThroughout) {
    const Bytes content = randomBytes(70000, 2);
    ASSERT_EQ(tsim_flash_write(board, 0x10000, content.data(), content.size()), 0);
    // The image is all zeros while the flash holds random bytes, so a match with content shows
    // that the data came from the flash and not from the image buffer.
    const Bytes image = filled(70000, 0);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    // Taken before the read, so that the events of the set-up can be subtracted afterwards.
    const std::size_t gpioBefore = gpioHistory(board).size();
    Bytes in(70000);
    EXPECT_EQ(engine.dataRead(in.data(), 0x10000, 70000), 0u);
    EXPECT_EQ(in, content);
    std::vector<std::uint64_t> chunks;
    for (const SimCall& read : callsOf("FT_Read")) chunks.push_back(read.count);
    // 70000 bytes split into two chunks of 32768 and a rest of 70000 - 65536 = 4464.
    EXPECT_THAT(chunks, ElementsAre(32768u, 32768u, 4464u));
    // The flash advances the address by itself while selected, so later chunks need no command.
    // Raising the chip select between chunks would end the read.
    ASSERT_EQ(opsWith(0x03).size(), 1u);
    EXPECT_EQ(opsWith(0x03)[0].address, 0x10000u);
    settle();
    const std::vector<tsim_gpio_event> gpio = gpioHistory(board);
    EXPECT_EQ(gpio.size() - gpioBefore, 2u);  // down once, up once
    EXPECT_TRUE(chipSelectHigh());
    // 'M' gives the total before the first chunk, and each 'S' the bytes read so far, not the size
    // of the chunk. The window is refreshed once for each of the three chunks.
    EXPECT_EQ(engine.progress, (std::vector<ProgressCall>{{'M', 70000}, {'S', 32768}, {'S', 65536},
                                                          {'S', 70000}}));
    EXPECT_EQ(engine.refreshes, 3u);
}

TEST_F(FlashTest, DataReadOfNothingSendsTheHeaderOnly) {
    // A null buffer is accepted here because no byte is stored in it.
    EXPECT_EQ(engine.dataRead(nullptr, 0, 0), 0u);
    EXPECT_THAT(callsOf("FT_Read"), IsEmpty());
    // The 8 is four command bytes, each sent as a frame header and a payload.
    EXPECT_EQ(writes().size(), 1u + 8u + 1u);  // CS low, opcode and three address bytes, CS high
    EXPECT_TRUE(chipSelectHigh());
}

TEST_F(FlashTest, AFailedChunkReadEndsTheReadWithTheChipSelectLow) {
    const Bytes image = filled(70000, 0);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    Bytes in(70000);
    // The second chunk fails after the first has arrived, so progress stays at 32768 and the third
    // chunk is not asked for.
    tsim_fail_call("FT_Read", 2, FT_IO_ERROR);
    EXPECT_EQ(engine.dataRead(in.data(), 0, 70000), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(engine.progress, (std::vector<ProgressCall>{{'M', 70000}, {'S', 32768}}));
    EXPECT_FALSE(chipSelectHigh());
}

// ---- Program ----------------------------------------------------------------------------------

TEST_F(FlashTest, PageProgramEnablesWritesAndWaits) {
    const Bytes page = randomBytes(256, 3);
    Bytes data = page;
    EXPECT_EQ(engine.pageProgram(data.data(), 0x300, 256), 0u);
    EXPECT_EQ(flashContents(board, 0x300, 256), page);
    const std::vector<tsim_flash_op> ops = flashOps(board);
    // At least a write enable, the program and one status poll. The number of polls depends on how
    // long the simulated flash stays busy, so just the last operation is checked for being one.
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0].opcode, 0x06);
    EXPECT_EQ(ops[1].opcode, 0x02);
    EXPECT_EQ(ops[1].address, 0x300u);
    EXPECT_EQ(ops[1].length, 256u);
    EXPECT_EQ(ops[1].accepted, 1);
    EXPECT_EQ(ops.back().opcode, 0x05);
    EXPECT_GE(engine.refreshes, 1u);
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST_F(FlashTest, PageProgramOfMoreThanAPageProgramsTheFirst256Bytes) {
    // The length is cut to 256 with a log line, yet the status is 0. Sending all 300 bytes would
    // make the flash wrap within the page and overwrite its first 44 bytes.
    Bytes data = randomBytes(300, 4);
    EXPECT_EQ(engine.pageProgram(data.data(), 0, 300), 0u);
    EXPECT_THAT(engine.log, ElementsAre("Incorrect length requested for page program..."));
    EXPECT_EQ(opsWith(0x02).at(0).length, 256u);
    EXPECT_EQ(flashContents(board, 0, 256), Bytes(data.begin(), data.begin() + 256));
    EXPECT_EQ(flashContents(board, 256, 44), filled(44, 0xFF));
}

TEST_F(FlashTest, AddressesBeyond16MiBWrapToTheirLow24Bits) {
    Bytes data{1, 2, 3, 4};
    // 0x1000040 needs 25 bits but the command carries three address bytes, so the flash gets
    // 0x000040. A caller that passes such an address changes the start of the flash.
    EXPECT_EQ(engine.pageProgram(data.data(), 0x1000000 + 0x40, 4), 0u);
    EXPECT_EQ(opsWith(0x02).at(0).address, 0x40u);
    EXPECT_EQ(flashContents(board, 0x40, 4), data);
}

TEST_F(FlashTest, PageProgramFailuresTable) {
    struct Case {
        const char* name;
        void (*inject)();
        FT_STATUS result;
        std::vector<std::string> log;
    };
    // The writes count on from the release of the chip select: 5 is CS low, 6 the opcode header, 7
    // the opcode, 8 the header of the first address byte and 9 that byte itself. A payload failure
    // is logged as WriteBytes 2, a header failure as WriteBytes 1.
    const Case cases[] = {
        // Write enable: CS low, opcode header, opcode, CS high (the 4th write).
        {"write enable release fails", [] { tsim_fail_call("FT_Write", 4, FT_IO_ERROR); }, FT_IO_ERROR,
         {"flashWriteEnable failed..."}},
        // Frame: CS low (5th), opcode header (6th). The chip select's release brings the bridge
        // back in step first.
        {"opcode header fails", [] { tsim_fail_call("FT_Write", 6, FT_IO_ERROR); }, FT_IO_ERROR,
         {"WriteBytes 1 failed with :  4", "Error : A write to the device failed or was cut short, the device was set up again..", "writeToFlash failed..."}},
        // An address write fails: the frame sends nothing after it, or the next field would take
        // its place.
        {"an address write fails", [] { tsim_fail_call("FT_Write", 9, 0x10); }, 0x10,
         {"WriteBytes 2 failed with :  10", "Error : A write to the device failed or was cut short, the device was set up again..", "writeToFlash failed..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board = freshBoard();
        // Without this release the write numbers in the table would not start from a raised chip
        // select.
        releaseChipSelect();
        c.inject();
        Bytes data(16, 0);
        EXPECT_EQ(engine.pageProgram(data.data(), 0, 16), c.result);
        EXPECT_EQ(engine.log, c.log);
        // No wait follows a failed frame.
        EXPECT_THAT(opsWith(0x05), IsEmpty());
    }
}

// ---- Erase ------------------------------------------------------------------------------------

TEST_F(FlashTest, SectorEraseErasesExactlyTheSectorsHoldingImageBytes) {
    struct Case {
        unsigned int count;
        std::vector<std::uint32_t> sectors;
    };
    // The counts lie on both sides of a sector's end: 65536 still fits sector 0, while 65537 also
    // needs the one at 0x10000.
    const Case cases[] = {
        {0, {}},
        {1, {0}},
        {65535, {0}},
        {65536, {0}},
        {65537, {0, 0x10000}},
        {100000, {0, 0x10000}},
        {3 * 65536, {0, 0x10000, 0x20000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        board = freshBoard();
        releaseChipSelect();
        // The marker fills the last 16 bytes of each of four sectors, so it shows both that an
        // erase covers its sector to the end and that the sectors after the image are left alone.
        const Bytes marker = randomBytes(16, 5);
        for (std::uint32_t sector = 0; sector < 4; ++sector)
            tsim_flash_write(board, sector * 0x10000 + 0xFFF0, marker.data(), marker.size());
        forget();

        EXPECT_EQ(engine.sectorErase(c.count), 0u);
        EXPECT_EQ(eraseAddresses(), c.sectors);
        // The maximum is the byte count, but each step is the start address of the sector just
        // erased, so the last step stays below the maximum. A count of 0 still reports the maximum
        // and logs the opening line.
        std::vector<ProgressCall> progress{{'M', c.count}};
        for (const std::uint32_t address : c.sectors) progress.push_back({'S', address});
        EXPECT_EQ(engine.progress, progress);
        for (std::uint32_t sector = 0; sector < 4; ++sector) {
            // Erased sectors run from 0 without gaps, so their number decides: with 65537 bytes,
            // sectors 0 and 1 read 0xFF while 2 and 3 keep the marker.
            const bool erased = sector < c.sectors.size();
            EXPECT_EQ(flashContents(board, sector * 0x10000 + 0xFFF0, 16),
                      erased ? filled(16, 0xFF) : marker)
                << "sector " << sector;
        }
        EXPECT_THAT(engine.log, ElementsAre("Erasing flash sectors..."));
    }
}

// The erase reports no failure of its own: the status comes back and no erase is sent or waited.
TEST_F(FlashTest, SectorEraseFailuresReturnTheirStatusSilently) {
    const std::pair<const char*, unsigned> cases[] = {
        {"write enable release fails", 4},  // CS low, opcode header, opcode, CS high
        {"opcode header fails", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        board = freshBoard();
        releaseChipSelect();
        tsim_fail_call("FT_Write", c.second, FT_IO_ERROR);
        EXPECT_EQ(engine.sectorErase(1000), static_cast<FT_STATUS>(FT_IO_ERROR));
        std::vector<std::string> log{"Erasing flash sectors..."};
        // A failed header adds the lines of the transfer and of the new set-up of the device. A
        // failed release of the chip select adds none.
        if (c.second == 6) log.insert(log.end(), {"WriteBytes 1 failed with :  4", "Error : A write to the device failed or was cut short, the device was set up again.."});
        EXPECT_EQ(engine.log, log);
        EXPECT_THAT(opsWith(0x05), IsEmpty());
        // The maximum is reported before the first command, and no step follows because sector 0
        // was never erased.
        EXPECT_EQ(engine.progress, (std::vector<ProgressCall>{{'M', 1000}}));
    }
}

TEST_F(FlashTest, SectorEraseOfSectorTwoSendsItsAddressBytes) {
    // Three sectors are erased so that the last is sector two, at 0x020000. Its high address byte
    // is not zero, which makes the byte order visible.
    EXPECT_EQ(engine.sectorErase(3 * 65536), 0u);
    const std::vector<Bytes> sent = writes();
    const Bytes command{0xD8, 0x02, 0x00, 0x00};
    Bytes payloads;  // one-byte payloads in order, headers and GPIO writes left out
    // Frame headers and GPIO writes are three bytes long, so the size alone picks out the command
    // and address bytes.
    for (const Bytes& w : sent)
        if (w.size() == 1) payloads.push_back(w[0]);
    EXPECT_NE(std::search(payloads.begin(), payloads.end(), command.begin(), command.end()),
              payloads.end());
}

TEST_F(FlashTest, BulkEraseErasesEverythingWithoutReporting) {
    const Bytes data = randomBytes(64, 6);
    // The data lies far from address 0, so an erase limited to the first sectors would leave it in
    // place.
    tsim_flash_write(board, 0xABCDE0, data.data(), data.size());
    EXPECT_EQ(engine.bulkErase(), 0u);
    EXPECT_EQ(flashContents(board, 0xABCDE0, 64), filled(64, 0xFF));
    EXPECT_EQ(opsWith(0xC7).size(), 1u);
    EXPECT_THAT(engine.log, IsEmpty());
    EXPECT_THAT(engine.progress, IsEmpty());
    // The window is not refreshed during this wait, so an onRefresh handler gets no chance to
    // request a stop in it.
    EXPECT_EQ(engine.refreshes, 0u);
}

// ---- Bounded waits ----------------------------------------------------------------------------

TEST_F(FlashTest, AFlashThatStaysBusyTimesOutWithOneLineAndNoFurtherCommand) {
    struct Case {
        const char* name;
        // A plain function pointer, so the cases capture nothing and get the engine as a
        // parameter.
        FT_STATUS (*run)(RecordingEngine&);
        std::uint64_t boundMs;
        const char* line;
    };
    const Case cases[] = {
        {"page program",
         [](RecordingEngine& e) {
             Bytes data(256, 0);
             return e.pageProgram(data.data(), 0, 256);
         },
         tarnConfig::pageProgramTimeoutMs, "Timed out waiting for the flash to finish the page program..."},
        {"sector erase", [](RecordingEngine& e) { return e.sectorErase(200000); },
         tarnConfig::sectorEraseTimeoutMs, "Timed out waiting for the flash to finish the sector erase..."},
        {"bulk erase", [](RecordingEngine& e) { return e.bulkErase(); }, tarnConfig::bulkEraseTimeoutMs,
         "Timed out waiting for the flash to finish the bulk erase..."},
    };
    tsim_trace_enable(0);  // hundreds of thousands of polls on the long bound
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board = freshBoard();
        // Turned off again for each new board. opsWith() still works, as it reads the flash's own
        // record and not the trace of calls.
        tsim_trace_enable(0);
        releaseChipSelect();
        tsim_set_flash_stuck_busy(board, 1);
        // Simulated time, so even the longest bound costs no real waiting. Nanoseconds are cut to
        // whole milliseconds.
        const std::uint64_t start = tsim_time_ns() / 1000000;
        EXPECT_EQ(c.run(engine), static_cast<FT_STATUS>(FT_OTHER_ERROR));
        const std::uint64_t waited = tsim_time_ns() / 1000000 - start;
        EXPECT_GE(waited, c.boundMs);
        // The wait may overrun its bound by the command itself and the last poll, but by less than
        // 50 ms.
        EXPECT_LT(waited, c.boundMs + 50);
        std::vector<std::string> log{c.line};
        // An erase announces itself before it waits. Its 200000 bytes need four sectors, yet the
        // time-out on the first one keeps the other three from being sent.
        if (c.name == std::string("sector erase")) log.insert(log.begin(), "Erasing flash sectors...");
        EXPECT_EQ(engine.log, log);
        // The one program or erase command, then status polls only.
        EXPECT_EQ(opsWith(0xD8).size() + opsWith(0x02).size() + opsWith(0xC7).size(), 1u);
    }
    tsim_trace_enable(1);
}

// A refresh of the window that lasts longer than the bound (a window dragged on Windows blocks
// in the toolkit) while the flash finishes: the busy reading taken before it is stale, and only a
// poll that starts after the bound may end the wait with a time-out.
TEST_F(FlashTest, ARefreshLongerThanTheBoundDoesNotTimeTheWaitOut) {
    // These cases capture the fixture, which a plain function pointer could not hold.
    const struct {
        const char* name;
        std::function<FT_STATUS()> run;
        std::uint64_t boundMs;
    } cases[] = {
        {"page program",
         [this] {
             Bytes data(256, 0x42);
             return engine.pageProgram(data.data(), 0, 256);
         },
         tarnConfig::pageProgramTimeoutMs},
        {"sector erase", [this] { return engine.sectorErase(65536); }, tarnConfig::sectorEraseTimeoutMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board = freshBoard();
        releaseChipSelect();
        bool refreshed = false;
        // The first refresh alone moves the clock, to 50 ms past the bound; the later ones return
        // at once. The factor turns milliseconds into nanoseconds.
        engine.onRefresh = [&refreshed, &c] {
            if (refreshed) return;
            refreshed = true;
            tsim_advance_ns((c.boundMs + 50) * 1000000);
        };
        EXPECT_EQ(c.run(), 0u);
        EXPECT_TRUE(refreshed);
        EXPECT_THAT(engine.log, testing::Not(testing::Contains(testing::HasSubstr("Timed out"))));
        // The handler refers to refreshed, which ends with this turn of the loop, so it has to be
        // removed here.
        engine.onRefresh = nullptr;
    }
}

TEST_F(FlashTest, ADataLineStuckHighKeepsTheWaitPollingUntilTheBound) {
    // With the line stuck high each status reads as 0xFF. Its busy bit is set, so the flash never
    // looks finished.
    tsim_set_data_in_stuck_high(board, 1);
    Bytes data(4, 0);
    EXPECT_EQ(engine.pageProgram(data.data(), 0, 4), static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_EQ(engine.log.back(), "Timed out waiting for the flash to finish the page program...");
    // More than two polls show that the wait went on after the first all-ones reading.
    EXPECT_GT(opsWith(0x05).size(), 2u);
}

// ---- Stop request -----------------------------------------------------------------------------

TEST_F(FlashTest, AStopDuringAnEraseSendsNoFurtherCommand) {
    // Requests the stop at the first refresh after a step is reported. By then sector 0 is done
    // and the erase of 0x10000 is sent, so the stop falls in the second sector's wait and the last
    // two sectors get no command.
    engine.onRefresh = [this] {
        if (!engine.progress.empty() && engine.progress.back().kind == 'S') engine.requestStop();
    };
    EXPECT_EQ(engine.sectorErase(4 * 65536), static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_EQ(eraseAddresses(), (std::vector<std::uint32_t>{0, 0x10000}));
    EXPECT_EQ(engine.log.back(), "Stopped by the user...");
    // Compared after the refused calls, to show that they sent the flash nothing, not even a write
    // enable.
    const std::size_t opsAtStop = flashOps(board).size();

    // Every flash operation refuses until the request is cleared.
    Bytes data(4, 0);
    EXPECT_NE(engine.pageProgram(data.data(), 0, 4), 0u);
    EXPECT_NE(engine.dataRead(data.data(), 0, 4), 0u);
    EXPECT_NE(engine.bulkErase(), 0u);
    EXPECT_EQ(flashOps(board).size(), opsAtStop);
    // The request outlasts the operation it ended. Until it is cleared here, the same read that
    // works below is refused.
    engine.clearStopRequest();
    EXPECT_FALSE(engine.stopRequested());
    EXPECT_EQ(engine.dataRead(data.data(), 0, 4), 0u);
}

TEST_F(FlashTest, AStopInsideAWaitEndsItBeforeTheNextPoll) {
    // The flash never finishes, so the stop has to end the wait before the time-out does.
    tsim_set_flash_stuck_busy(board, 1);
    unsigned int polls = 0;
    engine.onRefresh = [this, &polls] {
        // Each poll is followed by a refresh, so the third refresh comes after three polls; the
        // three status reads counted below show that no fourth was sent.
        if (++polls == 3) engine.requestStop();
    };
    Bytes data(4, 0);
    EXPECT_EQ(engine.pageProgram(data.data(), 0, 4), static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_EQ(opsWith(0x05).size(), 3u);
    // The stop gives its one line and no time-out line, although both endings return
    // FT_OTHER_ERROR; the log is what tells them apart.
    EXPECT_THAT(engine.log, ElementsAre("Stopped by the user..."));
}
