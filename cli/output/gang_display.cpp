/*
 * Shows several boards' progress from their own threads as a block of lines, one per board. Public
 * members take the mutex and then change a board's state or print; the private drawing helpers
 * expect it to be held. The mutex is not recursive, so a helper must not call a public member.
 * While drawn is true, the cursor stands just below the block, and anything printed without
 * erasing it first would break the next redraw. The first info call in place settles the block,
 * after which it is not drawn again.
 */
#include "output/gang_display.h"

#include <algorithm>

#include "output/progress_text.h"

namespace {
constexpr auto redrawInterval = std::chrono::milliseconds(100);

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

GangDisplay::GangDisplay(Console::Mode mode, std::FILE* out, std::FILE* err, unsigned int width,
                         std::vector<std::string> labels, bool linesInPlace)
    : mode(mode), out(out), err(err), width(width), linesInPlace(linesInPlace) {
    for (std::string& label : labels) {
        // The longest label sets the column where all boards' states begin.
        labelWidth = std::max(labelWidth, label.size());
        Board board;
        board.label = std::move(label);
        boards.push_back(std::move(board));
    }
    std::lock_guard<std::mutex> hold(lock);
    if (inPlace()) drawLines();
}

std::string GangDisplay::lineOf(const Board& board) const {
    std::string head = board.label;
    head.resize(labelWidth, ' ');
    head += "  ";
    // Leaves the bar what the label does not use, less one column. At width 80 a 19-character
    // label makes a head of 21, so the bar line gets 58 and the whole comes to 79. On narrow
    // terminals it gets 20 and the cut below does the rest.
    const unsigned int rest = width > head.size() + 21 ? static_cast<unsigned int>(width - head.size() - 1) : 20;
    std::string line = head + (board.phase.empty() ? board.state
                                                   : progress::barLine(board.phase, board.done, board.total,
                                                                       secondsSince(board.started), rest));
    if (width > 1 && line.size() >= width) line.resize(width - 1);  // a full line would wrap on some terminals
    return line;
}

// The cursor stays below the last board's line, so the block is found by moving up.
void GangDisplay::eraseLines() {
    if (!drawn) return;
    // Moves up to the first board's line, blanks each line on the way down, then moves up again.
    // The cursor ends where the block began, so the next text takes its place.
    std::fprintf(out, "\x1b[%zuA", boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) std::fprintf(out, "\x1b[2K\n");
    std::fprintf(out, "\x1b[%zuA", boards.size());
    drawn = false;
}

void GangDisplay::drawLines() {
    // Once the summary has begun, the cursor is no longer just below the block, and moving up
    // would overwrite the summary.
    if (settled) return;
    if (drawn) std::fprintf(out, "\x1b[%zuA", boards.size());
    // Each line is blanked first, since a shorter text would leave the end of the old one
    // standing.
    for (const Board& board : boards) std::fprintf(out, "\x1b[2K%s\n", lineOf(board).c_str());
    std::fflush(out);
    drawn = true;
    lastDrawn = std::chrono::steady_clock::now();
}

// The message takes the block's first line and the block is drawn anew below it, so messages
// scroll up in order.
void GangDisplay::printAbove(const std::string& line) {
    eraseLines();
    std::fprintf(out, "%s\n", line.c_str());
    drawLines();
}

void GangDisplay::phaseStarted(std::size_t index, const std::string& name, std::uint64_t total) {
    std::lock_guard<std::mutex> hold(lock);
    // at throws on an index without a board; the lock is released then too.
    Board& board = boards.at(index);
    board.phase = name;
    board.total = total;
    board.done = 0;
    board.started = std::chrono::steady_clock::now();
    if (inPlace()) drawLines();
}

void GangDisplay::progress(std::size_t index, std::uint64_t done) {
    std::lock_guard<std::mutex> hold(lock);
    Board& board = boards.at(index);
    board.done = done;
    // lastDrawn is shared by all boards, so the limit holds for the block however many threads
    // report. An update that is skipped is stored and shows at the next redraw.
    if (inPlace() && std::chrono::steady_clock::now() - lastDrawn >= redrawInterval) drawLines();
}

void GangDisplay::phaseEnded(std::size_t index) {
    std::lock_guard<std::mutex> hold(lock);
    Board& board = boards.at(index);
    if (board.phase.empty()) return;
    const std::string line = progress::phaseDoneLine(board.phase, board.total, secondsSince(board.started));
    // With the phase cleared, lineOf shows this text until the next phase starts or the board
    // finishes.
    board.state = line;
    board.phase.clear();
    if (inPlace())
        drawLines();
    else if (plain()) {
        std::fprintf(out, "%s: %s\n", board.label.c_str(), line.c_str());
        std::fflush(out);
    }
}

void GangDisplay::phaseAbandoned(std::size_t index) {
    std::lock_guard<std::mutex> hold(lock);
    Board& board = boards.at(index);
    if (board.phase.empty()) return;
    board.state = board.phase + " cut short";
    board.phase.clear();
    if (inPlace()) drawLines();
}

void GangDisplay::message(std::size_t index, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    const std::string line = boards.at(index).label + ": " + text;
    if (inPlace())
        printAbove(line);
    else if (plain()) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    }
}

void GangDisplay::finished(std::size_t index, const std::string& outcome) {
    std::lock_guard<std::mutex> hold(lock);
    Board& board = boards.at(index);
    // Clears any open phase, since lineOf would otherwise go on showing its bar instead of the
    // outcome.
    board.phase.clear();
    board.state = outcome;
    if (inPlace())
        drawLines();
    else if (plain()) {
        std::fprintf(out, "%s: %s\n", board.label.c_str(), outcome.c_str());
        std::fflush(out);
    }
}

void GangDisplay::error(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    // The block is taken away first and drawn again after the message, so that an error on the
    // same terminal does not land among the boards' lines.
    if (inPlace()) eraseLines();
    std::fflush(out);
    std::fprintf(err, "%s\n", line.c_str());
    std::fflush(err);
    if (inPlace()) drawLines();
}

void GangDisplay::info(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    if (inPlace() && !settled) {
        // One last draw brings in the progress that the redraw limit held back; it must come
        // before settled is set, which stops drawing.
        drawLines();
        settled = true;
        drawn = false;  // what follows goes below the lines, which nothing moves up to again
    }
    if (mode == Console::Mode::quiet || mode == Console::Mode::json) return;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}
