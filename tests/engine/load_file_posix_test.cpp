// LoadFile on POSIX alone: short reads from a pipe. What it does on every platform is in
// load_file_test.cpp.
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "image_files.h"
#include "recording_engine.h"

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
