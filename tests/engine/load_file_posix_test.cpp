// LoadFile on POSIX: sparse files at the buffer's size, errno codes, UTF-8 file names, short
// reads from a pipe.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_files.h"
#include "recording_engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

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
        EXPECT_EQ(engine.imageSize(), tarnConfig::imageCapacity);
        EXPECT_EQ(engine.imageBytes()[tarnConfig::imageCapacity - 1], 0x5A);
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
        EXPECT_EQ(engine.imageSize(), 0u);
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
    EXPECT_EQ(engine.imageSize(), 777u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), engine.imageBytes()));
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
    EXPECT_EQ(engine.imageSize(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), engine.imageBytes()));
}
