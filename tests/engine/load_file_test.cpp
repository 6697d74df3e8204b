// LoadFile on every platform: a file at the buffer's size and beyond, the loads that fail (with
// the platform's error codes), a read that fails partway, a file another program is writing, and
// a non-ASCII name. The platform's own ways of making these files are in image_files_*.cpp.
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_files.h"
#include "recording_engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

// The marked last bytes show what was read.
TEST(LoadFile, FillsTheWholeBufferAndSilentlyDropsWhatLiesBeyond) {
    for (const std::uint32_t size : {tarnConfig::imageCapacity, tarnConfig::imageCapacity + 1}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> tail{0x5A, 0xA5};
        tail.resize(size - tarnConfig::imageCapacity + 1);
        ASSERT_TRUE(writeFileEndingWith("big.bin", size, tail));
        RecordingEngine engine;
        EXPECT_EQ(engine.LoadFile(L"big.bin"), 0u);
        EXPECT_EQ(engine.imageSize(), tarnConfig::imageCapacity);
        EXPECT_EQ(engine.imageBytes()[tarnConfig::imageCapacity - 1], 0x5A);
        EXPECT_THAT(engine.log, IsEmpty());
        std::filesystem::remove("big.bin");
    }
}

// A failed load leaves no image: the log's last "File selected" line names the file that failed,
// and the earlier image must not be programmed under that name.
TEST(LoadFile, AFailedLoadReportsItsLineAndErrorAndLeavesNoImage) {
    std::filesystem::create_directory("folder");
    for (const FailedLoad& c : failedLoads()) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        writeFile("earlier.bin", pattern(3000, 3));
        ASSERT_EQ(engine.LoadFile(L"earlier.bin"), 0u);
        writeFile("held.bin", pattern(3000, 5));
        const Undo other = c.holdElsewhere ? c.holdElsewhere() : Undo();
        EXPECT_EQ(engine.LoadFile(c.path), c.error);
        EXPECT_THAT(engine.log, ElementsAre(c.line));
        EXPECT_EQ(engine.imageSize(), 0u);
        engine.log.clear();
        EXPECT_FALSE(engine.imageReadyToProgram());
        EXPECT_THAT(engine.log, ElementsAre("No binary file loaded, nothing programmed..."));
    }
}

// The read fails where it reaches a page of the image buffer that cannot be written, after it has
// filled the pages before it: the half-read image must not stay loaded.
TEST(LoadFile, AReadThatFailsPartwayLeavesNoImage) {
    RecordingEngine engine;
    writeFile("earlier.bin", pattern(3000, 3));
    ASSERT_EQ(engine.LoadFile(L"earlier.bin"), 0u);
    writeFile("long.bin", pattern(64 * 1024, 5));
    std::uint32_t result = 0;
    {
        const Undo unwritable = makeUnwritable(engine.imageBytes() + 16 * 1024);
        ASSERT_TRUE(unwritable);
        result = engine.LoadFile(L"long.bin");
    }
    EXPECT_EQ(result, unwritableMemoryError);
    EXPECT_THAT(engine.log, ElementsAre("Unable to read the selected file..."));
    EXPECT_EQ(engine.imageSize(), 0u);
    EXPECT_FALSE(engine.imageReadyToProgram());
}

TEST(LoadFile, AFileBeingWrittenElsewhereStillLoads) {
    writeFile("open.bin", pattern(2000, 9));
    const Undo writer = openElsewhereForWriting("open.bin");
    ASSERT_TRUE(writer);
    RecordingEngine engine;
    EXPECT_EQ(engine.LoadFile(L"open.bin"), 0u);
    EXPECT_EQ(engine.imageSize(), 2000u);
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST(LoadFile, ReadsNonAsciiPaths) {
    const std::vector<unsigned char> image = pattern(777, 9);
    ASSERT_TRUE(writeNonAsciiNamedFile(image));
    RecordingEngine engine;
    EXPECT_EQ(engine.LoadFile(nonAsciiName), 0u);
    EXPECT_EQ(engine.imageSize(), 777u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), engine.imageBytes()));
}
