// One programming run of the tool's engine on a simulated board, through one front of the
// simulator: built as tarnbench-d2xx (the simulator's D2XX library, linked in) and as
// tarnbench-usb (our D2XX library over libftdi1, over the simulator's libusb-1.0, linked in).
// Prints its figures as "key=value" lines for tarnflash-bench.
//
//   tarnbench-<front> --chips
//   tarnbench-<front> --size BYTES --chip NAME --workdir DIR [--paced] [--fast full|unchanged|block | --gang N]
//
// --fast makes the run the fast engine's (a full write over other data, the image again, or an
// image that differs in one block) instead of the window's sequence.
//
// --gang N programs N boards at once with the fast engine, one thread per board (a full write
// over other data on each).
//
// --paced runs the simulator paced to wall time and records the host CPU the run takes as a
// share of its wall time (with --fast: the fast engine's run, its sleeps real, and the
// simulator's own CPU apart).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "busy_lateness.h"
#include "fast_run.h"
#include "gang_run.h"
#include "flash_timeline.h"
#include "sim_flash_log.h"
#include "profiled_engine.h"
#include "record.h"
#include "tarnsim.h"

#ifndef TARNBENCH_FRONT
#error "TARNBENCH_FRONT names the simulator front this runner links"
#endif

namespace {

const char boardSerial[] = "TB0001";

void printChips() {
    bench::Record record;
    const int count = tsim_chip_count();
    record.set("chips", static_cast<std::uint64_t>(count));
    for (int i = 0; i < count; ++i) {
        tsim_chip chip{};
        if (tsim_chip_get(i, &chip) != 0) continue;
        const std::string key = "chip." + std::to_string(i) + ".";
        char jedec[8];
        std::snprintf(jedec, sizeof jedec, "%02X%02X%02X", chip.jedec_id[0], chip.jedec_id[1], chip.jedec_id[2]);
        record.set(key + "name", chip.name);
        record.set(key + "jedec", jedec);
        record.set(key + "size", chip.size);
        record.set(key + "page_size", chip.page_size);
        record.set(key + "sector_size", chip.sector_size);
        record.set(key + "page_program_us", chip.page_program_us);
        record.set(key + "sector_erase_us", chip.sector_erase_us);
        record.set(key + "subsector_erase_us", chip.subsector_erase_us);
        record.set(key + "bulk_erase_us", chip.bulk_erase_us);
    }
    record.write(std::cout);
}

// The engine must have loaded the library of this runner's front, whatever the loader path says.
bool rightDriver(const bench::ProfiledEngine& engine, std::string* why) {
    const bool simulatorFront = engine.driverDefines("tsim_time_ns");
    const bool wanted = std::strcmp(TARNBENCH_FRONT, "d2xx") == 0;
    if (simulatorFront == wanted) return true;
    *why = "the engine loaded " + engine.driverPath() + ", not the library of the " TARNBENCH_FRONT " front";
    return false;
}

// Host CPU (user and system, every thread: the simulator's share included) and voluntary
// context switches, which count the times the process slept.
struct HostUsage {
    std::uint64_t cpuNs = 0;
    std::uint64_t sleeps = 0;
    std::chrono::steady_clock::time_point wall;
};

HostUsage hostUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_usec) * 1000u;
    };
    return {ns(usage.ru_utime) + ns(usage.ru_stime), static_cast<std::uint64_t>(usage.ru_nvcsw),
            std::chrono::steady_clock::now()};
}

// The run with simulated time following wall time: the host's sleeps are the simulator's waits.
void pacedRun(bench::ProfiledEngine& engine, unsigned int position, bench::Record& record) {
    tsim_set_pacing(1.0);
    const HostUsage before = hostUsage();
    engine.programRun(position, record);
    const HostUsage after = hostUsage();
    tsim_set_pacing(0);
    record.set("paced.wall_ns", static_cast<std::uint64_t>(
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(after.wall - before.wall).count()));
    record.set("paced.cpu_ns", after.cpuNs - before.cpuNs);
    record.set("paced.sleeps", after.sleeps - before.sleeps);
}

std::string failure(const bench::ProfiledEngine& engine, int position, bool flashHoldsImage) {
    if (position < 0) return "the board was not found";
    if (!engine.completed()) return engine.logLines().empty() ? "nothing logged" : engine.logLines().back();
    if (!flashHoldsImage) return "the flash does not hold the image";
    return {};
}

// A board of the chip, or -1 (said on standard error) when the chip is unknown or too small.
int addBoard(const char* serial, const std::string& chip, std::uint32_t size) {
    tsim_board_config config{};
    config.serial = serial;
    config.chip = chip.c_str();
    const int board = tsim_add_board(&config);
    tsim_chip profile{};
    if (board < 0 || tsim_board_chip(board, &profile) != 0 || size > profile.size) {
        std::cerr << "no board with a chip " << chip << " of at least " << size << " bytes\n";
        return -1;
    }
    return board;
}

// The record's heading, and the driver loaded and checked; false (the record written) when not.
bool startRecord(bench::ProfiledEngine& engine, bench::Record& record, const std::string& chip,
                 std::uint32_t size) {
    record.set("run", TARNBENCH_FRONT);
    record.set("chip", chip);
    record.set("image_bytes", size);
    std::string why;
    if (engine.loadDriver() == 0 && rightDriver(engine, &why)) return true;
    record.set("completed", 0);
    record.set("failure", why.empty() ? "the D2XX library did not load" : why);
    record.write(std::cout);
    return false;
}

bench::OperationTimes operationTimes(const tsim_chip& chip) {
    bench::OperationTimes times;
    times.pageProgramNs = std::uint64_t{chip.page_program_us} * 1000;
    times.blockEraseNs = std::uint64_t{chip.sector_erase_us} * 1000;
    times.sectorEraseNs = std::uint64_t{chip.subsector_erase_us} * 1000;
    times.chipEraseNs = std::uint64_t{chip.bulk_erase_us} * 1000;
    return times;
}

struct FastChoice {
    bool chosen = false;
    bench::FastScenario scenario = bench::FastScenario::fullWrite;
};

// N boards of the chip at once, the fast engine on each.
int runGang(std::uint32_t size, const std::string& chip, unsigned boardCount) {
    tsim_reset();
    tsim_trace_enable(0);
    std::vector<int> boards;
    for (unsigned i = 0; i < boardCount; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "TB%04u", i + 1);
        const int board = addBoard(serial, chip, size);
        if (board < 0) return 2;
        boards.push_back(board);
    }
    bench::ProfiledEngine engine;
    bench::Record record;
    if (!startRecord(engine, record, chip, size)) return 1;
    const bool completed = bench::gangRun(boards, size, record);
    record.set("completed", completed ? 1 : 0);
    record.write(std::cout);
    return completed ? 0 : 1;
}

int runOnce(std::uint32_t size, const std::string& chip, const std::string& workdir, bool paced,
            const FastChoice& fast, unsigned gang) {
    if (chdir(workdir.c_str()) != 0) {
        std::cerr << "cannot enter " << workdir << "\n";
        return 2;
    }
    if (gang > 0) return runGang(size, chip, gang);
    tsim_reset();
    tsim_trace_enable(0);  // the profile below counts every call; the trace would only cost memory
    const int board = addBoard(boardSerial, chip, size);
    tsim_chip profile{};
    if (board < 0 || tsim_board_chip(board, &profile) != 0) return 2;
    const bench::Bytes other = bench::otherData(profile.size);
    tsim_flash_write(board, 0, other.data(), other.size());
    const bench::Bytes image = bench::imageBytes(size);

    bench::ProfiledEngine engine;
    bench::Record record;
    if (!startRecord(engine, record, chip, size)) return 1;
    if (fast.chosen) {
        const std::uint64_t start = tsim_time_ns();
        const bool completed = bench::fastRun(board, fast.scenario, size, record, paced);
        const std::vector<bench::FlashCommand> commands = bench::simulatedFlashCommands(board);
        bench::splitByActivity(commands, start, tsim_time_ns()).store(record);
        bench::busyLateness(commands, operationTimes(profile)).store(record);
        record.set("completed", completed ? 1 : 0);
        record.write(std::cout);
        return completed ? 0 : 1;
    }
    engine.setImage(image.data(), image.size());
    engine.scanDevices();
    const int position = engine.positionOf(std::string(boardSerial) + "A");
    const std::uint64_t start = tsim_time_ns();
    if (position >= 0 && paced)
        pacedRun(engine, static_cast<unsigned int>(position), record);
    else if (position >= 0)
        engine.programRun(static_cast<unsigned int>(position), record);
    bench::splitByActivity(bench::simulatedFlashCommands(board), start, tsim_time_ns()).store(record);

    bench::Bytes flash(size);
    tsim_flash_read(board, 0, flash.data(), flash.size());
    const bool completed = position >= 0 && engine.completed() && flash == image;
    record.set("completed", completed ? 1 : 0);
    if (!completed) record.set("failure", failure(engine, position, flash == image));
    record.write(std::cout);
    return completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t size = 0;
    std::string chip, workdir = ".";
    bool paced = false;
    unsigned gang = 0;
    FastChoice fast;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--chips") {
            printChips();
            return 0;
        } else if (arg == "--size" && hasValue) {
            size = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--chip" && hasValue) {
            chip = argv[++i];
        } else if (arg == "--workdir" && hasValue) {
            workdir = argv[++i];
        } else if (arg == "--gang" && hasValue) {
            gang = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
            if (gang == 0 || gang > 32) {
                std::cerr << argv[0] << ": --gang takes 1 to 32 boards\n";
                return 2;
            }
        } else if (arg == "--paced") {
            paced = true;
        } else if (arg == "--fast" && hasValue && bench::parseFastScenario(argv[i + 1], &fast.scenario)) {
            fast.chosen = true;
            ++i;
        } else {
            std::cerr << "usage: " << argv[0]
                      << " --chips | --size BYTES --chip NAME [--workdir DIR] [--paced | --fast full|unchanged|block | --gang N]\n";
            return 2;
        }
    }
    if (size == 0 || chip.empty()) {
        std::cerr << argv[0] << ": --size and --chip are needed\n";
        return 2;
    }
    return runOnce(size, chip, workdir, paced, fast, gang);
}
