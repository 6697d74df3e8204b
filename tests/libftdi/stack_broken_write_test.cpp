// The engine's write-position table (tests/engine/broken_write_test.cpp) on the stack a board owner
// runs, where writes are in flight when they break: whichever write of a page program, a sector
// erase or a read fails or ends short in flight, nothing queued behind it may reach the flash, no
// flash byte outside the page, sector or range being worked on may change, the failure is
// reported once, and the bridge is back in step afterwards.
//
// A write in flight is reported by the call after it, which need not be a write: a queue query
// or a read that reports it fails the operation, but the engine brings the bridge back in step only
// when one of its writes fails. The failure stands until then, so one more frame may fail: the
// next one, whose first write meets the failure and sets the bridge up again. The last write of an
// operation is reported the same way, by the next frame.
#include <libusb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "usb_stack_fixture.h"

namespace {

const std::string resynchronisedLine =
    "Error : A write to the device failed or was cut short, the device was set up again..";
const unsigned char knownData = 0x5A;
const std::size_t writesCovered = 20;
constexpr std::uint64_t kOutEndpoint = 0x02;

struct Operation {
    const char* name;
    std::uint32_t first, last;  // the range it works on
    std::function<void(int board)> prepare;
    std::function<FT_STATUS(StackEngine&)> run;
};

class StackBrokenWrite : public UsbStack {
protected:
    int board = -1;
    Bytes page = randomBytes(256, 40);
    Bytes readBack = Bytes(40000);

    void TearDown() override {
        engine.closeSPI();
        UsbStack::TearDown();
    }

    void freshFilledBoard(const Operation& op) {
        engine.closeSPI();
        tsim_reset();
        board = addTarnBoard("TA01");
        tsim_flash_fill(board, knownData);
        op.prepare(board);
        ASSERT_EQ(engine.scanDevices(), 0u);
        ASSERT_EQ(engine.openSPI(0), FT_OK);
        ASSERT_EQ(engine.DeAssertCS(), 0u);
        tsim_trace_clear();
        engine.log.clear();
    }

    // The length of each write of the operation when nothing breaks: one OUT transfer each.
    std::vector<std::size_t> writeLengths(const Operation& op) {
        freshFilledBoard(op);
        EXPECT_EQ(op.run(engine), 0u);
        std::vector<std::size_t> lengths;
        for (const SimCall& call : callsOf("libusb_submit_transfer"))
            if (call.args[0] == kOutEndpoint) lengths.push_back(call.args[1]);
        lengths.resize(std::min(lengths.size(), writesCovered));
        return lengths;
    }

    void expectOnlyTheRangeTouched(const Operation& op) {
        const Bytes flash = flashContents(board, 0, 0x1000000);
        const auto changed = [](unsigned char byte) { return byte != knownData; };
        const auto rangeEnd = flash.begin() + std::min<std::size_t>(op.last + 1, flash.size());
        const bool before = std::any_of(flash.begin(), flash.begin() + std::min(op.first, op.last + 1), changed);
        const bool after = std::any_of(rangeEnd, flash.end(), changed);
        EXPECT_FALSE(before || after) << "bytes changed outside the range";
        for (std::size_t i = 0; i < tsim_flash_ops_size(board); ++i) {
            tsim_flash_op f{};
            tsim_flash_ops_get(board, i, &f);
            if (!f.accepted || (f.opcode != 0x02 && f.opcode != 0xD8)) continue;
            EXPECT_TRUE(f.address >= op.first && f.address <= op.last)
                << "opcode " << int(f.opcode) << " taken at " << f.address;
        }
    }

    // The flash may still be busy with an erase that a broken poll left behind; it answers its
    // identification only once it is done. The first frame may still meet the standing failure.
    void expectBridgeInStep() {
        tsim_advance_ns(3000000000ull);
        unsigned char id[3] = {0, 0, 0};
        if (engine.FlashReadID9Fh(id, 3) != 0u) {
            EXPECT_EQ(engine.FlashReadID9Fh(id, 3), 0u);
        }
        EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x40, 0x18}));
    }
};

}  // namespace

TEST_F(StackBrokenWrite, NoWriteBreakingInFlightCanChangeTheFlashOutsideItsRange) {
    const Operation operations[] = {
        {"page program at 0x100", 0x100, 0x1FF,
         [](int b) {
             const Bytes erased(256, 0xFF);
             tsim_flash_write(b, 0x100, erased.data(), erased.size());
         },
         [this](StackEngine& e) { return e.pageProgram(page.data(), 0x100, 256); }},
        {"sector erase of sector 0", 0x0, 0xFFFF, [](int) {}, [](StackEngine& e) { return e.sectorErase(0x10000); }},
        {"read of 40000 bytes at 0x100", 1, 0, [](int) {},
         [this](StackEngine& e) { return e.dataRead(readBack.data(), 0x100, 40000); }},
    };
    for (const Operation& op : operations) {
        const std::vector<std::size_t> lengths = writeLengths(op);
        ASSERT_GE(lengths.size(), 10u) << op.name;
        for (std::size_t position = 1; position <= lengths.size(); ++position) {
            for (const bool failed : {true, false}) {
                SCOPED_TRACE(std::string(op.name) + ", write " + std::to_string(position) +
                             (failed ? " fails in flight" : " moves one byte too few"));
                freshFilledBoard(op);
                if (failed)
                    tsim_fail_call("out_transfer", static_cast<unsigned>(position), LIBUSB_TRANSFER_ERROR);
                else
                    tsim_short_count("out_transfer", static_cast<unsigned>(position),
                                     static_cast<std::uint32_t>(lengths[position - 1] - 1));
                if (op.run(engine) == 0u) {
                    EXPECT_EQ(position, lengths.size()) << "only the last write may outlive its operation";
                }
                expectBridgeInStep();
                EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), resynchronisedLine), 1);
                expectOnlyTheRangeTouched(op);
            }
        }
    }
}
