// The progress texts: sizes, rates, durations and the terminal's bar.
#include <gtest/gtest.h>

#include "output/progress_text.h"

TEST(ProgressText, BytesRatesAndDurations) {
    // The pairs sit on the unit boundaries: 1023 is still plain bytes and 1024 is the first KiB
    // value. Scaled values keep three significant digits, hence 1.00, 64.0 and 200.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.00 KiB"}, {65536, "64.0 KiB"}, {1048576, "1.00 MiB"},
        {2 << 20, "2.00 MiB"}, {16u << 20, "16.0 MiB"}, {200u << 20, "200 MiB"}};
    for (const auto& [count, text] : sizes) EXPECT_EQ(progress::bytes(count), text);
    EXPECT_EQ(progress::rate(2 << 20, 2.0), "1.00 MiB/s");
    // No elapsed time or no bytes gives a dash, so a rate is never divided by zero or shown as 0.
    EXPECT_EQ(progress::rate(100, 0.0), "-");
    EXPECT_EQ(progress::rate(0, 5.0), "-");
    EXPECT_EQ(progress::duration(0.4), "0:00");
    // Seconds round to the nearest, so 7.6 becomes 8 and 0.4 becomes 0. Hours appear only when
    // needed: 3723 is 3600 + 2 * 60 + 3. A negative time counts as zero.
    EXPECT_EQ(progress::duration(7.6), "0:08");
    EXPECT_EQ(progress::duration(62), "1:02");
    EXPECT_EQ(progress::duration(3723), "1:02:03");
    EXPECT_EQ(progress::duration(-3), "0:00");
}

TEST(ProgressText, TheBarShowsPercentBytesRateAndTimeLeft) {
    // Half of 2 MiB in one second fills 20 of the 40 cells, and the remaining 1 MiB at 1 MiB/s
    // leaves one second.
    const std::string half = progress::barLine("program", 1 << 20, 2 << 20, 1.0, 100);
    EXPECT_EQ(half, "program  [####################....................]  50%  1.00 MiB/2.00 MiB  1.00 MiB/s  0:01 left");
    const std::string done = progress::barLine("verify", 2 << 20, 2 << 20, 2.0, 100);
    EXPECT_NE(done.find("[########################################] 100%"), std::string::npos) << done;
    EXPECT_EQ(done.find("left"), std::string::npos);
    const std::string start = progress::barLine("erase", 0, 65536, 0.0, 100);
    EXPECT_NE(start.find("[........................................]   0%"), std::string::npos) << start;
    // Never wider than the terminal, never a bar of nothing.
    EXPECT_LE(progress::barLine("program", 5, 10, 1.0, 50).size(), 50u);
    // The label, two spaces and the bracket take 10 columns, so 20 columns leave room for ten
    // cells, five of them filled, and the rest of the line is cut.
    EXPECT_EQ(progress::barLine("program", 5, 10, 1.0, 20), "program  [#####.....");
    // More than the total (a late report) shows as complete.
    EXPECT_NE(progress::barLine("read", 20, 10, 1.0, 100).find("100%"), std::string::npos);
}

TEST(ProgressText, APhaseEndsWithItsSizeTimeAndRate) {
    EXPECT_EQ(progress::phaseDoneLine("program", 2 << 20, 2.0), "program  2.00 MiB in 0:02 (1.00 MiB/s)");
}
