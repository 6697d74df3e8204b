/*
 * Prints one command's progress and results, with the mode deciding what reaches standard output.
 * One phase runs at a time: phaseStarted opens it, progress updates it, and phaseEnded or
 * phaseAbandoned closes it. An empty phase name means that none is open, which makes closing twice
 * harmless. barShown records that a bar occupies the current line, so other output must clear it
 * first.
 */
#include "console.h"

#include "progress_text.h"

namespace {
// A bar is redrawn at most this often; a fast phase would otherwise spend its time printing.
constexpr auto redrawInterval = std::chrono::milliseconds(100);
}  // namespace

// JSON wins over quiet when both are asked for, and either wins over the terminal check.
Console::Mode Console::modeFor(bool json, bool quiet, bool outputIsTerminal) {
    if (json) return Mode::json;
    if (quiet) return Mode::quiet;
    return outputIsTerminal ? Mode::bars : Mode::plain;
}

Console::Console(Mode mode, std::FILE* out, std::FILE* err, unsigned int width)
    : outputMode(mode), out(out), err(err), width(width) {}

double Console::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void Console::phaseStarted(const std::string& name, std::uint64_t phaseTotal) {
    // A phase still open is closed with its summary line before its name and times are
    // overwritten.
    phaseEnded();
    phase = name;
    total = phaseTotal;
    done = 0;
    started = std::chrono::steady_clock::now();
    if (outputMode == Mode::bars) {
        std::fprintf(out, "\r%s", progress::barLine(phase, 0, total, 0, width).c_str());
        std::fflush(out);
        barShown = true;
        lastDrawn = started;
    }
}

void Console::progress(std::uint64_t phaseDone) {
    done = phaseDone;
    if (outputMode != Mode::bars || phase.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    // The last update is drawn even within the interval, so the bar does not stop short of its
    // total.
    if (now - lastDrawn < redrawInterval && done < total) return;
    lastDrawn = now;
    std::fprintf(out, "\r%s", progress::barLine(phase, done, total, elapsed(), width).c_str());
    std::fflush(out);
    barShown = true;
}

void Console::phaseEnded() {
    if (phase.empty()) return;
    // Built before the phase is cleared, and from total rather than from the last progress
    // reported.
    const std::string line = progress::phaseDoneLine(phase, total, elapsed());
    if (outputMode == Mode::bars) {
        clearBar();
        std::fprintf(out, "%s\n", line.c_str());
    } else if (outputMode == Mode::plain) {
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
    phase.clear();
}

void Console::clearBar() {
    if (!barShown) return;
    // Overwrites the bar with spaces and returns to the first column, so the next text starts on a
    // blank line.
    std::fprintf(out, "\r%*s\r", static_cast<int>(width), "");
    barShown = false;
}

void Console::phaseAbandoned() {
    if (phase.empty()) return;
    clearBar();
    std::fflush(out);
    phase.clear();
}

void Console::info(const std::string& line) {
    if (outputMode == Mode::quiet || outputMode == Mode::json) return;
    clearBar();
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

void Console::error(const std::string& line) {
    clearBar();
    // Flushed before writing to err, so that on a shared terminal the bar is gone before the
    // message appears.
    std::fflush(out);
    std::fprintf(err, "%s\n", line.c_str());
    std::fflush(err);
}

void Console::document(const std::string& json) {
    if (outputMode != Mode::json) return;
    std::fprintf(out, "%s\n", json.c_str());
    std::fflush(out);
}
