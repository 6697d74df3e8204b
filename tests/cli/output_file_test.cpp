// The read-back file takes its pieces as the engine reads them: out of order, a verify's piece
// over the read's of the same bytes; a run that read nothing whole leaves it empty.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/output_file.h"

namespace {

// Reads until end of file. On a FIFO that comes only when the writing side has closed, so the call
// returns after the writer is done. A path that cannot be opened also gives an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pieces overlap on purpose: "efgh" goes to 4..7, "abcd" to 0..3, then "CD" replaces bytes 2
// and 3, which gives "abCDefgh". Both tests that expect this text rely on the order of the three
// calls.
void writePieces(OutputFile& file) {
    const auto piece = [&file](std::uint64_t offset, const char* text) {
        file.writeAt(offset, reinterpret_cast<const std::uint8_t*>(text), std::char_traits<char>::length(text));
    };
    piece(4, "efgh");
    piece(0, "abcd");
    piece(2, "CD");
}

}  // namespace

TEST(OutputFile, PiecesInAnyOrderMakeTheFileTheLastOfEachHolding) {
    {
        OutputFile file("whole.bin");
        writePieces(file);
        EXPECT_TRUE(file.close(true)) << file.error();
    }
    EXPECT_EQ(contents("whole.bin"), "abCDefgh");

    OutputFile unfinished("unfinished.bin");
    writePieces(unfinished);
    // Closing with false succeeds although pieces were written, and the file must then read back
    // as empty.
    EXPECT_TRUE(unfinished.close(false));
    EXPECT_EQ(contents("unfinished.bin"), "");
}

TEST(OutputFile, APipeGetsThePiecesInOrderAtClose) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader needs its own
    // thread.
    std::thread reader([&received] { received = contents("pipe"); });
    {
        OutputFile file("pipe");
        writePieces(file);
        EXPECT_TRUE(file.close(true)) << file.error();
    }
    reader.join();
    EXPECT_EQ(received, "abCDefgh");
}

TEST(OutputFile, APieceThatDoesNotReachTheFileFailsTheClose) {
    // Linux lets /dev/full be opened but fails writes to it with "no space", so the error can
    // surface only after isOpen() has passed.
    OutputFile file("/dev/full");
    ASSERT_TRUE(file.isOpen());
    std::string big(1 << 16, 'x');
    file.writeAt(0, reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
    EXPECT_FALSE(file.close(true));
    EXPECT_NE(file.error().find("/dev/full: writing failed"), std::string::npos) << file.error();
}
