/*
 * Runs one job on several boards at the same time and sums up the outcome. runGang starts a thread
 * per board in runBoard, where the engine's calls to a BoardReporter feed that board's line of the
 * shared GangDisplay, and then waits for all the threads. Each thread fills its own BoardRun,
 * while the display and the stopTold flag are shared. After the joins the results, together with
 * the boards that could not be opened, become one exit code, a table and the JSON document.
 * imageJob supplies the job for program and verify.
 */
#include "commands/gang.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/run_record.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "output/gang_display.h"
#include "output/progress_text.h"
#include "platform/terminal.h"

namespace {

// One board's engine reports to its line of the display.
class BoardReporter : public fastflash::Reporter {
public:
    BoardReporter(GangDisplay& display, std::size_t index, std::atomic<bool>& stopTold)
        : display(display), index(index), stopTold(stopTold) {}

    void phaseBegins(const std::string& name, std::uint64_t totalBytes) override {
        // This must run before total and done are overwritten, since endPhase judges the previous
        // phase by them. It also closes that phase's line when the new phase has zero bytes.
        endPhase();
        if (totalBytes == 0) return;  // nothing to do in it: no line
        display.phaseStarted(index, name, totalBytes);
        shown = true;
        total = totalBytes;
        done = 0;
    }
    void phaseEnds() override { endPhase(); }
    void progress(std::uint64_t bytesDone, std::uint64_t) override {
        // After a phase of zero bytes there is no open line, so its progress is dropped.
        if (!shown) return;
        done = bytesDone;
        display.progress(index, bytesDone);
    }
    void log(const std::string& line) override {
        lines.push_back(line);
        display.message(index, line);
    }
    bool stopRequested() override {
        if (!interrupt::requested()) return false;
        // exchange returns the old value, so of all the threads that see the request only the
        // first prints the line; each of them still returns true to its own engine.
        if (!stopTold.exchange(true))
            display.error("tarnflash-cli: stopping every board at its next safe point (PROG_B is released and the "
                          "board closed)");
        return true;
    }
    // Clearing shown makes a second call do nothing, which matters because phaseBegins, phaseEnds
    // and runBoard all call this. A phase counts as ended only when its bytes were reached: with
    // total 4096, done 4096 ends it and done 2048 abandons it.
    void endPhase() {
        if (!shown) return;
        if (done >= total)
            display.phaseEnded(index);
        else
            display.phaseAbandoned(index);
        shown = false;
    }
    const std::vector<std::string>& allLines() const { return lines; }

private:
    GangDisplay& display;
    std::size_t index;
    std::atomic<bool>& stopTold;
    bool shown = false;
    std::uint64_t total = 0, done = 0;
    std::vector<std::string> lines;
};

// Once the threads run, an element is written by its own board's thread and read by runGang only
// after the join, so it needs no lock.
struct BoardRun {
    BoardInfo board;
    nlohmann::json document;
    fastflash::Result result = fastflash::Result::completed;
    double seconds = 0;
    fastflash::RunFigures totals;
    std::string reason;     // the engine's line for a result other than completed
    std::string completed;  // the job's words for a completed run
};

std::string labelOf(const BoardInfo& board) {
    return "board " + std::to_string(board.position) + " (" + board.serial + ")";
}

// Reads seconds, totals and reason, so runBoard calls it only after filling them in.
std::string outcomeText(const BoardRun& run) {
    const std::string time = " in " + progress::duration(run.seconds);
    switch (run.result) {
    case fastflash::Result::completed: return run.completed + time;
    case fastflash::Result::mismatch:
        return "the flash differs from the image: " + std::to_string(run.totals.differences) + " bytes, the first at " +
               hexAddress(run.totals.firstDifference);
    default: return std::string(fastflash::resultName(run.result)) + ": " + run.reason;
    }
}

// Runs in the board's own thread: everything it touches is its own but the display, which locks.
void runBoard(const GangJob& job, const fastflash::Options& options, GangDisplay& display, std::size_t index,
              std::atomic<bool>& stopTold, BoardRun& run) {
    const auto started = std::chrono::steady_clock::now();
    // Declared before the engine that is given a reference to it, so it is destroyed after the
    // engine.
    BoardReporter reporter(display, index, stopTold);
    fastflash::Engine engine(reporter);
    RunRecord record(run.document);
    run.document["board"] = boardJson(run.board);
    run.result = job.run(engine, run.board, options);
    if (run.result == fastflash::Result::completed) run.completed = job.completed(engine);
    // A run that stopped in mid-phase may leave its line open; it is closed here before the
    // outcome is shown.
    reporter.endPhase();
    record.add(engine);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.totals = record.totals();
    run.reason = engine.figures().reason;
    run.document["result"] = fastflash::resultName(run.result);
    if (!run.reason.empty()) run.document["reason"] = run.reason;
    run.document["exit_code"] = exitCodeOf(run.result);
    run.document["seconds"] = run.seconds;
    run.document["log"] = reporter.allLines();
    display.finished(index, outcomeText(run));
}

bool succeeded(fastflash::Result result) { return result == fastflash::Result::completed; }

}  // namespace

// Turns the results into codes and returns the first one present in order of seriousness:
// exitSuccess, exitNoBoard and exitMismatch together give exitMismatch. No results at all give
// exitSuccess.
int gangExitCode(const std::vector<fastflash::Result>& results) {
    // A code that is not in this list falls through to exitSuccess, so a new failure code needs
    // its place here.
    static const int bySeriousness[] = {exitDevice,      exitMismatch, exitFlashRefused, exitInterrupted,
                                        exitNoBoard,     exitUsage,    exitImageRefused};
    std::vector<int> codes;
    for (fastflash::Result result : results) codes.push_back(exitCodeOf(result));
    for (int code : bySeriousness)
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) return code;
    return exitSuccess;
}

std::vector<std::string> gangTable(const std::vector<GangRow>& rows) {
    std::vector<std::vector<std::string>> cells = {
        {"board", "serial", "result", "time", "read", "erased", "programmed", "verified"}};
    for (const GangRow& row : rows) {
        if (!row.listed) {
            cells.push_back({"-", row.serial, row.result, "-", "-", "-", "-", "-"});
            continue;
        }
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", row.seconds);
        cells.push_back({std::to_string(row.position), row.serial, row.result, time, progress::bytes(row.read),
                         progress::bytes(row.erased), progress::bytes(row.programmed), progress::bytes(row.verified)});
    }
    // Widths can be taken only once every row is in, which is why all cells are built as text
    // first.
    std::vector<std::size_t> widths(cells.front().size(), 0);
    for (const auto& line : cells)
        for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
    std::vector<std::string> lines;
    for (const auto& line : cells) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            std::string cell = line[c];
            // The width is the column's maximum, so this pads and never cuts. Where the header
            // "board" is the widest cell, position 2 becomes "2" and four spaces, and two more
            // spaces set off the next column.
            cell.resize(widths[c], ' ');
            text += (c == 0 ? "" : "  ") + cell;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

GangJob imageJob(Operation operation, const image::Image& image) {
    GangJob job;
    job.done = operation == Operation::program ? "programmed" : "verified";
    // The operation is captured by value but the image by reference, so the image must outlive the
    // job.
    job.run = [operation, &image](fastflash::Engine& engine, const BoardInfo& board, const fastflash::Options& options) {
        return writeImage(engine, board, image, operation, options);
    };
    // Called only after a completed run; a program run can complete without verification, so the
    // engine's figures decide the words.
    job.completed = [operation](const fastflash::Engine& engine) {
        if (operation == Operation::verify) return std::string("the flash holds the image");
        return std::string(engine.figures().verified ? "programmed and verified" : "programmed, NOT verified");
    };
    return job;
}

int runGang(const GangJob& job, FastSession& session, const std::vector<BoardInfo>& boards) {
    std::vector<std::string> labels;
    for (const BoardInfo& board : boards) labels.push_back(labelOf(board));
    GangDisplay display(session.out().mode(), stdout, stderr, terminal::width(), labels,
                        terminal::canRedrawLines());
    // Sized once before any thread starts: the threads hold references to the elements, and
    // growing the vector later would leave them dangling.
    std::vector<BoardRun> runs(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) runs[i].board = boards[i];
    const fastflash::Options options = session.options();
    std::atomic<bool> stopTold{false};

    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back(runBoard, std::cref(job), std::cref(options), std::ref(display), i, std::ref(stopTold),
                             std::ref(runs[i]));
    for (std::thread& thread : threads) thread.join();

    std::vector<fastflash::Result> results;
    std::vector<GangRow> rows;
    nlohmann::json perBoard = nlohmann::json::array();
    for (const BoardRun& run : runs) {
        results.push_back(run.result);
        rows.push_back({run.board.position, true, run.board.serial, fastflash::resultName(run.result), run.seconds,
                        run.totals.bytesRead, run.totals.bytesErased, run.totals.bytesProgrammed,
                        run.totals.bytesVerified});
        perBoard.push_back(run.document);
    }
    // A board listed without a name that cannot be opened counts as one not reached, in a row of its own.
    for (const UnreachableBoard& board : session.unreachableNamed()) {
        // Counted as a result too, so it affects both the exit code and the total in the last
        // line.
        results.push_back(fastflash::Result::noBoard);
        GangRow row;
        row.listed = false;
        row.serial = board.name;
        row.result = "cannot be opened";
        rows.push_back(row);
    }
    const int code = gangExitCode(results);
    const auto good = static_cast<std::size_t>(std::count_if(results.begin(), results.end(), succeeded));

    display.info("");
    for (const std::string& line : gangTable(rows)) display.info(line);
    for (const BoardRun& run : runs)
        if (!succeeded(run.result)) display.info(labelOf(run.board) + ": " + outcomeText(run));
    for (const std::string& line : session.unreachable()) display.info(line);
    // Three completed boards and one that could not be opened read "3 of 4 boards", followed by
    // the exit code.
    display.info(std::to_string(good) + " of " + std::to_string(results.size()) + " boards " + job.done +
                 (good == results.size() ? "" : "; exit code " + std::to_string(code)));

    nlohmann::json& document = session.report();
    document["boards"] = perBoard;
    document["succeeded"] = good;
    std::string resultName = "completed";
    for (const BoardRun& run : runs)
        if (code != exitSuccess && exitCodeOf(run.result) == code && resultName == "completed")
            resultName = fastflash::resultName(run.result);
    return session.finish(code, resultName);
}
