// Each kind of D2XX failure in each phase of a program run ends it with one line and a failed
// result, within its bound, with the device closed, PROG_B released and no byte outside the
// image changed.
#include <functional>

#include "fast_fixture.h"

using fastflash::Result;

namespace {

// A fault that strikes early in the phase: at its nth write, its first read, or after a few calls.
struct FaultKind {
    const char* name;
    std::function<void(int board, bool identity)> arm;
    bool boardGoes;
};

}  // namespace

class FaultTest : public FastTest {
protected:
    ArmingReporter faults;
    fastflash::Engine faultEngine{faults};
};

TEST_F(FaultTest, EveryFailureKindInEveryPhaseEndsSafely) {
    faultEngine.setClock([] { return tsim_time_ns() / 1000000; });
    // In the identity phase the first write sets the clock and the second the pins; the third
    // asks for the ID.
    const FaultKind kinds[] = {
        {"FT_Write fails", [](int, bool id) { tsim_fail_call("FT_Write", id ? 3 : 2, FT_IO_ERROR); }, false},
        {"FT_Write moves one byte", [](int, bool id) { tsim_short_count("FT_Write", id ? 3 : 2, 1); }, false},
        {"FT_Read fails", [](int, bool) { tsim_fail_call("FT_Read", 1, FT_IO_ERROR); }, false},
        {"FT_Read comes short", [](int, bool) { tsim_short_count("FT_Read", 1, 0); }, false},
        {"the board is unplugged", [](int b, bool id) { tsim_unplug_after(b, id ? 16 : 2); }, true},
    };
    const char* phases[] = {"identity", "read", "erase", "program", "verify"};
    // Partly covered 4 KiB sectors at both ends: their other data is erased and written back.
    const std::uint32_t address = 0x10800;
    const Bytes image = randomBytes(0x3000, 21);
    for (const char* phase : phases) {
        for (const FaultKind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " in " + phase);
            freshBoard();
            faults = ArmingReporter();
            fastflash::Result listedResult;
            const std::vector<BoardInfo> boards = faultEngine.listBoards(&listedResult);
            ASSERT_EQ(boards.size(), 1u);
            const Bytes before = flashContents(board, 0, 0x40000);
            tsim_trace_clear();
            faults.armIn = phase;
            const bool identity = std::string(phase) == "identity";
            faults.arm = [&] { kind.arm(board, identity); };
            if (identity) {
                faults.arm();
                faults.arm = nullptr;
            }
            const std::uint64_t start = tsim_time_ns();
            const Result result = faultEngine.program(boards.front(), image, address, options);
            ASSERT_EQ(faults.arm, nullptr) << "the phase was reached";
            EXPECT_EQ(result, Result::deviceFailure) << fastflash::resultName(result);
            EXPECT_EQ(failureLines(faults.lines).size(), 1u) << testing::PrintToString(faults.lines);
            EXPECT_LT(tsim_time_ns() - start, 20000000000ull) << "within the bounds of its waits";
            EXPECT_TRUE(deviceClosed());
            if (!kind.boardGoes) {
                EXPECT_FALSE(progBAsserted(board));
                const Bytes after = flashContents(board, 0, 0x40000);
                EXPECT_TRUE(std::equal(before.begin(), before.begin() + address, after.begin()));
                EXPECT_TRUE(std::equal(before.begin() + address + image.size(), before.end(),
                                       after.begin() + address + image.size()));
            }
            tsim_clear_faults();
        }
    }
}
