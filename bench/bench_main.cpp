// tarnflash-bench: the time to write and check an image on the simulated board, next to the
// physical limit of the same work, for each image size, chip profile and simulator front, with
// Debian's flashrom doing the same work on the same board as a peer.
//
// Each run is a process of its own: both simulator fronts export the same control API, and the
// USB front must stand in for the system's libusb-1.0 before libftdi1 is loaded.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "chip_profile.h"
#include "child_process.h"
#include "fast_run.h"
#include "flashrom_peer.h"
#include "limit.h"
#include "memory_run.h"
#include "record.h"
#include "table.h"

#ifndef TARNBENCH_SIM_USB_DIR
// Serves two purposes: the peer check looks here for libusb-1.0.so.0, and the libftdi memory runs
// take it as their library folder.
#define TARNBENCH_SIM_USB_DIR ""
#endif
#ifndef TARNBENCH_FLASHROM
// Sets only the starting value of Options::flashrom; --flashrom replaces it at run time.
#define TARNBENCH_FLASHROM ""
#endif
#ifndef TARNBENCH_SANITIZER_RUNTIME
#define TARNBENCH_SANITIZER_RUNTIME ""
#endif

namespace {

using bench::Record;

// The initial values describe the full benchmark, and parseOptions overwrites them one argument at
// a time.
struct Options {
    std::vector<std::uint32_t> sizes{256u << 10, 2u << 20, 16u << 20};
    // Separate from sizes: --sizes leaves the gangs' image alone, and only --quick shrinks it.
    std::uint32_t gangImageBytes = 2u << 20;
    bool quick = false;  // no 16- and 32-board gangs, no paced 2 MiB run: they take minutes
    bool peer = true;
    bool keep = false;
    std::string flashrom = TARNBENCH_FLASHROM;
};

void usage(const char* program) {
    std::cerr << "usage: " << program << " [--quick] [--sizes 256K,2M,16M] [--no-peer] [--flashrom PATH] [--keep]\n"
              << "  --quick     the 256 KiB image only (the gangs' too), gangs up to 8 boards, no paced 2 MiB run\n"
              << "  --sizes     image sizes, in bytes or with K or M\n"
              << "  --no-peer   without the flashrom runs\n"
              << "  --keep      keep the work folder (runs' files, Out.bin, flashrom's output)\n";
}

// Splits the list at commas and reads each item as a decimal number with at most one suffix
// letter: "256K,2M" gives 262144 and 2097152. The first bad item ends the parse with false and
// leaves the list partly filled, so the caller must not use it then.
bool parseSizes(const std::string& list, std::vector<std::uint32_t>* sizes) {
    sizes->clear();
    std::size_t start = 0;
    // The bound is <= so that a trailing comma is noticed: after "2M," start equals the list's
    // size, the item is empty and the list is refused. An empty list is refused in the same way.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        unsigned long value = std::strtoul(item.c_str(), &end, 10);
        // Stepping end past the suffix lets the check below demand the end of the item, so "2MB"
        // is refused at its B.
        if (end != nullptr && (*end == 'K' || *end == 'k')) value <<= 10, ++end;
        else if (end != nullptr && (*end == 'M' || *end == 'm')) value <<= 20, ++end;
        // The zero test also catches an item without digits: for "K" strtoul stops at once with 0,
        // and the shift leaves it 0.
        if (item.empty() || end == nullptr || *end != '\0' || value == 0) return false;
        sizes->push_back(static_cast<std::uint32_t>(value));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !sizes->empty();
}

// Arguments take effect from left to right, so the later one wins: "--quick --sizes 2M" measures 2
// MiB images with the quick gangs, while "--sizes 2M --quick" goes back to 256 KiB. An option that
// lacks its value fails the i + 1 < argc test, falls through to the last branch and is refused
// like an unknown one.
bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options->sizes = {256u << 10};
            options->gangImageBytes = 256u << 10;
            options->quick = true;
        } else if (arg == "--sizes" && i + 1 < argc) {
            // ++i takes the value along, so the loop does not read it again as an option.
            if (!parseSizes(argv[++i], &options->sizes)) return false;
        } else if (arg == "--no-peer") {
            options->peer = false;
        } else if (arg == "--flashrom" && i + 1 < argc) {
            options->flashrom = argv[++i];
        } else if (arg == "--keep") {
            options->keep = true;
        } else {
            return false;
        }
    }
    return true;
}

// Resolves the running program's own path, so that the runners beside it are found whatever the
// current directory is. For /opt/bin/tarnflash-bench the result is /opt/bin.
std::string ownDirectory() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    // readlink cuts a long path without an error, so a result that fills the whole buffer may be
    // incomplete and counts as a failure, as an error does. The fallback is the current directory.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return ".";
    // readlink writes no terminating zero; the length it returns is the only sign of where the
    // path ends.
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// access also fails for a file that does not exist, so these two tell whether a part was built as
// well as whether it may be used.
bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }
bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// Does not report whether the file could be opened; callers judge the record by its fields, as
// runOurs does with "completed".
Record readRecord(const std::string& path) {
    std::ifstream in(path);
    return Record::read(in);
}

// A runner's child process sees no loader path of ours: each runner binds its own front.
const bench::Environment runnerEnvironment = {{"LD_LIBRARY_PATH", ""}, {"LD_PRELOAD", ""}};

// Runs one measurement in a child process and returns the record the runner printed on its stdout.
// The optional arguments become flags only when they differ from their defaults, so a plain call
// measures the tool's ordinary path. A failed run also comes back as a record, with "completed" at
// 0, so callers can add the row without checking first.
Record runOurs(const std::string& runner, const std::string& front, const bench::ChipProfile& chip,
               std::uint32_t size, const std::string& workdir, bool paced = false,
               const char* fastScenario = nullptr, unsigned gangBoards = 0) {
    // The names depend on the front alone, so the next run on the same front overwrites both
    // files. That works because runChild waits for the child and the record is read before this
    // function returns; two runs on one front must not overlap in the same work folder.
    const std::string out = workdir + "/" + front + ".out", err = workdir + "/" + front + ".err";
    std::vector<std::string> command = {runner, "--size", std::to_string(size), "--chip", chip.name, "--workdir", workdir};
    if (paced) command.push_back("--paced");
    if (fastScenario != nullptr) command.insert(command.end(), {"--fast", fastScenario});
    if (gangBoards != 0) command.insert(command.end(), {"--gang", std::to_string(gangBoards)});
    const bench::ChildResult result = bench::runChild(command, runnerEnvironment, out, err);
    Record record = readRecord(out);
    // A runner that ended before reporting leaves no "completed" field. The failure text is then
    // put together from the exit code and the first line of stderr, for example "exit 127" with
    // nothing after it when the runner could not be executed and wrote nothing. A record that has
    // the field, whatever its value, is kept as the runner wrote it.
    if (!record.has("completed")) {
        record.set("completed", 0);
        std::ifstream in(err);
        std::string line;
        std::getline(in, line);
        record.set("failure", "exit " + std::to_string(result.exitCode) + (line.empty() ? "" : ": " + line));
    }
    return record;
}

void progress(const std::string& what) { std::cerr << "  running " << what << "\n"; }

// mkdtemp replaces the X's inside pattern itself, so pattern holds the real folder name
// afterwards. An unset or empty TMPDIR means /tmp, and an empty result tells main that the folder
// could not be made.
std::string makeWorkdir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnflash-bench-XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// What the runs need: the runners, the work folder, and whether each kind of run can be made.
struct Setup {
    // main fills these once, before the first measurement, and the run functions take them as
    // const.
    std::string d2xxRunner, usbRunner, cli, workdir;
    bool usbFront = false;
    bool peerRuns = false;
    bench::PeerSetup peer;
};

// The fast engine's three runs on each front, each against the limit of its own work at 30 MHz.
void addFastRows(const Setup& setup, std::uint32_t size, const bench::ChipProfile& chip, bench::TableGroup& group) {
    // Adds the rows to fastRows and the limits to fastLimits of the group it is given, leaving the
    // group's ordinary rows as they are.
    const std::string what = bench::sizeText(size) + " on " + chip.name + ", fast engine";
    struct Kind {
        bench::FastScenario scenario;
        const char* label;
        bench::Limit limit;
    };
    const double hz = bench::fastEngineSpiHz;
    // Each scenario is paired with the limit of just its own work. The unchanged image takes no
    // chip figures, since nothing is erased or programmed; measured against the full write's limit
    // it would look faster than physics allows.
    const Kind kinds[] = {
        {bench::FastScenario::fullWrite, "full write", bench::physicalLimit(chip.figures, size, hz)},
        {bench::FastScenario::unchanged, "unchanged", bench::unchangedImageLimit(size, hz)},
        {bench::FastScenario::oneBlock, "one block", bench::oneBlockChangedLimit(chip.figures, size, hz)},
    };
    for (const Kind& kind : kinds) {
        // The limit is added once per scenario, before the front check, and the rows of both
        // fronts are compared with that same value.
        group.fastLimits.push_back({std::string("limit, ") + kind.label, kind.limit});
        const char* scenario = bench::fastScenarioName(kind.scenario);
        progress(what + ", " + kind.label + ", D2XX front");
        group.fastRows.push_back({std::string(kind.label) + ", D2XX",
                                  runOurs(setup.d2xxRunner, "d2xx", chip, size, setup.workdir, false, scenario),
                                  kind.limit});
        // Without the USB runner the group gets three fast rows instead of six.
        if (!setup.usbFront) continue;
        progress(what + ", " + kind.label + ", USB front");
        group.fastRows.push_back({std::string(kind.label) + ", libftdi",
                                  runOurs(setup.usbRunner, "usb", chip, size, setup.workdir, false, scenario),
                                  kind.limit});
    }
}

// Our two runs and flashrom's two of one image size on one chip profile, and the fast engine's.
bench::TableGroup runGroup(const Setup& setup, std::uint32_t size, const bench::ChipProfile& chip) {
    // Makes the runs one after another, each finished before the next starts, and pairs every row
    // with the limit at that row's own SPI clock.
    const std::string what = bench::sizeText(size) + " on " + chip.name;
    bench::TableGroup group;
    group.imageBytes = size;
    group.chip = chip.name;
    // Shared by our rows and by the slower flashrom run, which is why those can be compared
    // directly.
    const bench::Limit limit = bench::physicalLimit(chip.figures, size, bench::toolSpiHz);
    group.limits.push_back({"limit at 6 MHz", limit});
    progress(what + ", D2XX front");
    group.rows.push_back({"tarnflash, D2XX", runOurs(setup.d2xxRunner, "d2xx", chip, size, setup.workdir), limit});
    if (setup.usbFront) {
        progress(what + ", USB front");
        group.rows.push_back({"tarnflash, libftdi", runOurs(setup.usbRunner, "usb", chip, size, setup.workdir), limit});
    }
    if (setup.peerRuns) {
        progress(what + ", flashrom at 6 MHz");
        group.rows.push_back(
            {"flashrom, 6 MHz", bench::runFlashrom(setup.peer, chip, size, bench::divisorForToolClock), limit});
        progress(what + ", flashrom at its 30 MHz");
        // This run clocks the bus faster than the others, so it needs a limit of its own; the 6
        // MHz one would make its ratio too small. The limit is listed only when the peer runs are
        // made.
        const bench::Limit peerLimit = bench::physicalLimit(chip.figures, size, bench::flashromDefaultSpiHz);
        group.limits.push_back({"limit at 30 MHz", peerLimit});
        group.rows.push_back({"flashrom, 30 MHz", bench::runFlashrom(setup.peer, chip, size, 0), peerLimit});
    }
    addFastRows(setup, size, chip, group);
    return group;
}

// Several boards at once, one thread per board: the fast engine's full write on each board of a
// gang, on each front, against one board alone.
constexpr unsigned gangSizes[] = {1, 2, 4, 8, 16, 32};
// With --quick this leaves the gangs of 1, 2, 4 and 8 boards.
constexpr unsigned largestQuickGang = 8;
const char gangChip[] = "W25Q128JV";

// The profiles the report measures. The simulator's others (older parts that answer a known
// chip's ID, a chip the tool's table lacks) are there to test identity, not speed.
bool measured(const bench::ChipProfile& chip) {
    // Names are compared exactly, so a profile renamed in the simulator drops out of the report
    // until this list follows.
    static const char* const names[] = {"W25Q128JV", "N25Q128A", "MX25L6433F"};
    for (const char* name : names)
        if (chip.name == name) return true;
    return false;
}

// Each row is one runner process that drives the whole gang. The size 1 in gangSizes has to stay,
// because the larger gangs are reported relative to one board on the same front.
std::vector<bench::GangRow> runGangRows(const Setup& setup, const bench::ChipProfile& chip, std::uint32_t imageBytes,
                                        bool largeGangs) {
    struct Front {
        const char* label;
        const char* name;
        // A reference into the Setup passed in, so the table must not outlive it.
        const std::string& runner;
        bool built;
    };
    // The D2XX front counts as built without a check, because main has already obtained the chip
    // list from its runner.
    const Front fronts[] = {{"D2XX", "d2xx", setup.d2xxRunner, true}, {"libftdi", "usb", setup.usbRunner, setup.usbFront}};
    std::vector<bench::GangRow> rows;
    for (const Front& front : fronts) {
        if (!front.built) continue;
        for (const unsigned boards : gangSizes) {
            if (boards > largestQuickGang && !largeGangs) continue;
            progress(std::to_string(boards) + " x " + bench::sizeText(imageBytes) + " on " + chip.name +
                     " at once, fast engine, " + front.label + " front");
            // The scenario is null here: a gang is requested by its board count alone, so runOurs
            // passes --gang and no --fast.
            rows.push_back({front.label, boards,
                            runOurs(front.runner, front.name, chip, imageBytes, setup.workdir, false, nullptr, boards)});
        }
    }
    return rows;
}

// Peak resident memory of a 16 MiB program by the command line, for 1, 8 and 32 boards at once on
// the D2XX front; on the libftdi front, whose simulated bus costs more host time, 32 boards would
// take half an hour: 1 and 8.
constexpr std::uint32_t memoryImageBytes = 16u << 20;

// Measures the command line program instead of the runners. The image is written once, and all the
// runs on both fronts read that same file.
std::vector<bench::GangRow> runMemoryRows(const Setup& setup, const bench::ChipProfile& chip) {
    bench::MemorySetup memory;
    memory.cli = setup.cli;
    memory.workdir = setup.workdir;
    memory.chip = chip.name;
    memory.chipBytes = chip.figures.size;
    memory.imagePath = setup.workdir + "/memory-image.bin";
    memory.imageBytes = memoryImageBytes;
    const bench::Bytes image = bench::imageBytes(memoryImageBytes);
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before the first child opens it. A named stream would have to be closed by hand
    // first.
    std::ofstream(memory.imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    struct Front {
        const char* label;
        std::string libraryDir;
        bool built;
        std::vector<unsigned> boards;
    };
    const Front fronts[] = {{"D2XX", TARNBENCH_SIM_D2XX_DIR, true, {1, 8, 32}},
                            {"libftdi", TARNBENCH_SIM_USB_DIR, setup.usbFront, {1, 8}}};
    std::vector<bench::GangRow> rows;
    for (const Front& front : fronts) {
        if (!front.built) continue;
        // The library folder is the only setting that changes between the fronts; the program, the
        // chip and the image stay the same.
        memory.libraryDir = front.libraryDir;
        for (const unsigned boards : front.boards) {
            progress("memory of " + std::to_string(boards) + " x " + bench::sizeText(memoryImageBytes) + " on " +
                     chip.name + " by the command line, " + front.label + " front");
            rows.push_back({front.label, boards, bench::memoryRun(memory, boards)});
        }
    }
    return rows;
}

// The host's CPU while simulated time follows wall time: what a run costs a machine with a board.
constexpr std::uint32_t pacedImageBytes = 256u << 10;

// The fast engine's full write of 2 MiB, paced, on the libftdi front: its sleeps are real.
constexpr std::uint32_t pacedFastImageBytes = 2u << 20;

// The runs here take as long as the simulated board would, which is why the image is small. All
// rows go into rows, the fast engine's too, and fastRows stays empty.
bench::TableGroup runPacedGroup(const Setup& setup, const bench::ChipProfile& chip, bool withFastRow) {
    const std::string what = bench::sizeText(pacedImageBytes) + " on " + chip.name + " paced to wall time";
    bench::TableGroup group;
    group.imageBytes = pacedImageBytes;
    group.chip = chip.name;
    const bench::Limit limit = bench::physicalLimit(chip.figures, pacedImageBytes, bench::toolSpiHz);
    progress(what + ", D2XX front");
    group.rows.push_back(
        {"tarnflash, D2XX", runOurs(setup.d2xxRunner, "d2xx", chip, pacedImageBytes, setup.workdir, true), limit});
    if (setup.usbFront) {
        progress(what + ", USB front");
        group.rows.push_back(
            {"tarnflash, libftdi", runOurs(setup.usbRunner, "usb", chip, pacedImageBytes, setup.workdir, true), limit});
        // The fast row needs both the USB front and a run without --quick.
        if (withFastRow) {
            progress(bench::sizeText(pacedFastImageBytes) + " on " + chip.name +
                     " paced to wall time, fast engine, USB front");
            // The scenario is a literal here, while addFastRows gets its names from
            // fastScenarioName, so a change of those names has to be carried over to this call.
            group.rows.push_back({"fast 2 MiB, libftdi",
                                  runOurs(setup.usbRunner, "usb", chip, pacedFastImageBytes, setup.workdir, true, "full"),
                                  limit});
        }
    }
    return group;
}

// Prints the tables made from the size and chip groups; main prints the others. chipCount is the
// number of groups of the last size, which may be smaller than the number of chips measured.
void printReport(const std::vector<bench::TableGroup>& groups, std::size_t chipCount) {
    std::cout << "\nSimulated seconds of each phase, and its ratio to the physical limit of the same work\n\n";
    bench::printTimeTable(std::cout, groups);
    std::cout << "\n  xN: the phase's time over its limit at the run's SPI clock. other: the rest of the run (opening,\n"
                 "  chip select toggles with their 3 x 10 ms sleeps, closing; for flashrom also probing and its reads\n"
                 "  before writing and of erased blocks). KiB out/in: USB payload. D2XX calls: into the D2XX library;\n"
                 "  libusb calls: as the simulated libusb saw them. CPU s: host CPU time from opening to closing (for\n"
                 "  flashrom: its whole process), the simulator's share included.\n";
    std::cout << "\nThe fast engine at 30 MHz: simulated seconds of each phase, and its ratio to the limit of its own work\n\n";
    bench::printFastTable(std::cout, groups);
    std::cout << "\n  full write: the image over other data, every block erased and programmed (the full mode).\n"
                 "  unchanged: the same image again; its limit is one read of the range. one block: the image differs\n"
                 "  from the flash in one 64 KiB block; its limit is the read and that block's erase and programming.\n"
                 "  read: the blocks read before writing; verify: the blocks that changed, read again. D2XX calls: as the\n"
                 "  simulator's D2XX library saw them.\n";
    std::cout << "\nFlash commands of each run\n\n";
    bench::printCommandTable(std::cout, groups);
    // The first chip at the last size asked for: the biggest run of a normal benchmark.
    if (chipCount == 0 || chipCount > groups.size()) return;
    // The groups are ordered by size and then by chip, so counting back by chipCount lands on the
    // first chip of the last size. With groups of 3, 3 and 2 chips there are 8, and 8 - 2 = 6 is
    // the first group of the third size. A count of 0, when the last size fits no chip, has
    // returned above.
    const bench::TableGroup& profiled = groups[groups.size() - chipCount];
    std::cout << "\nWhere the simulated time of our runs goes (" << bench::sizeText(profiled.imageBytes) << ", "
              << profiled.chip << ")\n\n";
    // flashrom's rows are recognised by the record's "run" field and not by their label, and runs
    // that did not complete have no profile printed.
    for (const bench::TableRow& row : profiled.rows)
        if (row.record.text("run") != "flashrom" && row.record.number("completed") == 1)
            bench::printProfile(std::cout, row.label, row.record);
}

// A row marked "skipped" does not count as a failure; any other row must have "completed" equal to
// 1. Ordinary and fast rows are joined first so that both obey the same rule.
bool allCompleted(const std::vector<bench::TableGroup>& groups) {
    for (const bench::TableGroup& group : groups) {
        std::vector<bench::TableRow> rows = group.rows;
        rows.insert(rows.end(), group.fastRows.begin(), group.fastRows.end());
        for (const bench::TableRow& row : rows)
            if (!row.record.has("skipped") && row.record.number("completed") != 1) return false;
    }
    return true;
}

}  // namespace

// Exits with 0 when every run completed, 1 when one failed and 2 when the options or the setup
// stop it before measuring. The report goes to stdout after all runs are over, while progress and
// notices go to stderr, so redirecting stdout keeps the tables alone.
int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage(argv[0]);
        return 2;
    }
    Setup setup;
    const std::string bin = ownDirectory();
    setup.d2xxRunner = bin + "/tarnbench-d2xx";
    setup.usbRunner = bin + "/tarnbench-usb";
    setup.cli = bin + "/tarnflash-cli";
    setup.workdir = makeWorkdir();
    if (setup.workdir.empty()) {
        std::cerr << "cannot make a work folder\n";
        return 2;
    }
    const std::string listing = setup.workdir + "/chips.out";
    // The child's exit code is not looked at; a listing that yields no usable chip ends the
    // program below.
    bench::runChild({setup.d2xxRunner, "--chips"}, runnerEnvironment, listing, setup.workdir + "/chips.err");
    std::vector<bench::ChipProfile> chips = bench::chipProfiles(readRecord(listing));
    // remove_if keeps the order of the listing, so the first measured chip listed is the one used
    // for the paced runs.
    chips.erase(std::remove_if(chips.begin(), chips.end(), [](const bench::ChipProfile& c) { return !measured(c); }),
                chips.end());
    if (chips.empty()) {
        std::cerr << "no chip profiles from " << setup.d2xxRunner << "\n";
        return 2;
    }
    // Only the USB front is optional; without its runner the rows for it are left out and the rest
    // still runs.
    setup.usbFront = executable(setup.usbRunner);
    // Filled by position, so the values must stay in the order of PeerSetup's members.
    setup.peer = {options.flashrom, TARNBENCH_SIM_USB_DIR, bin + "/../lib/libtarnbench-peer.so",
                  TARNBENCH_SANITIZER_RUNTIME, setup.workdir};
    // flashrom alone is not enough: it also needs the simulator's libusb and the shim library to
    // reach the simulated board. If one is missing, all peer rows are dropped together.
    setup.peerRuns = options.peer && executable(setup.peer.flashrom) &&
                     readable(setup.peer.simUsbDir + "/libusb-1.0.so.0") && readable(setup.peer.shimPath);
    if (!setup.usbFront) std::cerr << "no " << setup.usbRunner << ": the USB front is not built\n";
    if (options.peer && !setup.peerRuns) std::cerr << "flashrom or the simulator's libusb is missing: no peer rows\n";

    std::vector<bench::TableGroup> groups;
    // An image larger than a chip has no run on it.
    std::size_t lastSizeGroups = 0;
    for (const std::uint32_t size : options.sizes) {
        // Starting again at each size leaves the count for the last size after the loop, which
        // printReport needs to find its group.
        lastSizeGroups = 0;
        for (const bench::ChipProfile& chip : chips) {
            // An image exactly as large as the chip is still run.
            if (size > chip.figures.size) continue;
            groups.push_back(runGroup(setup, size, chip));
            ++lastSizeGroups;
        }
    }
    std::vector<bench::GangRow> gangRows;
    // Points into chips, so that vector must not change from here on. It stays null when the
    // listing has no profile of that name, and the gang and memory rows are then left out.
    const bench::ChipProfile* gangProfile = nullptr;
    for (const bench::ChipProfile& chip : chips)
        if (chip.name == gangChip) gangProfile = &chip;
    if (gangProfile != nullptr)
        gangRows = runGangRows(setup, *gangProfile, options.gangImageBytes, !options.quick);
    else
        std::cerr << "no chip profile " << gangChip << ": no gang rows\n";
    std::vector<bench::GangRow> memoryRows;
    // --quick leaves these rows out without a message; the notice below is for a full run that
    // lacks the program or the chip.
    if (!options.quick && gangProfile != nullptr && executable(setup.cli))
        memoryRows = runMemoryRows(setup, *gangProfile);
    else if (!options.quick)
        std::cerr << "no command line program or no chip profile " << gangChip << ": no memory rows\n";
    // front() is valid because an empty chip list has already ended the program.
    const bench::TableGroup paced = runPacedGroup(setup, chips.front(), !options.quick);
    printReport(groups, lastSizeGroups);
    std::cout << "\nHow late the end of busy was seen: the fast engine's full writes, from the flash command log\n\n";
    bench::printLatenessTable(std::cout, groups);
    if (!gangRows.empty()) {
        std::cout << "\nSeveral boards at once: the fast engine's full write of " << bench::sizeText(options.gangImageBytes)
                  << " on each " << gangChip << ", one thread per board\n\n";
        bench::printGangTable(std::cout, gangRows);
        std::cout << "\n  gang s: simulated time of the slowest board, from opening to closing it, as its thread's clock\n"
                     "  reads it; x 1 board: over one board alone on the same front. fastest s: the quickest board of the\n"
                     "  gang. USB xfers, KiB out/in: the whole gang's. payload: that payload over the gang's time, against\n"
                     "  13 x 512 bytes per 125 us microframe. bus busy: the time the simulated bus carried packets over\n"
                     "  the gang's time (the USB front's shared bus; - where it is not modelled); bus/board: that over\n"
                     "  the boards. CPU s: host CPU of the whole gang.\n";
    }
    if (!memoryRows.empty()) {
        std::cout << "\nPeak resident memory of `tarnflash-cli program` of a " << bench::sizeText(memoryImageBytes)
                  << " image on every " << gangChip << " board at once (--all --full)\n\n";
        bench::printMemoryTable(std::cout, memoryRows);
        std::cout << "\n  peak: the process's peak resident memory, the simulator (its logs off) in it. arrays: the\n"
                     "  simulated flashes' contents, counted apart. ours: the rest. over image: ours less the image's\n"
                     "  size (goal: at most 8 MiB). per further board: what each board past the first adds to ours\n"
                     "  (goal: at most 4 MiB).\n";
    }
    std::cout << "\nHost CPU of a " << bench::sizeText(paced.imageBytes) << " run on the " << paced.chip
              << " with the simulator paced to wall time (and of the fast engine's 2 MiB full write, where run)\n\n";
    bench::printPacedTable(std::cout, paced);
    std::cout << "\n  wall s: from opening to closing. CPU s: user and system time of the whole process in that\n"
                 "  time, the simulator's share included. sleeps: voluntary context switches (waits in the kernel).\n"
                 "  simulator s: the CPU inside the simulator's calls, measured there; ours share: the rest of the\n"
                 "  CPU (engine, our library, libftdi) over the wall time.\n";
    // Gang and memory rows have no exception for skipped runs: each one present must have
    // completed. Fronts that were not built added no rows, so they do not make the result a
    // failure.
    bool completed = allCompleted(groups) && allCompleted({paced});
    for (const bench::GangRow& row : gangRows) completed = completed && row.record.number("completed") == 1;
    for (const bench::GangRow& row : memoryRows) completed = completed && row.record.number("completed") == 1;
    std::cout << "\n" << (completed ? "Every run completed." : "Some runs FAILED.") << "\n";

    // With an error code remove_all reports a file system error there instead of throwing, so a
    // folder that cannot be deleted does not change the exit status.
    std::error_code removeError;
    if (options.keep)
        std::cerr << "work folder kept: " << setup.workdir << "\n";
    else
        std::filesystem::remove_all(setup.workdir, removeError);
    return completed ? 0 : 1;
}
