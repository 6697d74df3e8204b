// `program --window-sequence` in process on the simulated board: the same D2XX calls as the window's
// own run, its exit codes, and the images it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "Tarnconfig.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "output/console.h"
#include "sim_readers.h"
#include "tarnsim.h"
#include "test_bytes.h"
#include "window_sequence.h"

namespace {

// Everything the trace records of a call but its simulated time.
bool sameCall(const SimCall& a, const SimCall& b) {
    // The arguments are a fixed array of four, compared element by element. Leaving out the time
    // matters because two equal runs need not take place at the same simulated moment.
    return a.function == b.function && a.status == b.status && std::equal(a.args, a.args + 4, b.args) &&
           a.count == b.count && a.data == b.data;
}

// Reading and clearing belong together: the next run's trace must not begin with the calls of this
// one.
std::vector<SimCall> takeTrace() {
    std::vector<SimCall> calls = traceCalls();
    tsim_trace_clear();
    return calls;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

class WindowSequenceRun : public testing::Test {
protected:
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Built from the two streams above, so it must be declared after them.
    Console console{Console::Mode::plain, out, err};
    int board = -1;

    void SetUp() override {
        tsim_reset();
        board = tsim_add_tarn_board("CLI00001");
        // Programming NOR flash only turns ones into zeros, so from an all-zero flash a run that
        // skipped the erase could not produce the image.
        tsim_flash_fill(board, 0x00);
    }
    void TearDown() override {
        std::fclose(out);
        std::fclose(err);
    }
    Request request(const std::string& image) {
        Request r;
        r.command = Command::program;
        r.windowSequence = true;
        r.imagePath = image;
        return r;
    }
    // Flushes and rewinds before reading, since the stream was last used for writing. c is an int
    // so that EOF stays distinct from a byte of 0xFF.
    std::string errors() {
        std::fflush(err);
        std::rewind(err);
        std::string text;
        for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
        return text;
    }
};

}  // namespace

TEST_F(WindowSequenceRun, MakesTheSameD2xxCallsAsTheWindowsRun) {
    const Bytes image = randomBytes(150000, 31);
    writeFile("image.bin", image);

    // The window's engine, as "Program Flash" drives it, with the image set directly.
    tarnConfig window;
    ASSERT_EQ(window.LoadFTLib(), 0u);
    // Drops whatever loading the library recorded, so that the window's calls are counted from
    // scanDevices on.
    tsim_trace_clear();
    ASSERT_EQ(window.scanDevices(), 0u);
    ASSERT_TRUE(window.setImage(image.data(), image.size()));
    ASSERT_EQ(window.programBoard(0), RunOutcome::completed);
    const std::vector<SimCall> windowCalls = takeTrace();

    // Puts the flash back to its state before the window's run, so that both runs meet the same
    // conditions.
    tsim_flash_fill(board, 0x00);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitSuccess);
    const std::vector<SimCall> commandLineCalls = takeTrace();
    // Guards against a comparison of two traces that are equal because hardly anything ran.
    ASSERT_GT(windowCalls.size(), 1000u);
    EXPECT_EQ(commandLineCalls.size(), windowCalls.size());
    // Passing both end iterators makes traces of different length unequal instead of reading past
    // the shorter one.
    EXPECT_TRUE(std::equal(commandLineCalls.begin(), commandLineCalls.end(), windowCalls.begin(),
                           windowCalls.end(), sameCall));
    EXPECT_EQ(readFile("Out.bin"), image);
}

TEST_F(WindowSequenceRun, AMismatchAndAVanishedBoardGiveTheirExitCodes) {
    writeFile("image.bin", randomBytes(70000, 32));
    // Corrupts what is read, not what is stored, so the run gets as far as the comparison and
    // fails there.
    tsim_set_read_bit_error(board, 100, 0x01);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitMismatch);
    tsim_clear_faults();
    // The read error is cleared first, so the loss of the board partway is the only cause left.
    // The last run starts with the board already gone and so gets a different code.
    tsim_unplug_after(board, 500);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitDevice);
    tsim_unplug(board);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitNoBoard);
}

TEST_F(WindowSequenceRun, RefusesImagesTheWindowCannotWrite) {
    // Intel HEX with a gap, and one that starts above address 0.
    std::ofstream("gaps.mcs") << ":0200000001FFFE\n:02001000AABB89\n:00000001FF\n";
    // The first record raises the base address to 0x10000, so the image has no data at 0 although
    // its own data record says offset 0.
    std::ofstream("high.hex") << ":020000040001F9\n:02000000AABB99\n:00000001FF\n";
    for (const char* file : {"gaps.mcs", "high.hex", "missing.bin"}) {
        SCOPED_TRACE(file);
        // Restarts the count for this file, so a call made for an earlier one cannot hide or cause
        // a failure here.
        tsim_trace_clear();
        EXPECT_EQ(runWindowSequence(request(file), console), exitImageRefused);
        EXPECT_EQ(tsim_trace_size(), 0u) << "nothing is asked of the driver";
    }
    EXPECT_THAT(errors(), testing::HasSubstr("gaps"));
}

// Ctrl-C while pages are being programmed: the run stops at its next safe point with PROG_B
// released and the device closed, however often the key is pressed.
TEST_F(WindowSequenceRun, CtrlCDuringProgrammingReleasesProgBAndClosesTheDevice) {
    // Four 64 KiB sectors are 262144 bytes, or 1024 pages of 256, which keeps programming busy
    // long enough for the key press to land in it.
    writeFile("image.bin", randomBytes(4 * 65536, 33));
    constexpr std::uint8_t pageProgram = 0x02;
    constexpr std::uint8_t progB = 0x80;  // ADBUS7
    for (const int presses : {1, 3}) {
        SCOPED_TRACE(presses);
        // The interrupt state outlives a run, so a press from the previous pass would stop this
        // one before it starts.
        interrupt::clear();
        tsim_trace_clear();
        // The board keeps its histories across both passes. These marks separate this pass from
        // the earlier one, whose page programs would otherwise trigger the presses at once.
        const std::size_t opsBefore = tsim_flash_ops_size(board);
        const std::size_t historyBefore = tsim_gpio_history_size(board);
        // runWindowSequence blocks this thread until the run ends, so the key presses have to come
        // from another one.
        std::thread user([&] {
            // The deadline ends the wait if no page program is ever seen, so that join() below
            // cannot hang.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (bool programming = false; !programming && std::chrono::steady_clock::now() < giveUp;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                tsim_flash_op op;
                const std::size_t size = tsim_flash_ops_size(board);
                // The size test must come first: it proves that there is a new operation, which
                // also keeps size - 1 from wrapping on an empty history. Just the latest operation
                // is looked at; if that is some other opcode, the next poll tries again.
                programming = size > opsBefore && tsim_flash_ops_get(board, size - 1, &op) == 0 &&
                              op.opcode == pageProgram;
            }
            for (int i = 0; i < presses; ++i) interrupt::simulate();
        });
        const int code = runWindowSequence(request("image.bin"), console);
        // The thread uses locals of this pass by reference, so it must finish before they go out
        // of scope.
        user.join();
        EXPECT_EQ(code, exitInterrupted);

        const std::vector<std::string> functions = traceFunctions();
        ASSERT_FALSE(functions.empty());
        // The trace was cleared at the start of the pass, so its last entry is the last call of
        // this run.
        EXPECT_EQ(functions.back(), "FT_Close");
        // The adapter drives the pin high to assert PROG_B and low to release it.
        const std::vector<tsim_gpio_event> pins = gpioHistory(board, historyBefore);
        // Stops the test here when there are no events, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(pins.empty()) << "the run set no pin";
        // The final level alone proves little, as a pin that was never driven high would also end
        // low.
        const bool asserted =
            std::any_of(pins.begin(), pins.end(), [](const tsim_gpio_event& e) { return (e.pins & progB) != 0; });
        EXPECT_TRUE(asserted) << "PROG_B was never asserted: the run did not start";
        // Only the last event counts, since it is the level at which the run leaves the pin.
        EXPECT_FALSE(pins.back().pins & progB) << "PROG_B left asserted";
    }
    // Leaves no pending interrupt behind for tests that run later in the same process.
    interrupt::clear();
}
