// Engine behaviour that needs no driver library: construction, the image file, frame bytes, and
// the refusals of an engine whose driver is not loaded.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + seed);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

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

// Sparse files: the sizes cost no disk space; the marked last bytes show what was read.
TEST(LoadFile, FillsTheWholeBufferAndSilentlyDropsWhatLiesBeyond) {
    for (const std::uint32_t size : {tarnConfig::imageCapacity, tarnConfig::imageCapacity + 1}) {
        SCOPED_TRACE(size);
        RecordingEngine engine;
        {
            const int fd = open("big.bin", O_CREAT | O_TRUNC | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, size), 0);
            const unsigned char last[2] = {0x5A, 0xA5};
            ASSERT_EQ(pwrite(fd, last, size - tarnConfig::imageCapacity + 1,
                             tarnConfig::imageCapacity - 1),
                      static_cast<ssize_t>(size - tarnConfig::imageCapacity + 1));
            close(fd);
        }
        EXPECT_EQ(engine.LoadFile(L"big.bin"), 0u);
        EXPECT_EQ(engine.imageLength, tarnConfig::imageCapacity);
        EXPECT_EQ(engine.imageBuffer[tarnConfig::imageCapacity - 1], 0x5A);
        EXPECT_THAT(engine.log, IsEmpty());
        unlink("big.bin");
    }
}

// A failed load leaves no image: the log's last "File selected" line names the file that failed,
// and the earlier image must not be programmed under that name.
TEST(LoadFile, AFailedLoadReportsItsLineAndErrnoAndLeavesNoImage) {
    struct Case {
        const char* name;
        const wchar_t* path;
        std::uint32_t error;
        const char* line;
    };
    mkdir("folder", 0755);
    const Case cases[] = {
        {"missing file", L"no-such-file.bin", ENOENT, "Unable to open the selected file..."},
        {"missing folder", L"nowhere/x.bin", ENOENT, "Unable to open the selected file..."},
        {"read fails", L"folder", EISDIR, "Unable to read the selected file..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        writeFile("earlier.bin", pattern(3000, 3));
        ASSERT_EQ(engine.LoadFile(L"earlier.bin"), 0u);
        EXPECT_EQ(engine.LoadFile(c.path), c.error);
        EXPECT_THAT(engine.log, ElementsAre(c.line));
        EXPECT_EQ(engine.imageLength, 0u);
        engine.log.clear();
        EXPECT_FALSE(engine.imageReadyToProgram());
        EXPECT_THAT(engine.log, ElementsAre("No binary file loaded, nothing programmed..."));
    }
}

TEST(LoadFile, ReadsNonAsciiPathsAsUtf8) {
    RecordingEngine engine;
    const std::vector<unsigned char> image = pattern(777, 9);
    writeFile("Bild-\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80.bin", image);
    EXPECT_EQ(engine.LoadFile(L"Bild-\u00E9\u4E2D\U0001F600.bin"), 0u);
    EXPECT_EQ(engine.imageLength, 777u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), engine.imageBuffer));
}

// A pipe hands over what has been written so far: every read() returns a part of the file.
TEST(LoadFile, KeepsReadingWhenReadsReturnLessThanAsked) {
    RecordingEngine engine;
    ASSERT_EQ(mkfifo("pipe.bin", 0644), 0);
    const std::vector<unsigned char> image = pattern(3 * 4096 + 5, 11);
    std::thread writer([&image] {
        const int fd = open("pipe.bin", O_WRONLY);
        for (std::size_t at = 0; at < image.size(); at += 4096) {
            const std::size_t piece = std::min<std::size_t>(4096, image.size() - at);
            if (write(fd, image.data() + at, piece) != static_cast<ssize_t>(piece)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fd);
    });
    const std::uint32_t result = engine.LoadFile(L"pipe.bin");
    writer.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(engine.imageLength, image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), engine.imageBuffer));
}

TEST(LoadFile, WithoutAnImageBufferRefusesAndProgrammingRefusesToo) {
    RecordingEngine engine;
    engine.dropImageBuffer();
    writeFile("image.bin", pattern(100, 1));
    EXPECT_EQ(engine.LoadFile(L"image.bin"), static_cast<std::uint32_t>(ENOMEM));
    EXPECT_EQ(engine.imageLength, 0u);
    EXPECT_NE(engine.programFlash(), 0u);
    EXPECT_THAT(engine.log, ElementsAre("No memory for the image, the file cannot be loaded...",
                                        "No memory for the image, nothing can be programmed..."));
}

// ---- Frame bytes ------------------------------------------------------------------------------

TEST(SpiFrames, LengthFieldIsCountMinusOneLowByteFirst) {
    using Header = std::array<unsigned char, 3>;
    EXPECT_EQ(spiframe::writeHeader(1), (Header{0x11, 0x00, 0x00}));
    EXPECT_EQ(spiframe::writeHeader(256), (Header{0x11, 0xFF, 0x00}));
    EXPECT_EQ(spiframe::writeHeader(0x8000), (Header{0x11, 0xFF, 0x7F}));
    EXPECT_EQ(spiframe::writeHeader(65536), (Header{0x11, 0xFF, 0xFF}));
    using Read = std::array<unsigned char, 4>;
    EXPECT_EQ(spiframe::readCommand(1), (Read{0x20, 0x00, 0x00, 0x87}));
    EXPECT_EQ(spiframe::readCommand(0x8000), (Read{0x20, 0xFF, 0x7F, 0x87}));
}

TEST(SpiFrames, AddressesAreTwentyFourBitsMostSignificantFirst) {
    using Address = std::array<unsigned char, 3>;
    EXPECT_EQ(spiframe::addressBytes(0x020000), (Address{0x02, 0x00, 0x00}));
    EXPECT_EQ(spiframe::addressBytes(0xABCDEF), (Address{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(spiframe::addressBytes(0x1000000 + 0x123), (Address{0x00, 0x01, 0x23}));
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
