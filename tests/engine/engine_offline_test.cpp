// Engine behaviour that needs no driver library: construction, the image file, frame bytes, and
// the refusals of an engine whose driver is not loaded. What the image file does on one platform
// only is in load_file_posix_test.cpp and tests/windows/load_file_win32_test.cpp.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_files.h"
#include "platform/file_reader.h"
#include "recording_engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

TEST(EngineObject, StartsWithNoImageNoBoardsNoDriverAndAllPinsInputs) {
    RecordingEngine engine;
    EXPECT_EQ(engine.deviceCount, 0u);
    EXPECT_EQ(engine.imageLength, 0u);
    ASSERT_NE(engine.imageBuffer, nullptr);
    const unsigned char* buffer = engine.imageBuffer;
    std::size_t nonZero = 0;
    for (std::uint32_t i = 0; i < tarnConfig::imageCapacity; i += 4096) nonZero += buffer[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(buffer[tarnConfig::imageCapacity - 1], 0);
    EXPECT_EQ(engine.ftLibrary, nullptr);
    EXPECT_EQ(engine.ftHandle, nullptr);
    EXPECT_FALSE(engine.isDriverLoaded());
    EXPECT_EQ(engine.lowGPIOValue | engine.lowGPIODirection | engine.highGPIOValue |
                  engine.highGPIODirection,
              0);
    EXPECT_TRUE(engine.devices[31].description.empty());
    EXPECT_FALSE(engine.stopRequested());
}

// ---- LoadFile ---------------------------------------------------------------------------------

TEST(LoadFile, EmptyFileIsReportedYetSucceedsWithNoImage) {
    RecordingEngine engine;
    writeFile("empty.bin", {});
    EXPECT_EQ(engine.LoadFile(L"empty.bin"), 0u);
    EXPECT_EQ(engine.imageLength, 0u);
    EXPECT_THAT(engine.log, ElementsAre("Failed to read the selected file..."));
}

TEST(LoadFile, ShorterFileReplacesTheLengthAndLeavesTheTailOfTheOldOne) {
    RecordingEngine engine;
    const std::vector<unsigned char> first = pattern(5000, 1), second = pattern(1000, 7);
    writeFile("first.bin", first);
    writeFile("second.bin", second);
    ASSERT_EQ(engine.LoadFile(L"first.bin"), 0u);
    ASSERT_EQ(engine.LoadFile(L"second.bin"), 0u);
    EXPECT_EQ(engine.imageLength, 1000u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), engine.imageBuffer));
    EXPECT_TRUE(std::equal(first.begin() + 1000, first.end(), engine.imageBuffer + 1000));
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST(LoadFile, WithoutAnImageBufferRefusesAndProgrammingRefusesToo) {
    RecordingEngine engine;
    engine.dropImageBuffer();
    writeFile("image.bin", pattern(100, 1));
    EXPECT_EQ(engine.LoadFile(L"image.bin"), platform::outOfMemoryError());
    EXPECT_EQ(engine.imageLength, 0u);
    EXPECT_NE(engine.programFlash(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("No memory for the image, the file cannot be loaded...",
                                        "No memory for the image, nothing can be programmed..."));
}

// ---- Frame bytes ------------------------------------------------------------------------------

// The clocking header and the address bytes are the seam's (tests/d2xx); the read adds send-immediate.
TEST(SpiFrames, ReadCommandClocksCountMinusOneInThenSendsImmediately) {
    using Read = std::array<unsigned char, 4>;
    EXPECT_EQ(spiframe::readCommand(1), (Read{0x20, 0x00, 0x00, 0x87}));
    EXPECT_EQ(spiframe::readCommand(0x8000), (Read{0x20, 0xFF, 0x7F, 0x87}));
    EXPECT_EQ(spiframe::readCommand(65536), (Read{0x20, 0xFF, 0xFF, 0x87}));
}

TEST(SpiFrames, SectorsHoldingCoverEveryImageByteAndNoMore) {
    const std::pair<std::uint32_t, unsigned int> cases[] = {
        {0, 0}, {1, 1}, {65535, 1}, {65536, 1}, {65537, 2}, {100000, 2}, {0x1000000, 256},
        {0x8000000, 2048}};
    for (const auto& c : cases) EXPECT_EQ(spiframe::sectorsHolding(c.first), c.second) << c.first;
}

// ---- Without a driver library -----------------------------------------------------------------

// Nothing is loaded: a call into the library would crash on an empty slot.
TEST(NoDriver, ScanAndOpenRefuseWithOneLineEach) {
    RecordingEngine engine;
    EXPECT_NE(engine.scanDevices(), 0u);
    EXPECT_NE(engine.openSPI(0), 0u);
    EXPECT_THAT(engine.log,
                ElementsAre("The D2XX driver library is not loaded, no device can be found...",
                            "The D2XX driver library is not loaded, no device can be opened..."));
    EXPECT_THAT(engine.entries, IsEmpty());
    EXPECT_EQ(engine.ftHandle, nullptr);
}
