// Engine behaviour that needs no driver library: construction, the image file, an image from
// memory, frame bytes, and the refusals of an engine whose driver is not loaded. The image file's
// cases that each platform meets its own way are in load_file_test.cpp, with the platform's
// own ways in image_files_posix.cpp and tests/windows/image_files_win32.cpp.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_files.h"
#include "platform/file_reader.h"
#include "recording_engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

// A new engine is checked through its accessors alone: nothing is loaded, scanned or opened first,
// so each value comes from construction.
TEST(EngineObject, StartsWithNoImageNoBoardsNoDriverAndAllPinsInputs) {
    RecordingEngine engine;
    EXPECT_EQ(engine.boardCount(), 0u);
    EXPECT_EQ(engine.imageSize(), 0u);
    // Stops the test here on a null buffer, because the reads below would go through it.
    ASSERT_NE(engine.imageBytes(), nullptr);
    const unsigned char* buffer = engine.imageBytes();
    std::size_t nonZero = 0;
    // Reading one byte in 4096 keeps the check of a 128 MiB buffer short: 0x8000000 / 4096 is
    // 32768 reads. The last sample lies 4096 bytes before the end, so the final byte gets a check
    // of its own.
    for (std::uint32_t i = 0; i < tarnConfig::imageCapacity; i += 4096) nonZero += buffer[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(buffer[tarnConfig::imageCapacity - 1], 0);
    EXPECT_FALSE(engine.isDeviceOpen());
    EXPECT_FALSE(engine.isDriverLoaded());
    // The four fields are OR-ed together, so one set bit in a value or a direction makes the
    // result non-zero.
    EXPECT_EQ(engine.lowGPIOs().value | engine.lowGPIOs().direction | engine.highGPIOs().value |
                  engine.highGPIOs().direction,
              0);
    EXPECT_FALSE(engine.stopRequested());
}

// ---- LoadFile ---------------------------------------------------------------------------------

TEST(LoadFile, EmptyFileIsReportedYetSucceedsWithNoImage) {
    RecordingEngine engine;
    writeFile("empty.bin", {});
    // Status 0 does not mean that there is an image. A caller has to look at imageSize() as well,
    // since the log line is the other sign that nothing was read.
    EXPECT_EQ(engine.LoadFile(L"empty.bin"), 0u);
    EXPECT_EQ(engine.imageSize(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("Failed to read the selected file..."));
}

TEST(LoadFile, ShorterFileReplacesTheLengthAndLeavesTheTailOfTheOldOne) {
    RecordingEngine engine;
    // The seeds differ by 6, so the two patterns differ at every offset and a byte left from the
    // wrong file shows up.
    const std::vector<unsigned char> first = pattern(5000, 1), second = pattern(1000, 7);
    writeFile("first.bin", first);
    writeFile("second.bin", second);
    ASSERT_EQ(engine.LoadFile(L"first.bin"), 0u);
    ASSERT_EQ(engine.LoadFile(L"second.bin"), 0u);
    EXPECT_EQ(engine.imageSize(), 1000u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), engine.imageBytes()));
    // Bytes 1000 to 4999 still hold the first file. imageSize() is therefore the bound of the
    // valid data, and code that reads past it gets stale bytes, not zeros.
    EXPECT_TRUE(std::equal(first.begin() + 1000, first.end(), engine.imageBytes() + 1000));
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST(LoadFile, WithoutAnImageBufferRefusesAndProgrammingRefusesToo) {
    RecordingEngine engine;
    // The buffer goes before either call, so LoadFile and programFlash each meet its absence and
    // each log their own line.
    engine.dropImageBuffer();
    writeFile("image.bin", pattern(100, 1));
    EXPECT_EQ(engine.LoadFile(L"image.bin"), platform::outOfMemoryError());
    EXPECT_EQ(engine.imageSize(), 0u);
    // No driver is loaded here either, so the status alone would not tell why programming refused;
    // the second log line shows that the buffer is checked first.
    EXPECT_NE(engine.programFlash(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("No memory for the image, the file cannot be loaded...",
                                        "No memory for the image, nothing can be programmed..."));
}

// ---- An image from memory ---------------------------------------------------------------------

TEST(SetImage, CopiesAnImageThatFitsUpToTheWholeBufferSilently) {
    RecordingEngine engine;
    std::vector<unsigned char> source = pattern(3000, 4);
    ASSERT_TRUE(engine.setImage(source.data(), source.size()));
    // Keeps the expected bytes, because source is overwritten before the comparison.
    const std::vector<unsigned char> image = source;
    source.assign(source.size(), 0x00);  // a copy: the caller's bytes may go
    EXPECT_EQ(engine.imageSize(), 3000u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), engine.imageBytes()));

    // Exactly the capacity is the largest size accepted. The last byte is checked to show that the
    // copy reaches the end of the buffer.
    const std::vector<unsigned char> whole(tarnConfig::imageCapacity, 0x5A);
    ASSERT_TRUE(engine.setImage(whole.data(), whole.size()));
    EXPECT_EQ(engine.imageSize(), tarnConfig::imageCapacity);
    EXPECT_EQ(engine.imageBytes()[tarnConfig::imageCapacity - 1], 0x5A);
    EXPECT_THAT(engine.log, IsEmpty());
}

// A part of the loaded image may become the image.
TEST(SetImage, TakesBytesFromTheImageBufferItself) {
    RecordingEngine engine;
    const std::vector<unsigned char> image = pattern(1000, 5);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    // Source bytes 100 to 599 and destination bytes 0 to 499 overlap in one buffer, so the copy
    // has to be one that allows overlap, and the buffer must not be cleared first.
    ASSERT_TRUE(engine.setImage(engine.imageBytes() + 100, 500));
    EXPECT_EQ(engine.imageSize(), 500u);
    EXPECT_TRUE(std::equal(image.begin() + 100, image.begin() + 600, engine.imageBytes()));
}

TEST(SetImage, RefusesAnImageLargerThanTheBufferLeavingNoImageAndLoadFileStillWorks) {
    RecordingEngine engine;
    const std::vector<unsigned char> first = pattern(2000, 6);
    ASSERT_TRUE(engine.setImage(first.data(), first.size()));
    // One byte over the capacity, the smallest size that must be refused.
    const std::vector<unsigned char> tooLarge(std::size_t{tarnConfig::imageCapacity} + 1, 0x5A);
    EXPECT_FALSE(engine.setImage(tooLarge.data(), tooLarge.size()));
    // A refusal drops the 2000-byte image loaded before it, so an older image cannot be programmed
    // in place of the one refused.
    EXPECT_EQ(engine.imageSize(), 0u);
    EXPECT_FALSE(engine.imageReadyToProgram());
    EXPECT_THAT(engine.log, ElementsAre("The image is larger than the 128 MiB image buffer, no image loaded...",
                                        "No binary file loaded, nothing programmed..."));

    // Emptied so that the last check covers the lines of LoadFile alone.
    engine.log.clear();
    const std::vector<unsigned char> file = pattern(700, 8);
    writeFile("after.bin", file);
    EXPECT_EQ(engine.LoadFile(L"after.bin"), 0u);
    EXPECT_EQ(engine.imageSize(), 700u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), engine.imageBytes()));
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST(SetImage, WithoutAnImageBufferRefusesWithOneLine) {
    RecordingEngine engine;
    // The image is small enough to fit, so the missing buffer is the one reason left for the
    // refusal.
    engine.dropImageBuffer();
    const std::vector<unsigned char> image = pattern(100, 1);
    EXPECT_FALSE(engine.setImage(image.data(), image.size()));
    EXPECT_EQ(engine.imageSize(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("No memory for the image, the image cannot be loaded..."));
}

// ---- Frame bytes ------------------------------------------------------------------------------

// The clocking header and the address bytes are the seam's (tests/d2xx); the read adds send-immediate.
TEST(SpiFrames, ReadCommandClocksCountMinusOneInThenSendsImmediately) {
    using Read = std::array<unsigned char, 4>;
    // Bytes two and three hold the count minus one, low byte first: 1 gives 00 00, 0x8000 gives
    // 0x7FFF as FF 7F, and 65536 gives FF FF, the most that 16 bits can hold.
    EXPECT_EQ(spiframe::readCommand(1), (Read{0x20, 0x00, 0x00, 0x87}));
    EXPECT_EQ(spiframe::readCommand(0x8000), (Read{0x20, 0xFF, 0x7F, 0x87}));
    EXPECT_EQ(spiframe::readCommand(65536), (Read{0x20, 0xFF, 0xFF, 0x87}));
}

TEST(SpiFrames, SectorsHoldingCoverEveryImageByteAndNoMore) {
    // The count is divided by 65536 and rounded up, so 65536 bytes need one sector and 65537 need
    // two. The last case is the full image buffer: 0x8000000 / 65536 is 2048.
    const std::pair<std::uint32_t, unsigned int> cases[] = {
        {0, 0}, {1, 1}, {65535, 1}, {65536, 1}, {65537, 2}, {100000, 2}, {0x1000000, 256},
        {0x8000000, 2048}};
    for (const auto& c : cases) EXPECT_EQ(spiframe::sectorsHolding(c.first), c.second) << c.first;
}

// ---- Without a driver library -----------------------------------------------------------------

// Nothing is loaded: a call into the library would crash on an empty slot.
TEST(NoDriver, ScanAndOpenRefuseWithOneLineEach) {
    RecordingEngine engine;
    // The status is compared with zero alone; which error comes back is left open, while the log
    // lines are fixed word for word.
    EXPECT_NE(engine.scanDevices(), 0u);
    EXPECT_NE(engine.openSPI(0), 0u);
    EXPECT_THAT(engine.log,
                ElementsAre("The D2XX driver library is not loaded, no device can be found...",
                            "The D2XX driver library is not loaded, no device can be opened..."));
    EXPECT_THAT(engine.entries, IsEmpty());
    EXPECT_FALSE(engine.isDeviceOpen());
}
