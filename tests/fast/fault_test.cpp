// Each kind of D2XX failure in each phase of a program run ends it with one line and a failed
// result, within its bound, with the device closed, PROG_B released and no byte outside the
// image changed; the caller gets that line with the result.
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
    faultEngine.setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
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
            const std::vector<std::string> failures = failureLines(faults.lines);
            EXPECT_EQ(failures.size(), 1u) << testing::PrintToString(faults.lines);
            if (!failures.empty()) {
                EXPECT_EQ(faultEngine.figures().reason, failures.front());
            }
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

// Whatever ends a run short, the caller gets the one line that tells why with the result, also
// when lines about writing other data back come after it.
TEST_F(FaultTest, TheCallerGetsTheLineThatTellsWhyWithTheResult) {
    faultEngine.setClock([] { return tsim_time_ns() / 1000000; });
    faultEngine.setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
    // Partly covered 4 KiB sectors at both ends: their other data is erased and written back.
    const std::uint32_t address = 0x10800;
    const Bytes image = randomBytes(0x3000, 22);
    const std::uint8_t zeros[3] = {0, 0, 0};
    struct Case {
        const char* name;
        std::function<void(int board, ArmingReporter&)> prepare;
        Result result;
        std::string reason;
    };
    const Case cases[] = {
        {"completed", [](int, ArmingReporter&) {}, Result::completed, ""},
        {"an absent flash", [&zeros](int b, ArmingReporter&) { tsim_set_flash_id(b, zeros, 3); }, Result::flashAbsent,
         "No flash answers on the board: read ID gives 00 00 00 (nothing changed)"},
        {"a protected flash", [](int b, ArmingReporter&) { tsim_set_flash_status(b, 0x00, 0x40); },
         Result::flashProtected,
         "The flash protects 0x000000-0xFFFFFF (status 1 0x00, register 0x35: 0x40), which the operation would change: "
         "refused, nothing changed (clearing the protection is an option)"},
        {"a board no longer listed", [](int b, ArmingReporter&) { tsim_unplug_after(b, 0); }, Result::noBoard,
         "The board FA01A is no longer at driver index 0: list the boards again"},
        {"a board that goes away while programming",
         [](int b, ArmingReporter& r) {
             r.armIn = "program";
             r.arm = [b] { tsim_unplug_after(b, 2); };
         },
         Result::deviceFailure, "The board FA01A went away"},
        {"a stop while programming",
         [](int, ArmingReporter& r) {
             r.stopInPhase = "program";
             r.stopAfterProgress = 3;
         },
         Result::stopped, "Stopped on request"},
        {"a mismatch", [](int b, ArmingReporter&) { tsim_set_read_bit_error(b, 0x11234, 0x10); }, Result::mismatch,
         "Verify: 1 bytes differ from what was written, the first at 0x011234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard();
        faults = ArmingReporter();
        fastflash::Result listedResult;
        const std::vector<BoardInfo> boards = faultEngine.listBoards(&listedResult);
        ASSERT_EQ(boards.size(), 1u);
        c.prepare(board, faults);
        EXPECT_EQ(faultEngine.program(boards.front(), image, address, options), c.result)
            << testing::PrintToString(faults.lines);
        EXPECT_EQ(faultEngine.figures().reason, c.reason) << testing::PrintToString(faults.lines);
        if (!c.reason.empty()) {
            EXPECT_THAT(faults.lines, testing::Contains(c.reason));
        }
        tsim_clear_faults();
    }
}

// A driver library that cannot list the devices: the listing's result comes with the line too.
TEST_F(FaultTest, AFailedListingComesWithItsLine) {
    tsim_fail_call("FT_CreateDeviceInfoList", 1, FT_IO_ERROR);
    fastflash::Result listed = Result::completed;
    EXPECT_THAT(faultEngine.listBoards(&listed), testing::IsEmpty());
    EXPECT_EQ(listed, Result::deviceFailure);
    EXPECT_THAT(faultEngine.figures().reason, testing::HasSubstr("The driver could not list the devices"));
    EXPECT_THAT(faults.lines, testing::Contains(faultEngine.figures().reason));
    tsim_clear_faults();
}
