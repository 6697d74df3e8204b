// `program --window-sequence` in process on the simulated board: the same D2XX calls as the window's
// own run, its exit codes, and the images it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "Tarnconfig.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "output/console.h"
#include "window_sequence.h"
#include "tarnsim.h"
#include "test_bytes.h"

namespace {

struct TraceCall {
    std::string function;
    std::uint32_t status;
    std::uint64_t args[4];
    std::uint32_t count;
    Bytes data;
    bool operator==(const TraceCall& o) const {
        return function == o.function && status == o.status && std::equal(args, args + 4, o.args) &&
               count == o.count && data == o.data;
    }
};

std::vector<TraceCall> takeTrace() {
    std::vector<TraceCall> calls;
    for (std::size_t i = 0; i < tsim_trace_size(); ++i) {
        tsim_call c;
        tsim_trace_get(i, &c);
        TraceCall t{c.function, c.status, {c.args[0], c.args[1], c.args[2], c.args[3]}, c.count, {}};
        if (c.data != nullptr) t.data.assign(c.data, c.data + c.data_len);
        calls.push_back(std::move(t));
    }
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
    Console console{Console::Mode::plain, out, err};
    int board = -1;

    void SetUp() override {
        tsim_reset();
        board = tsim_add_tarn_board("CLI00001");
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
    tsim_trace_clear();
    ASSERT_EQ(window.scanDevices(), 0u);
    ASSERT_TRUE(window.setImage(image.data(), image.size()));
    ASSERT_EQ(window.programBoard(0), RunOutcome::completed);
    const std::vector<TraceCall> windowCalls = takeTrace();

    tsim_flash_fill(board, 0x00);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitSuccess);
    const std::vector<TraceCall> commandLineCalls = takeTrace();
    ASSERT_GT(windowCalls.size(), 1000u);
    EXPECT_EQ(commandLineCalls.size(), windowCalls.size());
    EXPECT_TRUE(commandLineCalls == windowCalls);
    EXPECT_EQ(readFile("Out.bin"), image);
}

TEST_F(WindowSequenceRun, AMismatchAndAVanishedBoardGiveTheirExitCodes) {
    writeFile("image.bin", randomBytes(70000, 32));
    tsim_set_read_bit_error(board, 100, 0x01);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitMismatch);
    tsim_clear_faults();
    tsim_unplug_after(board, 500);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitDevice);
    tsim_unplug(board);
    EXPECT_EQ(runWindowSequence(request("image.bin"), console), exitNoBoard);
}

TEST_F(WindowSequenceRun, RefusesImagesTheWindowCannotWrite) {
    // Intel HEX with a gap, and one that starts above address 0.
    std::ofstream("gaps.mcs") << ":0200000001FFFE\n:02001000AABB89\n:00000001FF\n";
    std::ofstream("high.hex") << ":020000040001F9\n:02000000AABB99\n:00000001FF\n";
    for (const char* file : {"gaps.mcs", "high.hex", "missing.bin"}) {
        SCOPED_TRACE(file);
        tsim_trace_clear();
        EXPECT_EQ(runWindowSequence(request(file), console), exitImageRefused);
        EXPECT_EQ(tsim_trace_size(), 0u) << "nothing is asked of the driver";
    }
    EXPECT_THAT(errors(), testing::HasSubstr("gaps"));
}

// Ctrl-C while pages are being programmed: the run stops at its next safe point with PROG_B
// released and the device closed, however often the key is pressed.
TEST_F(WindowSequenceRun, CtrlCDuringProgrammingReleasesProgBAndClosesTheDevice) {
    writeFile("image.bin", randomBytes(4 * 65536, 33));
    constexpr std::uint8_t pageProgram = 0x02;
    constexpr std::uint8_t progB = 0x80;  // ADBUS7
    for (const int presses : {1, 3}) {
        SCOPED_TRACE(presses);
        interrupt::clear();
        tsim_trace_clear();
        const std::size_t opsBefore = tsim_flash_ops_size(board);
        const std::size_t historyBefore = tsim_gpio_history_size(board);
        std::thread user([&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (bool programming = false; !programming && std::chrono::steady_clock::now() < giveUp;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                tsim_flash_op op;
                const std::size_t size = tsim_flash_ops_size(board);
                programming = size > opsBefore && tsim_flash_ops_get(board, size - 1, &op) == 0 &&
                              op.opcode == pageProgram;
            }
            for (int i = 0; i < presses; ++i) interrupt::simulate();
        });
        const int code = runWindowSequence(request("image.bin"), console);
        user.join();
        EXPECT_EQ(code, exitInterrupted);

        tsim_call last;
        ASSERT_GT(tsim_trace_size(), 0u);
        tsim_trace_get(tsim_trace_size() - 1, &last);
        EXPECT_STREQ(last.function, "FT_Close");
        // The adapter drives the pin high to assert PROG_B and low to release it.
        bool asserted = false;
        tsim_gpio_event pins{};
        for (std::size_t i = historyBefore; i < tsim_gpio_history_size(board); ++i) {
            ASSERT_EQ(tsim_gpio_history_get(board, i, &pins), 0);
            asserted = asserted || (pins.pins & progB);
        }
        EXPECT_TRUE(asserted) << "PROG_B was never asserted: the run did not start";
        EXPECT_FALSE(pins.pins & progB) << "PROG_B left asserted";
    }
    interrupt::clear();
}
