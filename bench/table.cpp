/*
 * Prints benchmark records as plain text tables with columns of fixed width. Each printer writes a
 * header and then walks its groups or rows, fetching figures from the record by key and passing
 * them through the small cell helpers at the top. Header and rows are lined up only by using the
 * same widths, so a column changed in one has to be changed in the other. A figure absent from a
 * record reads as 0, which is why zero often stands for "not measured" and prints as a dash.
 * Nothing is kept between calls, so the tables can be printed in any order.
 */
#include "table.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace bench {

namespace {

// The pattern must hold exactly one conversion, for a double. The buffer keeps at most 63
// characters and snprintf cuts off the rest.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Text as wide as the column or wider still gets one space, so it can't run into the next cell,
// though it pushes the rest of the row to the right.
std::string pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Unlike pad, this adds no space when the text fills the width, so a long number can touch the
// cell before it.
std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

double seconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// "  3.328 x 4.33": simulated seconds and the ratio to the limit.
std::string timeCell(std::uint64_t ns, std::uint64_t limitNs) {
    // The time takes 8 characters and the ratio 7. 3328000000 ns against a limit of 768682667 ns
    // gives "   3.328" and "  x4.33", 15 characters in all, and padding to timeWidth adds the gap.
    std::string cell = padLeft(format("%.3f", seconds(ns)), 8);
    // A limit of 0 means there is nothing to compare with: the ratio is left out, which also
    // avoids dividing by zero. The rows that show the limits themselves pass 0 for this reason.
    if (limitNs != 0) cell += padLeft(format("x%.2f", static_cast<double>(ns) / static_cast<double>(limitNs)), 7);
    return cell;
}

std::string timeHeader(const char* name) { return padLeft(name, 8) + padLeft("ratio", 7); }

std::string count(std::uint64_t n) { return std::to_string(n); }

std::string kib(std::uint64_t bytes) { return format("%.0f", static_cast<double>(bytes) / 1024.0); }

const std::size_t imageWidth = 9, chipWidth = 11, runWidth = 22, timeWidth = 16, otherWidth = 8;

// Image size and chip are printed on the first row of a group only; later rows get 20 spaces
// instead, so that their labels start in the same column. Callers clear their flag after each row,
// failed rows included.
std::string groupPrefix(const TableGroup& group, bool first) {
    return first ? pad(sizeText(group.imageBytes), imageWidth) + pad(group.chip, chipWidth)
                 : std::string(imageWidth + chipWidth, ' ');
}

std::uint64_t phaseNs(const Record& r, const char* phase) { return r.number(std::string(phase) + ".sim_ns"); }

// The part of the total outside erase, program and verify. Reading before writing isn't subtracted
// here, so in the time table it falls under "other". The comparison keeps the unsigned difference
// from wrapping when the phases add up to more than the total.
std::uint64_t otherNs(const Record& r) {
    const std::uint64_t phases = phaseNs(r, "erase") + phaseNs(r, "program") + phaseNs(r, "verify");
    const std::uint64_t total = phaseNs(r, "total");
    return total > phases ? total - phases : 0;
}

std::string eraseText(const Record& r) {
    struct Kind {
        const char* op;
        const char* name;
    };
    // The keys end in the opcode as two lower-case hex digits. Chip erase has two opcodes, c7 and
    // 60, and each is counted on its own. With 2 of "20" and 4 of "d8" the cell reads "2 x 4 KiB +
    // 4 x 64 KiB".
    const Kind kinds[] = {{"20", "4 KiB"}, {"52", "32 KiB"}, {"d8", "64 KiB"}, {"c7", "chip"}, {"60", "chip"}};
    std::string text;
    for (const Kind& kind : kinds) {
        const std::uint64_t n = r.number(std::string("flash.op.") + kind.op);
        if (n == 0) continue;
        if (!text.empty()) text += " + ";
        text += count(n) + " x " + kind.name;
    }
    return text.empty() ? "-" : text;
}

// Joins two figures of one activity: the bytes from "flash.<activity>.read_bytes" and the time
// from "flash.<activity>.sim_ns". No bytes gives a dash, whatever the time is.
std::string readText(const Record& r, const char* activity) {
    const std::uint64_t bytes = r.number(std::string("flash.") + activity + ".read_bytes");
    if (bytes == 0) return "-";
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer is still valid while phaseNs builds its key from it.
    return sizeText(bytes) + format(" %.3f s", seconds(phaseNs(r, (std::string("flash.") + activity).c_str())));
}

}  // namespace

// Moves to a larger unit only when the size divides exactly, so nothing is rounded: 65536 gives
// "64 KiB", 1572864 gives "1536 KiB" and 1000 gives "1000 B".
std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

void printTimeTable(std::ostream& out, const std::vector<TableGroup>& groups) {
    out << pad("image", imageWidth) << pad("chip", chipWidth) << pad("run", runWidth)
        << pad(timeHeader("erase"), timeWidth) << pad(timeHeader("program"), timeWidth)
        << pad(timeHeader("verify"), timeWidth) << pad(padLeft("other", otherWidth - 1), otherWidth)
        << pad(timeHeader("total"), timeWidth) << pad(padLeft("USB xfers", 10), 11) << pad("KiB out/in", 15)
        << pad("D2XX calls", 11) << pad("libusb calls", 13) << "CPU s\n";
    for (const TableGroup& group : groups) {
        bool first = true;
        for (const LimitRow& limit : group.limits) {
            // The limits come first in a group, as times without ratios. Their "other" column is
            // left blank, as a limit has no figure for it.
            out << groupPrefix(group, first) << pad(limit.label, runWidth) << pad(timeCell(limit.limit.eraseNs, 0), timeWidth)
                << pad(timeCell(limit.limit.programNs, 0), timeWidth) << pad(timeCell(limit.limit.verifyNs, 0), timeWidth)
                << std::string(otherWidth, ' ') << timeCell(limit.limit.totalNs(), 0) << "\n";
            first = false;
        }
        for (const TableRow& row : group.rows) {
            const Record& r = row.record;
            out << groupPrefix(group, first) << pad(row.label, runWidth);
            first = false;
            // This has to come before the check of "completed": a skipped run that never set that
            // key would read as 0 there and be printed as a failure.
            if (r.has("skipped")) {
                out << "not run: " << r.text("skipped") << "\n";
                continue;
            }
            // A record without the key counts as failed too, because number gives 0 for it.
            if (r.number("completed") == 0) {
                out << "FAILED: " << r.text("failure") << "\n";
                continue;
            }
            // The "run" text decides which call counts apply. "flashrom" gets a dash under D2XX
            // calls and "d2xx" a dash under libusb calls; any other run fills both columns.
            const bool ours = r.text("run") != "flashrom";
            const bool usbFront = r.text("run") != "d2xx";
            out << pad(timeCell(phaseNs(r, "erase"), row.limit.eraseNs), timeWidth)
                << pad(timeCell(phaseNs(r, "program"), row.limit.programNs), timeWidth)
                << pad(timeCell(phaseNs(r, "verify"), row.limit.verifyNs), timeWidth)
                << pad(padLeft(format("%.3f", seconds(otherNs(r))), otherWidth - 1), otherWidth)
                << pad(timeCell(phaseNs(r, "total"), row.limit.totalNs()), timeWidth)
                << pad(padLeft(count(r.number("total.usb_transfers")), 10), 11)
                << pad(kib(r.number("total.usb_bytes_out")) + "/" + kib(r.number("total.usb_bytes_in")), 15)
                << pad(ours ? count(r.number("total.d2xx_calls")) : "-", 11)
                << pad(usbFront ? count(r.number("total.sim_calls")) : "-", 13)
                << format("%.2f", seconds(r.number("total.cpu_ns"))) << "\n";
        }
    }
}

// Same layout as the time table with a read column in front, taken from the group's fastLimits and
// fastRows.
void printFastTable(std::ostream& out, const std::vector<TableGroup>& groups) {
    out << pad("image", imageWidth) << pad("chip", chipWidth) << pad("run", runWidth) << pad(timeHeader("read"), timeWidth)
        << pad(timeHeader("erase"), timeWidth) << pad(timeHeader("program"), timeWidth)
        << pad(timeHeader("verify"), timeWidth) << pad(padLeft("other", otherWidth - 1), otherWidth)
        << pad(timeHeader("total"), timeWidth) << pad(padLeft("USB xfers", 10), 11) << pad("KiB out/in", 15)
        << pad("D2XX calls", 11) << pad("libusb calls", 13) << "CPU s\n";
    for (const TableGroup& group : groups) {
        bool first = true;
        for (const LimitRow& limit : group.fastLimits) {
            out << groupPrefix(group, first) << pad(limit.label, runWidth) << pad(timeCell(limit.limit.readNs, 0), timeWidth)
                << pad(timeCell(limit.limit.eraseNs, 0), timeWidth) << pad(timeCell(limit.limit.programNs, 0), timeWidth)
                << pad(timeCell(limit.limit.verifyNs, 0), timeWidth) << std::string(otherWidth, ' ')
                << timeCell(limit.limit.totalNs(), 0) << "\n";
            first = false;
        }
        for (const TableRow& row : group.fastRows) {
            const Record& r = row.record;
            out << groupPrefix(group, first) << pad(row.label, runWidth);
            first = false;
            if (r.number("completed") == 0) {
                out << "FAILED: " << r.text("failure") << "\n";
                continue;
            }
            // Reading is a phase of its own here, so it is taken out of "other", whereas otherNs
            // leaves it in. A total of 5 s with phases of 1, 1, 2 and 0.5 s leaves 0.500.
            const std::uint64_t phases =
                phaseNs(r, "read") + phaseNs(r, "erase") + phaseNs(r, "program") + phaseNs(r, "verify");
            const std::uint64_t total = phaseNs(r, "total");
            // The single counter total.sim_calls goes under D2XX calls for a "d2xx" run and under
            // libusb calls for the others, with a dash in the opposite column. The time table
            // takes its D2XX figure from total.d2xx_calls instead.
            const bool usbFront = r.text("run") != "d2xx";
            out << pad(timeCell(phaseNs(r, "read"), row.limit.readNs), timeWidth)
                << pad(timeCell(phaseNs(r, "erase"), row.limit.eraseNs), timeWidth)
                << pad(timeCell(phaseNs(r, "program"), row.limit.programNs), timeWidth)
                << pad(timeCell(phaseNs(r, "verify"), row.limit.verifyNs), timeWidth)
                << pad(padLeft(format("%.3f", seconds(total > phases ? total - phases : 0)), otherWidth - 1), otherWidth)
                << pad(timeCell(total, row.limit.totalNs()), timeWidth)
                << pad(padLeft(count(r.number("total.usb_transfers")), 10), 11)
                << pad(kib(r.number("total.usb_bytes_out")) + "/" + kib(r.number("total.usb_bytes_in")), 15)
                << pad(usbFront ? "-" : count(r.number("total.sim_calls")), 11)
                << pad(usbFront ? count(r.number("total.sim_calls")) : "-", 13)
                << format("%.2f", seconds(r.number("total.cpu_ns"))) << "\n";
        }
    }
}

namespace {

// The completed row of one board alone on the same front as row, if any.
const GangRow* oneBoardRow(const std::vector<GangRow>& rows, const GangRow& row) {
    // The first match wins if there are several. The result points into the caller's vector, so it
    // holds only as long as that vector isn't changed.
    for (const GangRow& other : rows)
        if (other.front == row.front && other.boards == 1 && other.record.number("completed") == 1) return &other;
    return nullptr;
}

}  // namespace

void printGangTable(std::ostream& out, const std::vector<GangRow>& rows) {
    out << pad("front", 10) << padLeft("boards", 6) << padLeft("gang s", 10) << padLeft("x 1 board", 11)
        << padLeft("fastest s", 11) << padLeft("USB xfers", 11) << "  " << pad("KiB out/in", 16) << padLeft("payload", 9)
        << padLeft("CPU s", 8) << padLeft("bus busy", 10) << padLeft("bus/board", 11) << "\n";
    for (const GangRow& row : rows) {
        const Record& r = row.record;
        out << pad(row.front, 10) << padLeft(count(row.boards), 6);
        if (r.number("completed") == 0) {
            out << "  FAILED: " << r.text("failure") << "\n";
            continue;
        }
        const GangRow* alone = oneBoardRow(rows, row);
        // With no completed single-board run on this front the time stays 0 and the ratio prints
        // as a dash. A gang of 4.4 s beside 4.0 s for one board shows x1.10.
        const std::uint64_t oneBoardNs = alone == nullptr ? 0 : alone->record.number("gang.sim_ns");
        const std::uint64_t gangNs = r.number("gang.sim_ns");
        // Both directions are added together for the payload share, but shown apart in the KiB
        // column.
        const std::uint64_t bytesOut = r.number("gang.usb_bytes_out"), bytesIn = r.number("gang.usb_bytes_in");
        out << padLeft(format("%.3f", seconds(gangNs)), 10)
            << padLeft(oneBoardNs == 0 ? "-" : format("x%.2f", static_cast<double>(gangNs) / static_cast<double>(oneBoardNs)), 11)
            << padLeft(format("%.3f", seconds(r.number("gang.fastest_sim_ns"))), 11)
            << padLeft(count(r.number("gang.usb_transfers")), 11) << "  " << pad(kib(bytesOut) + "/" + kib(bytesIn), 16)
            << padLeft(format("%.1f %%", 100.0 * busLoad(bytesOut + bytesIn, gangNs)), 9)
            << padLeft(format("%.2f", seconds(r.number("gang.cpu_ns"))), 8);
        // The record may carry no bus time, and then both bus columns get dashes rather than a
        // misleading 0 %.
        const std::uint64_t busyNs = r.number("gang.bus_busy_ns");
        if (busyNs == 0 || gangNs == 0) {
            out << padLeft("-", 10) << padLeft("-", 11);
        } else {
            // Share of the gang's simulated time during which the bus was busy. The last column
            // divides it evenly: 80 % with 8 boards gives 10.00 % for each.
            const double busy = 100.0 * static_cast<double>(busyNs) / static_cast<double>(gangNs);
            out << padLeft(format("%.1f %%", busy), 10) << padLeft(format("%.2f %%", busy / row.boards), 11);
        }
        if (r.number("gang.order_timeouts") != 0) out << "  (calls out of order: the figures may vary)";
        out << "\n";
    }
}

void printMemoryTable(std::ostream& out, const std::vector<GangRow>& rows) {
    // Takes KiB, not bytes, so figures recorded in bytes are divided by 1024 before they get here.
    const auto mib = [](double kib) { return format("%.1f", kib / 1024.0); };
    out << pad("front", 10) << padLeft("boards", 6) << padLeft("peak MiB", 10) << padLeft("arrays MiB", 12)
        << padLeft("ours MiB", 10) << padLeft("over image", 12) << padLeft("per further board", 19) << "\n";
    // Peak memory less the simulator's flash arrays, in KiB. The peak is recorded in KiB and the
    // arrays in bytes, hence the one division. Working in double lets a negative difference show
    // as such instead of wrapping.
    const auto ours = [](const Record& r) {
        return static_cast<double>(r.number("memory.peak_kib")) - static_cast<double>(r.number("memory.sim_flash_bytes")) / 1024.0;
    };
    for (const GangRow& row : rows) {
        const Record& r = row.record;
        out << pad(row.front, 10) << padLeft(count(row.boards), 6);
        if (r.number("completed") == 0) {
            out << "  FAILED: " << r.text("failure") << "\n";
            continue;
        }
        const GangRow* alone = oneBoardRow(rows, row);
        // For a peak of 102400 KiB, arrays of 64 MiB and an image of 16 MiB the four cells read
        // 100.0, 64.0, 36.0 and 20.0.
        out << padLeft(mib(static_cast<double>(r.number("memory.peak_kib"))), 10)
            << padLeft(mib(static_cast<double>(r.number("memory.sim_flash_bytes")) / 1024.0), 12)
            << padLeft(mib(ours(r)), 10)
            << padLeft(mib(ours(r) - static_cast<double>(r.number("memory.image_bytes")) / 1024.0), 12);
        // The growth over the single-board run is spread over the boards added: 36 MiB alone and
        // 57 MiB with four gives (57 - 36) / 3 = 7.0. With one board there is nothing to divide
        // by.
        if (alone == nullptr || row.boards == 1)
            out << padLeft("-", 19);
        else
            out << padLeft(mib((ours(r) - ours(alone->record)) / (row.boards - 1)), 19);
        out << "\n";
    }
}

void printPacedTable(std::ostream& out, const TableGroup& group) {
    out << pad("run", runWidth) << padLeft("wall s", 8) << padLeft("CPU s", 8) << padLeft("CPU share", 11)
        << padLeft("sleeps", 9) << padLeft("simulator s", 13) << padLeft("ours share", 12) << "\n";
    for (const TableRow& row : group.rows) {
        const Record& r = row.record;
        out << pad(row.label, runWidth);
        if (r.number("completed") == 0) {
            out << "FAILED: " << r.text("failure") << "\n";
            continue;
        }
        const std::uint64_t wallNs = r.number("paced.wall_ns");
        const std::uint64_t cpuNs = r.number("paced.cpu_ns");
        // CPU time as a share of wall time, so work on several threads at once could take it above
        // 100 %.
        const double share = wallNs > 0 ? 100.0 * static_cast<double>(cpuNs) / static_cast<double>(wallNs) : 0;
        out << padLeft(format("%.3f", seconds(wallNs)), 8) << padLeft(format("%.3f", seconds(cpuNs)), 8)
            << padLeft(format("%.1f %%", share), 11) << padLeft(count(r.number("paced.sleeps")), 9);
        // The simulator's own CPU, measured inside its calls; the rest is the engine's, our
        // library's and libftdi's (and the runner's, which does nothing while the run goes).
        const std::uint64_t simCpuNs = r.number("paced.sim_cpu_ns");
        // Without the simulator's own CPU time the remainder can't be worked out, so the row ends
        // in two dashes.
        if (simCpuNs == 0 || wallNs == 0) {
            out << padLeft("-", 13) << padLeft("-", 12) << "\n";
            continue;
        }
        // The two CPU figures are separate measurements; if the simulator's is the larger, the
        // remainder is held at 0 instead of wrapping. The share below is again of wall time: 1.5 s
        // of CPU with 0.5 s in the simulator over 10 s gives 10.0 %.
        const std::uint64_t oursNs = cpuNs > simCpuNs ? cpuNs - simCpuNs : 0;
        out << padLeft(format("%.3f", seconds(simCpuNs)), 13)
            << padLeft(format("%.1f %%", 100.0 * static_cast<double>(oursNs) / static_cast<double>(wallNs)), 12) << "\n";
    }
}

void printCommandTable(std::ostream& out, const std::vector<TableGroup>& groups) {
    out << pad("image", imageWidth) << pad("chip", chipWidth) << pad("run", runWidth) << pad("erase commands", 20)
        << pad("page programs", 14) << pad("status reads", 13) << pad("read before writing", 21)
        << pad("read between", 21) << "read after writing\n";
    for (const TableGroup& group : groups) {
        bool first = true;
        // A copy, because the group is const and both kinds of rows are to follow one another
        // under a single group prefix.
        std::vector<TableRow> rows = group.rows;
        rows.insert(rows.end(), group.fastRows.begin(), group.fastRows.end());
        for (const TableRow& row : rows) {
            const Record& r = row.record;
            out << groupPrefix(group, first) << pad(row.label, runWidth);
            first = false;
            if (r.number("completed") == 0) {
                out << "-\n";
                continue;
            }
            // Opcode 02 is page program and 05 is read status. The last column shows the reads
            // filed under "verify", that is those after writing.
            out << pad(eraseText(r), 20) << pad(count(r.number("flash.op.02")), 14)
                << pad(count(r.number("flash.op.05")), 13) << pad(readText(r, "read_before"), 21)
                << pad(readText(r, "read_between"), 21) << readText(r, "verify") << "\n";
        }
    }
}

void printProfile(std::ostream& out, const std::string& title, const Record& record) {
    out << title << "\n";
    // These names are part of the record's keys as well as the printed labels, so renaming one
    // here leaves its line without figures.
    for (const char* phase : {"erase", "program", "verify", "other"}) {
        const std::string prefix = std::string("d2xx.") + phase + ".";
        struct Entry {
            std::string function;
            std::uint64_t calls, ns;
        };
        std::vector<Entry> entries;
        std::uint64_t phaseTotal = 0;
        for (const std::string& key : record.keysWithPrefix(prefix)) {
            const std::string suffix = ".sim_ns";
            // Each function has a ".calls" and a ".sim_ns" key. Only the time key makes an entry,
            // and the count is looked up from it, so no function is listed twice.
            if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // Cuts out what lies between prefix and suffix: "d2xx.erase.FT_Write.sim_ns" has 26
            // characters, less 11 and 7 leaves the 8 of "FT_Write".
            const std::string function = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
            entries.push_back({function, record.number(prefix + function + ".calls"), record.number(key)});
            phaseTotal += record.number(key);
        }
        // Longest time first, so that the cut to three entries below keeps the most expensive
        // functions.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.ns > b.ns; });
        out << "  " << pad(phase, 9) << format("%.3f s in D2XX calls:", seconds(phaseTotal));
        const std::size_t shown = 3;
        for (std::size_t i = 0; i < entries.size() && i < shown; ++i) {
            const Entry& e = entries[i];
            // The share is of all the phase's functions, including those not printed, so the
            // percentages shown may add up to less than 100.
            const double share = phaseTotal == 0 ? 0.0 : 100.0 * static_cast<double>(e.ns) / static_cast<double>(phaseTotal);
            out << "  " << e.function << " " << e.calls << " calls " << format("%.3f s", seconds(e.ns))
                << format(" (%.0f%%)", share);
        }
        out << "\n";
    }
}

void printLatenessTable(std::ostream& out, const std::vector<TableGroup>& groups) {
    const auto ms = [](std::uint64_t ns) { return format("%.3f", static_cast<double>(ns) / 1e6); };
    out << pad("image", imageWidth) << pad("chip", chipWidth) << pad("run", runWidth) << padLeft("erases", 8)
        << padLeft("mean ms", 9) << padLeft("max ms", 9) << padLeft("pages", 8) << padLeft("mean ms", 9)
        << padLeft("max ms", 9) << "\n";
    for (const TableGroup& group : groups)
        for (const TableRow& row : group.fastRows) {
            const Record& r = row.record;
            // rfind with position 0 tests whether the label starts with "full write". The choice
            // rests on the label alone: a row named otherwise is left out without a word, and so
            // is a failed one.
            if (row.label.rfind("full write", 0) != 0 || r.number("completed") == 0) continue;
            // Size and chip are repeated on every row here, since rows are dropped along the way
            // and the first of a group may not be printed.
            out << pad(sizeText(group.imageBytes), imageWidth) << pad(group.chip, chipWidth) << pad(row.label, runWidth)
                << padLeft(count(r.number("late.erase.count")), 8) << padLeft(ms(r.number("late.erase.mean_ns")), 9)
                << padLeft(ms(r.number("late.erase.max_ns")), 9) << padLeft(count(r.number("late.page.count")), 8)
                << padLeft(ms(r.number("late.page.mean_ns")), 9) << padLeft(ms(r.number("late.page.max_ns")), 9) << "\n";
        }
}

}  // namespace bench
