// What the command line prints while several boards work at once, from their own threads. On a
// terminal: one line per board, redrawn in place, with the boards' messages printed above them.
// Otherwise: one plain line per board and phase, and per message, each led by its board. Quiet
// and JSON print errors only. Every member is safe to call from any thread.
#ifndef TARNFLASH_CLI_OUTPUT_GANG_DISPLAY_H
#define TARNFLASH_CLI_OUTPUT_GANG_DISPLAY_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "output/console.h"

class GangDisplay {
public:
    // One label per board ("board 1 (TS000001A)"). linesInPlace: bars mode may move the cursor up.
    GangDisplay(Console::Mode mode, std::FILE* out, std::FILE* err, unsigned int width,
                std::vector<std::string> labels, bool linesInPlace = true);

    void phaseStarted(std::size_t board, const std::string& name, std::uint64_t total);
    void progress(std::size_t board, std::uint64_t done);
    void phaseEnded(std::size_t board);
    // A phase cut short: no line claims it was done.
    void phaseAbandoned(std::size_t board);
    void message(std::size_t board, const std::string& line);
    // The board's last state, shown on its line from now on.
    void finished(std::size_t board, const std::string& outcome);
    void error(const std::string& line);
    // A line after the boards' lines (the summary): the lines stay as they were last drawn.
    void info(const std::string& line);

private:
    struct Board {
        std::string label;
        std::string phase;
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        std::chrono::steady_clock::time_point started;
        std::string state = "waiting";  // what the line shows between phases
    };
    bool inPlace() const { return mode == Console::Mode::bars && linesInPlace; }
    bool plain() const { return mode == Console::Mode::plain || (mode == Console::Mode::bars && !linesInPlace); }
    std::string lineOf(const Board& board) const;
    void eraseLines();  // caller holds the lock
    void drawLines();   // caller holds the lock
    void printAbove(const std::string& line);  // caller holds the lock

    std::mutex lock;
    Console::Mode mode;
    std::FILE* out;
    std::FILE* err;
    unsigned int width;
    bool linesInPlace;
    std::size_t labelWidth = 0;
    std::vector<Board> boards;
    bool drawn = false;
    bool settled = false;  // the summary began: the boards' lines are final
    std::chrono::steady_clock::time_point lastDrawn;
};

#endif
