// The gang's output: on a terminal, lines redrawn in place with the boards' messages above them
// (checked on the screen a terminal would show); otherwise plain lines, each led by its board.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "output/gang_display.h"

namespace {

// Plays one fixed series of events from two boards to a GangDisplay and compares what it wrote
// with the expected lines, mode by mode. The fixture gives the display two temporary files for its
// normal and its error output; contents reads them back whole, and screenOf replays the text so
// that redrawn lines are compared as they finally stand. Each test reads the files only after its
// last event, because reading moves the position that writing shares.
std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// What a terminal shows after this output: enough of one to follow the display's moves (newline,
// carriage return, cursor up, erase line).
std::vector<std::string> screenOf(const std::string& output) {
    std::vector<std::string> screen(1);
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\x1b') {
            // A sequence runs from the escape character to its final letter, and the argument
            // starts after the bracket: for "\x1b[2A" at i = 0, end is 3 and the argument is "2".
            const std::size_t end = output.find_first_of("AK", i);
            const std::string argument = output.substr(i + 2, end - i - 2);
            // Only cursor up converts its argument, so an erase may come without a number. The row
            // stops at 0 instead of wrapping around, as it is unsigned.
            if (output[end] == 'A') row -= std::min<std::size_t>(row, std::stoul(argument));
            if (output[end] == 'K') screen[row].clear();
            i = end;
        } else if (c == '\n') {
            // After a cursor up the row below already exists and keeps its text; a row is added
            // only at the bottom.
            if (++row == screen.size()) screen.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            std::string& line = screen[row];
            // An erase leaves the column where it was, so writing past the end pads with spaces.
            // Writing inside a line replaces one character, and the tail of a longer old text
            // stays visible.
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    // A final newline opens an empty row that is no line of output.
    if (screen.back().empty()) screen.pop_back();
    return screen;
}

class GangDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        out = std::tmpfile();
        err = std::tmpfile();
        ASSERT_TRUE(out && err);
    }
    void TearDown() override {
        std::fclose(out);
        std::fclose(err);
    }
    // Two boards: one programs and tells something, the other is cut short and fails.
    void runTwoBoards(GangDisplay& display) {
        // Board 1 finishes before board 0, which tells lines kept in board order from lines
        // printed as events come.
        display.phaseStarted(0, "program", 2 << 20);
        display.phaseStarted(1, "program", 2 << 20);
        display.progress(0, 1 << 20);
        display.message(1, "The board B went away");
        display.progress(0, 2 << 20);
        display.phaseEnded(0);
        display.phaseAbandoned(1);
        display.finished(1, "device failure");
        display.finished(0, "programmed and verified");
        display.info("summary");
        display.error("an error after the summary");
    }
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
};

TEST_F(GangDisplayTest, OnATerminalEachBoardKeepsItsLineAndMessagesGoAbove) {
    GangDisplay display(Console::Mode::bars, out, err, 80, {"board 0 (A)", "board 1 (B)"});
    runTwoBoards(display);
    const std::vector<std::string> expected = {"board 1 (B): The board B went away",
                                               "board 0 (A)  programmed and verified", "board 1 (B)  device failure",
                                               "summary"};
    EXPECT_EQ(screenOf(contents(out)), expected) << contents(out);
    EXPECT_EQ(contents(err), "an error after the summary\n");
}

TEST_F(GangDisplayTest, ElsewhereEveryLineNamesItsBoard) {
    GangDisplay display(Console::Mode::plain, out, err, 80, {"board 0 (A)", "board 1 (B)"});
    runTwoBoards(display);
    const std::string text = contents(out);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    const std::vector<std::string> lines = screenOf(text);
    // The message, the phase board 0 ended, two outcomes and the summary; starts and progress add
    // no line.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "board 1 (B): The board B went away");
    // rfind at position 0 tests for a prefix only, since the time that follows differs between
    // runs.
    EXPECT_EQ(lines[1].rfind("board 0 (A): program  2.00 MiB in ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "board 1 (B): device failure") << "a phase cut short has no line of its own";
    EXPECT_EQ(lines[3], "board 0 (A): programmed and verified");
    EXPECT_EQ(lines[4], "summary");
}

TEST_F(GangDisplayTest, QuietAndJsonPrintOnlyErrors) {
    // Both modes write to the same two files, so the error is expected twice.
    for (Console::Mode mode : {Console::Mode::quiet, Console::Mode::json}) {
        GangDisplay display(mode, out, err, 80, {"board 0 (A)", "board 1 (B)"});
        runTwoBoards(display);
    }
    EXPECT_EQ(contents(out), "");
    EXPECT_EQ(contents(err), "an error after the summary\nan error after the summary\n");
}

}  // namespace
