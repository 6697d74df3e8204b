// `program --spec-sequence` in process on the simulated board: the same D2XX calls as the window's
// own run, its exit codes, and the images it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Tarnconfig.h"
#include "exit_codes.h"
#include "output/console.h"
#include "spec_sequence.h"
#include "tarnsim.h"
#include "test_bytes.h"

namespace {

// An owned copy of one simulator call, so that the calls of one run can still be compared after
// the trace has been cleared for the next.
struct TraceCall {
    std::string function;
    std::uint32_t status;
    std::uint64_t args[4];
    std::uint32_t count;
    Bytes data;
    bool operator==(const TraceCall& o) const {
        // args is a plain array, which == would compare by address, so its four elements are
        // compared one by one. Comparing two vectors of calls uses this operator.
        return function == o.function && status == o.status && std::equal(args, args + 4, o.args) &&
               count == o.count && data == o.data;
    }
};

// Copies the trace and then empties it, so each call returns just what was recorded since the last
// clearing.
std::vector<TraceCall> takeTrace() {
    std::vector<TraceCall> calls;
    for (std::size_t i = 0; i < tsim_trace_size(); ++i) {
        tsim_call c;
        tsim_trace_get(i, &c);
        TraceCall t{c.function, c.status, {c.args[0], c.args[1], c.args[2], c.args[3]}, c.count, {}};
        // A call without data keeps an empty vector, so it compares equal to another one without
        // data.
        if (c.data != nullptr) t.data.assign(c.data, c.data + c.data_len);
        calls.push_back(std::move(t));
    }
    tsim_trace_clear();
    return calls;
}

// The window's engine, as "Program Flash" drives it, with the image set directly.
class WindowEngine : public tarnConfig {
public:
    // The copy is bounded only by the image's own size, so the image must fit imageBuffer. The
    // length has to be set along with the bytes.
    void setImage(const Bytes& image) {
        std::copy(image.begin(), image.end(), imageBuffer);
        imageLength = static_cast<unsigned int>(image.size());
    }
};

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

class SpecSequence : public testing::Test {
protected:
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Members are initialised in the order of declaration, so the console must stay below the two
    // streams it is given.
    Console console{Console::Mode::plain, out, err};
    int board = -1;

    void SetUp() override {
        tsim_reset();
        board = tsim_add_tarn_board("CLI00001");
        // NOR flash can only clear bits when it programs. Starting from all zeros, the image can
        // appear only if the run erases first.
        tsim_flash_fill(board, 0x00);
    }
    void TearDown() override {
        std::fclose(out);
        std::fclose(err);
    }
    Request request(const std::string& image) {
        Request r;
        r.command = Command::program;
        r.specSequence = true;
        r.imagePath = image;
        return r;
    }
    // Returns what has been written to err since SetUp. The flush and rewind are needed to switch
    // the same stream from writing to reading.
    std::string errors() {
        std::fflush(err);
        std::rewind(err);
        std::string text;
        for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
        return text;
    }
};

}  // namespace

TEST_F(SpecSequence, MakesTheSameD2xxCallsAsTheWindowsRun) {
    const Bytes image = randomBytes(150000, 31);
    writeFile("image.bin", image);

    WindowEngine window;
    ASSERT_EQ(window.LoadFTLib(), 0u);
    // Cleared after the library is loaded, so the window's trace starts at scanDevices.
    tsim_trace_clear();
    ASSERT_EQ(window.scanDevices(), 0u);
    window.setImage(image);
    ASSERT_EQ(window.programBoard(0), RunOutcome::completed);
    const std::vector<TraceCall> windowCalls = takeTrace();

    // Both runs must start from the same flash content, or what they read back and do next could
    // differ.
    tsim_flash_fill(board, 0x00);
    EXPECT_EQ(runSpecSequence(request("image.bin"), console), exitSuccess);
    const std::vector<TraceCall> commandLineCalls = takeTrace();
    // Two empty or very short traces would also be equal. This makes sure that a full run was
    // recorded before the comparison counts.
    ASSERT_GT(windowCalls.size(), 1000u);
    EXPECT_EQ(commandLineCalls.size(), windowCalls.size());
    EXPECT_TRUE(commandLineCalls == windowCalls);
    EXPECT_EQ(readFile("Out.bin"), image);
}

TEST_F(SpecSequence, AMismatchAndAVanishedBoardGiveTheirExitCodes) {
    writeFile("image.bin", randomBytes(70000, 32));
    // The fault is on the reading side, so programming goes through and the comparison with the
    // image is what fails.
    tsim_set_read_bit_error(board, 100, 0x01);
    EXPECT_EQ(runSpecSequence(request("image.bin"), console), exitMismatch);
    // Without this the read error would still be active and the next run could end for the wrong
    // reason.
    tsim_clear_faults();
    // The board goes away during the run here, which is a device error. The unplug further down
    // comes before the run starts, which is reported as no board at all.
    tsim_unplug_after(board, 500);
    EXPECT_EQ(runSpecSequence(request("image.bin"), console), exitDevice);
    tsim_unplug(board);
    EXPECT_EQ(runSpecSequence(request("image.bin"), console), exitNoBoard);
}

TEST_F(SpecSequence, RefusesImagesTheWindowCannotWrite) {
    // Intel HEX with a gap, and one that starts above address 0.
    std::ofstream("gaps.mcs") << ":0200000001FFFE\n:02001000AABB89\n:00000001FF\n";
    // The type 04 record sets the upper address half to 0001, so the two data bytes land at
    // 0x10000. In the file above, bytes 0 and 1 are followed by data at 0x10, which leaves 2 to 15
    // undefined.
    std::ofstream("high.hex") << ":020000040001F9\n:02000000AABB99\n:00000001FF\n";
    for (const char* file : {"gaps.mcs", "high.hex", "missing.bin"}) {
        SCOPED_TRACE(file);
        // Emptied for each file, so that the size checked below belongs to this refusal alone.
        tsim_trace_clear();
        EXPECT_EQ(runSpecSequence(request(file), console), exitImageRefused);
        EXPECT_EQ(tsim_trace_size(), 0u) << "nothing is asked of the driver";
    }
    EXPECT_THAT(errors(), testing::HasSubstr("gaps"));
}
