// A write that fails or moves fewer bytes than asked in the middle of a command frame leaves the
// bridge's MPSSE engine waiting for the rest of a command. Whichever write of a page program, a
// sector erase or a read breaks, no flash byte outside the page, sector or range being worked on
// may change, the operation must fail (where writes complete in flight, only its last write may
// outlive it), the failure is reported once, and the bridge must be back in step afterwards.
#include "broken_write_table.h"

#include <algorithm>
#include <string>

#include <gmock/gmock.h>

#include "sim_readers.h"
#include "tarnsim.h"

namespace {

const std::string resynchronisedLine =
    "Error : A write to the device failed or was cut short, the device was set up again..";
const unsigned char knownData = 0x5A;
// The writes of one poll of the flash's status follow the command; one poll covers every kind.
const std::size_t writesCovered = 20;

}  // namespace

void BrokenWrite::SetUp() {
    tsim_reset();
    tsim_trace_enable(1);
    ASSERT_EQ(engine.LoadFTLib(), 0u);
    ASSERT_TRUE(engine.log.empty());
    engine.setClock([] { return tsim_time_ns() / 1000000; });
}

void BrokenWrite::TearDown() {
    engine.closeSPI();
    tsim_clear_faults();
}

void BrokenWrite::freshFilledBoard(const Operation& op) {
    engine.closeSPI();
    tsim_reset();
    engine.log.clear();
    board = tsim_add_tarn_board("TA01");
    ASSERT_GE(board, 0);
    tsim_flash_fill(board, knownData);
    op.prepare(board);
    ASSERT_EQ(engine.scanDevices(), 0u);
    ASSERT_GE(engine.boardCount(), 1u);
    ASSERT_EQ(engine.openSPI(0), 0u);
    ASSERT_TRUE(engine.log.empty()) << engine.log.front();
    ASSERT_EQ(engine.DeAssertCS(), 0u);
    tsim_trace_clear();
    engine.log.clear();
}

std::vector<std::size_t> BrokenWrite::writeLengths(const Operation& op) {
    freshFilledBoard(op);
    EXPECT_EQ(op.run(engine), 0u);
    std::vector<std::size_t> lengths = GetParam()->writeLengths();
    lengths.resize(std::min(lengths.size(), writesCovered));
    return lengths;
}

void BrokenWrite::expectOnlyTheRangeTouched(const Operation& op) {
    const Bytes flash = flashContents(board, 0, 0x1000000);
    const auto changed = [](unsigned char byte) { return byte != knownData; };
    const auto rangeEnd = flash.begin() + std::min<std::size_t>(op.last + 1, flash.size());
    const bool before = std::any_of(flash.begin(), flash.begin() + std::min(op.first, op.last + 1), changed);
    const bool after = std::any_of(rangeEnd, flash.end(), changed);
    EXPECT_FALSE(before || after) << "bytes changed outside the range";
    for (const tsim_flash_op& f : flashOps(board)) {
        if (!f.accepted || (f.opcode != 0x02 && f.opcode != 0xD8)) continue;
        EXPECT_TRUE(f.address >= op.first && f.address <= op.last)
            << "opcode " << int(f.opcode) << " taken at " << f.address;
    }
}

// The flash may still be busy with an erase that a broken poll left behind; it answers its
// identification only once it is done. Where writes complete in flight, the first frame may still
// meet the standing failure.
void BrokenWrite::expectBridgeInStep() {
    tsim_advance_ns(3000000000ull);
    unsigned char id[3] = {0, 0, 0};
    FT_STATUS status = engine.FlashReadID9Fh(id, 3);
    if (status != 0u && GetParam()->reportedLate) status = engine.FlashReadID9Fh(id, 3);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x40, 0x18}));
}

// Writes left in flight reach the board while the open device is asked for its queue.
void BrokenWrite::settle() {
    const std::uint64_t until = tsim_time_ns() + 1000000;  // 1 ms: several microframes
    FT_DWORD queued = 0;
    for (int query = 0; query < 100000 && tsim_time_ns() < until; ++query) engine.queueStatus(&queued);
}

TEST_P(BrokenWrite, NoWriteOfAFrameCanChangeTheFlashOutsideItsRange) {
    const WriteFront& front = *GetParam();
    Bytes page = randomBytes(256, 40);
    Bytes readBack(40000);
    const Operation operations[] = {
        {"page program at 0x100", 0x100, 0x1FF,
         [](int b) {
             const Bytes erased(256, 0xFF);
             tsim_flash_write(b, 0x100, erased.data(), erased.size());
         },
         [&page](RecordingEngine& e) { return e.pageProgram(page.data(), 0x100, 256); }},
        {"sector erase of sector 0", 0x0, 0xFFFF, [](int) {},
         [](RecordingEngine& e) { return e.sectorErase(0x10000); }},
        {"read of 40000 bytes at 0x100", 1, 0, [](int) {},
         [&readBack](RecordingEngine& e) { return e.dataRead(readBack.data(), 0x100, 40000); }},
    };
    for (const Operation& op : operations) {
        const std::vector<std::size_t> lengths = writeLengths(op);
        ASSERT_GE(lengths.size(), 10u) << op.name;
        for (std::size_t position = 1; position <= lengths.size(); ++position) {
            for (const bool failed : {true, false}) {
                SCOPED_TRACE(std::string(op.name) + ", write " + std::to_string(position) +
                             (failed ? " fails" : " moves one byte too few"));
                freshFilledBoard(op);
                if (failed)
                    tsim_fail_call(front.writeCall, static_cast<unsigned>(position), front.failure);
                else
                    tsim_short_count(front.writeCall, static_cast<unsigned>(position),
                                     static_cast<std::uint32_t>(lengths[position - 1] - 1));
                const FT_STATUS result = op.run(engine);
                if (!front.reportedLate) {
                    EXPECT_NE(result, 0u);
                } else if (result == 0u) {
                    EXPECT_EQ(position, lengths.size()) << "only the last write may outlive its operation";
                }
                expectBridgeInStep();
                EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), resynchronisedLine), 1);
                expectOnlyTheRangeTouched(op);
            }
        }
    }
}

// The single-pin GPIO writes keep their results (a short one reports success), but the bridge is
// brought back in step before the next write, which would otherwise be taken as pin value and
// direction.
TEST_P(BrokenWrite, AShortPinWriteKeepsItsResultAndTheBridgeComesBackInStep) {
    const Operation none{"", 0, 0, [](int) {}, nullptr};
    freshFilledBoard(none);
    tsim_short_count(GetParam()->writeCall, 1, 1);
    EXPECT_EQ(engine.WriteLowGPIO(3, 0, 1), 0u);
    expectBridgeInStep();
    EXPECT_THAT(engine.log, testing::ElementsAre(resynchronisedLine));
    // Set up again with the flash deselected and PROG_B still asserted.
    settle();
    const std::vector<tsim_gpio_event> history = gpioHistory(board);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().pins & 0x88, 0x88);
}

// A board that is gone fails every further write; that is reported once, not for every write.
TEST_P(BrokenWrite, ABoardThatIsGoneIsReportedOnce) {
    const Operation none{"", 0, 0, [](int) {}, nullptr};
    freshFilledBoard(none);
    tsim_short_count(GetParam()->writeCall, 1, 1);
    engine.WriteLowGPIO(3, 0, 1);
    tsim_unplug(board);
    Bytes data(256, 0x00);
    EXPECT_NE(engine.pageProgram(data.data(), 0, 256), 0u);
    EXPECT_NE(engine.sectorErase(0x10000), 0u);
    EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(),
                         "Error : A write to the device failed or was cut short, and the device could "
                         "not be set up again.."),
              1);
}
