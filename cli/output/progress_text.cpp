/*
 * Turns counts and seconds into the short texts that both displays print. barLine and
 * phaseDoneLine assemble their lines from bytes, rate and duration, so a size or a time looks the
 * same in each. Nothing here keeps state.
 */
#include "progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace progress {
namespace {

// The pattern must take a double and then a string, in that order.
std::string format(const char* pattern, double value, const char* unit) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value, unit);
    return text;
}

// Three significant digits.
std::string scaled(double value, const char* unit) {
    if (value >= 100) return format("%.0f %s", value, unit);
    if (value >= 10) return format("%.1f %s", value, unit);
    return format("%.2f %s", value, unit);
}

}  // namespace

std::string bytes(std::uint64_t count) {
    if (count < 1024) return std::to_string(count) + " B";
    if (count < 1024 * 1024) return scaled(count / 1024.0, "KiB");
    return scaled(count / (1024.0 * 1024.0), "MiB");
}

std::string rate(std::uint64_t count, double seconds) {
    // Also keeps the division below from dividing by zero.
    if (seconds <= 0 || count == 0) return "-";
    return bytes(static_cast<std::uint64_t>(count / seconds)) + "/s";
}

std::string duration(double seconds) {
    // Rounded before it is split, so 59.6 seconds become 60 and read "1:00", not "0:60".
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string barLine(const std::string& phase, std::uint64_t done, std::uint64_t total, double elapsed,
                    unsigned int width) {
    // Without this cap, total - done and barWidth - filled could wrap around to huge values.
    done = std::min(done, total);
    // A phase with nothing to do counts as complete and shows a full bar.
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    std::string tail = std::string(" ") + percent + "  " + bytes(done) + "/" + bytes(total) + "  " +
                       rate(done, elapsed);
    // Assumes the average speed so far: 1 MiB of 4 in 2 seconds leaves 2 * 3 / 1 = 6 seconds.
    if (done > 0 && done < total && elapsed > 0)
        tail += "  " + duration(elapsed * static_cast<double>(total - done) / static_cast<double>(done)) + " left";
    std::string head = phase;
    head.resize(std::max<std::size_t>(head.size(), 8), ' ');
    head += " [";
    const std::size_t fixed = head.size() + 1 + tail.size();
    // The bar takes what the text leaves, between 10 and 40 cells. At width 80, with 58 columns of
    // text, it gets 22, of which 11 are filled at 50%.
    const std::size_t barWidth = width > fixed + 10 ? std::min<std::size_t>(width - fixed, 40) : 10;
    const std::size_t filled = static_cast<std::size_t>(fraction * static_cast<double>(barWidth));
    std::string line = head + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + tail;
    // Needed when even the shortest bar does not fit; a width of 0 means no limit.
    if (line.size() > width && width > 0) line.resize(width);
    return line;
}

std::string phaseDoneLine(const std::string& phase, std::uint64_t total, double elapsed) {
    std::string head = phase;
    // Pads the name to 8 characters as barLine does, so short phase names line up.
    head.resize(std::max<std::size_t>(head.size(), 8), ' ');
    return head + " " + bytes(total) + " in " + duration(elapsed) + " (" + rate(total, elapsed) + ")";
}

}  // namespace progress
