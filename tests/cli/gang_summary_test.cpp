// The gang's verdict: which board's outcome gives the exit code, and the summary table.
#include <gtest/gtest.h>

#include "commands/gang.h"
#include "exit_codes.h"

namespace {

using fastflash::Result;

// Checks the two pure steps behind a gang's verdict, with no board involved: gangExitCode reduces
// the boards' results to one exit code, and gangTable turns a row of figures per board into
// aligned text lines.
TEST(GangSummary, TheMostSeriousBoardGivesTheExitCode) {
    const struct {
        std::vector<Result> boards;
        int code;
    } cases[] = {
        {{Result::completed, Result::completed, Result::completed}, exitSuccess},
        {{Result::completed, Result::flashProtected}, exitFlashRefused},
        {{Result::flashAbsent, Result::mismatch, Result::completed}, exitMismatch},
        {{Result::mismatch, Result::deviceFailure, Result::flashUnknown}, exitDevice},
        {{Result::stopped, Result::imageTooLarge}, exitFlashRefused},
        {{Result::stopped, Result::completed}, exitInterrupted},
        {{Result::noBoard, Result::stopped}, exitInterrupted},
        {{Result::completed, Result::noBoard}, exitNoBoard},
    };
    // The deciding result stands first in some gangs and last or in the middle in others, so its
    // position must not matter. Among the cases, a stopped board outweighs one not found, and a
    // refused image outweighs a stop.
    for (const auto& c : cases) {
        std::string gang;
        for (Result r : c.boards) gang += std::string(fastflash::resultName(r)) + "; ";
        EXPECT_EQ(gangExitCode(c.boards), c.code) << gang;
    }
}

TEST(GangSummary, TheTableAlignsItsColumns) {
    // The flag after the board number tells whether the board was opened. Without it the number,
    // time and byte counts become dashes, while an opened board that verified nothing shows 0 B.
    // Sizes change unit at 1024: 1000 stays 1000 B, 65536 becomes 64.0 KiB.
    const std::vector<std::string> lines =
        gangTable({{0, true, "TARN0001A", "completed", 9.241, 2 << 20, 2 << 20, 2 << 20, 2 << 20},
                   {11, true, "T2A", "device failure", 3.5, 2 << 20, 65536, 1000, 0},
                   {0, false, "USB bus 1, port 2", "cannot be opened", 0, 0, 0, 0, 0}});
    const std::vector<std::string> expected = {
        "board  serial             result            time    read      erased    programmed  verified",
        "0      TARN0001A          completed         9.24 s  2.00 MiB  2.00 MiB  2.00 MiB    2.00 MiB",
        "11     T2A                device failure    3.50 s  2.00 MiB  64.0 KiB  1000 B      0 B",
        "-      USB bus 1, port 2  cannot be opened  -       -         -         -           -"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
