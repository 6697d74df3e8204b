// Programming with the fast engine: the image lands, nothing around it changes, and the phases.
#include "fast_fixture.h"

using fastflash::Result;
using testing::ElementsAre;

TEST_F(FastTest, ProgramsAnImageAndLeavesEverythingAroundIt) {
    const Bytes before = flashContents(board, 0, 16u << 20);
    const Bytes image = randomBytes(100000, 5);
    const std::uint32_t address = 0x12345;
    EXPECT_EQ(engine.program(listed(), image, address, options), Result::completed)
        << testing::PrintToString(reporter.lines);
    const Bytes after = flashContents(board, 0, 16u << 20);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin() + address));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + address, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + address + image.size(), before.end(), after.begin() + address + image.size()));
    EXPECT_THAT(reporter.phaseNames(), ElementsAre("read", "erase", "program", "verify"));
    EXPECT_TRUE(progBReleased(board));
    EXPECT_TRUE(deviceClosed());
}
