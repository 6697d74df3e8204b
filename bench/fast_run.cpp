/*
 * Programs a simulated board once with the fast engine and records what the run cost and whether
 * the flash ended up right. fastRun lays down the starting contents, then hands the engine a
 * PhaseCutter, which turns pairs of snapshots into figures for each phase and for the whole run.
 * Afterwards the entire chip is compared with the expected bytes. Clock, counters and pacing are
 * the simulator's global state, so the order of the steps decides what gets measured.
 */
#include "fast_run.h"

#include <sys/resource.h>

#include <chrono>
#include <ctime>

#include "bench_data.h"
#include "engine.h"
#include "tarnsim.h"

namespace bench {
namespace {

std::uint64_t processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The clock and the counters are running readings; a snapshot means something only once an earlier
// one is subtracted from it.
Phase snapshot() {
    tsim_stats stats{};
    tsim_get_stats(&stats);
    Phase p;
    p.simNs = tsim_time_ns();
    p.cpuNs = processCpuNs();
    p.simCalls = stats.d2xx_calls;
    p.usbTransfers = stats.usb_transfers;
    p.usbBytesOut = stats.usb_bytes_out;
    p.usbBytesIn = stats.usb_bytes_in;
    return p;
}

// Cuts the run at the phases the engine announces.
class PhaseCutter : public fastflash::Reporter {
public:
    explicit PhaseCutter(Record& record) : record(record), start(snapshot()) {}
    void phaseBegins(const std::string& name, std::uint64_t) override {
        // Ends a phase whose phaseEnds did not come; after a normal end current is empty and
        // nothing is stored twice.
        close();
        current = name;
        begun = snapshot();
    }
    void phaseEnds() override { close(); }
    void progress(std::uint64_t, std::uint64_t) override {}
    void log(const std::string&) override {}
    bool stopRequested() override { return false; }

    void finish() {
        close();
        (snapshot() - start).store(record, "total");
    }

private:
    void close() {
        if (!current.empty()) (snapshot() - begun).store(record, current);
        current.clear();
    }
    Record& record;
    // begun counts only while current is non-empty; start stays as constructed, so the total also
    // covers the time between phases.
    Phase start, begun;
    std::string current;
};

// What a paced run costs the host: wall time, the process's CPU, the simulator's own CPU inside
// its calls, and the voluntary context switches, which count the sleeps.
struct HostCost {
    std::chrono::steady_clock::time_point wall;
    std::uint64_t cpuNs;
    std::uint64_t simCpuNs;
    std::uint64_t sleeps;
};

HostCost hostCost() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    tsim_stats stats{};
    tsim_get_stats(&stats);
    return {std::chrono::steady_clock::now(), processCpuNs(), stats.sim_cpu_ns,
            static_cast<std::uint64_t>(usage.ru_nvcsw)};
}

void storePaced(const HostCost& before, const HostCost& after, Record& record) {
    record.set("paced.wall_ns", static_cast<std::uint64_t>(
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(after.wall - before.wall).count()));
    record.set("paced.cpu_ns", after.cpuNs - before.cpuNs);
    record.set("paced.sim_cpu_ns", after.simCpuNs - before.simCpuNs);
    record.set("paced.sleeps", after.sleeps - before.sleeps);
}

}  // namespace

// Rounds the middle down to a 64 KiB boundary: 196608 bytes gives 98304 / 65536 = 1, so address
// 65536; an image under 128 KiB gives 0.
std::uint32_t changedBlockAddress(std::uint32_t imageBytes) { return imageBytes / 2 / 65536 * 65536; }

bool fastRun(int board, FastScenario scenario, std::uint32_t imageBytes, Record& record, bool paced) {
    tsim_chip profile{};
    tsim_board_chip(board, &profile);
    const Bytes other = otherData(profile.size);
    const Bytes image = imageBytes == 0 ? Bytes() : bench::imageBytes(imageBytes);
    tsim_flash_write(board, 0, other.data(), other.size());
    if (scenario != FastScenario::fullWrite) tsim_flash_write(board, 0, image.data(), image.size());
    if (scenario == FastScenario::oneBlock) {
        const std::uint32_t block = changedBlockAddress(imageBytes);
        // Puts the old data back into one block of the image just written, leaving the engine that
        // block to find.
        tsim_flash_write(board, block, other.data() + block, 65536);
    }

    if (paced) tsim_set_pacing(1.0);
    const HostCost before = hostCost();
    PhaseCutter cutter(record);
    fastflash::Engine engine(cutter);
    // The engine's clock is simulated time in milliseconds: 5000000 ns reads as 5.
    engine.setClock([] { return tsim_time_ns() / 1000000; });
    // Unpaced, a sleep only moves simulated time on (100 us becomes 100000 ns); paced, the engine
    // keeps its own sleep.
    if (!paced) engine.setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
    fastflash::Result result = fastflash::Result::deviceFailure;
    const std::vector<BoardInfo> boards = engine.listBoards(&result);
    fastflash::Options options;
    options.incremental = scenario != FastScenario::fullWrite;
    if (!boards.empty()) result = engine.program(boards.front(), image, 0, options);
    // Closes the total before the flash comparison below adds its own CPU time.
    cutter.finish();
    if (paced) {
        storePaced(before, hostCost(), record);
        tsim_set_pacing(0);
    }

    const fastflash::RunFigures& figures = engine.figures();
    record.set("fast.scenario", fastScenarioName(scenario));
    record.set("fast.result", fastflash::resultName(result));
    record.set("fast.clock_hz", figures.clockHz);
    record.set("fast.pages_resent", figures.pagesResent);
    Bytes flash(profile.size);
    tsim_flash_read(board, 0, flash.data(), flash.size());
    Bytes expected = other;
    // The copy has no bounds check, so the image must not be larger than the chip.
    std::copy(image.begin(), image.end(), expected.begin());
    const bool holdsImage = flash == expected;
    if (result != fastflash::Result::completed)
        record.set("failure", figures.reason);
    else if (!holdsImage)
        record.set("failure", "the flash does not hold the image and the other data around it");
    return result == fastflash::Result::completed && holdsImage;
}

}  // namespace bench
