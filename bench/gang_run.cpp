#include "gang_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <thread>

#include "bench_data.h"
#include "engine.h"
#include "tarnsim.h"

namespace bench {
namespace {

// Wall time a gang may take before the runner gives up on it.
constexpr std::chrono::minutes gangBound{10};

std::uint64_t processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The engine keeps the line that tells why a run failed; nothing else it reports is needed.
class Silent : public fastflash::Reporter {
public:
    void phaseBegins(const std::string&, std::uint64_t) override {}
    void progress(std::uint64_t, std::uint64_t) override {}
    void log(const std::string&) override {}
    bool stopRequested() override { return false; }
};

// Peak resident memory of the process so far.
std::uint64_t peakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
}

// Resident memory now, from /proc (0 where it cannot be read).
std::uint64_t residentKib() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    return read ? static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024 : 0;
}

// The flash is filled and checked a piece at a time, so that the runner holds no copy of a
// board's flash: the memory measured is the engine's and the simulator's.
constexpr std::size_t piece = 1u << 20;

void fillWithOtherData(int board, std::uint32_t size) {
    RandomStream other(otherDataSeed);
    Bytes bytes(piece);
    for (std::uint32_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min<std::size_t>(piece, size - at);
        other.fill(bytes.data(), n);
        tsim_flash_write(board, at, bytes.data(), n);
    }
}

// The image at the start, the other data as it was after it.
bool holdsImageThenOtherData(int board, std::uint32_t size, const Bytes& image) {
    RandomStream other(otherDataSeed);
    Bytes flash(piece), expected(piece);
    for (std::uint32_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min<std::size_t>(piece, size - at);
        other.fill(expected.data(), n);
        if (at < image.size())
            std::copy_n(image.begin() + at, std::min<std::size_t>(n, image.size() - at), expected.begin());
        tsim_flash_read(board, at, flash.data(), n);
        if (!std::equal(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(n), expected.begin())) return false;
    }
    return true;
}

// One board's run, on its own thread.
struct BoardRun {
    int board = -1;
    BoardInfo listed;
    std::uint64_t simNs = 0;
    fastflash::Result result = fastflash::Result::deviceFailure;
    std::string failure;
};

void programBoard(BoardRun& run, const Bytes& image) {
    Silent reporter;
    fastflash::Engine engine(reporter);
    engine.setClock([] { return tsim_time_ns() / 1000000; });
    engine.setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
    fastflash::Options options;
    options.incremental = false;
    const std::uint64_t start = tsim_time_ns();
    run.result = engine.program(run.listed, image, 0, options);
    run.simNs = tsim_time_ns() - start;
    if (run.result != fastflash::Result::completed) run.failure = engine.figures().reason;
}

// Runs every board's job on a thread of its own and waits for all of them, within gangBound.
void runTogether(std::vector<BoardRun>& runs, const Bytes& image) {
    // The gang is not announced to the simulator (tsim_expect_gang): on the USB front listing the
    // devices opens each of them, which would hold the thread that lists, and with it the others'
    // listing, until the gang's wait runs out. So the threads start in the system's order, and on
    // the USB front, where the boards share the bus, the figures vary by about 1 % from run to run.
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::vector<std::thread> threads;
    for (BoardRun& run : runs)
        threads.emplace_back([&] {
            programBoard(run, image);
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            finished.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished.wait_for(lock, gangBound, [&] { return done == runs.size(); })) {
            std::fprintf(stderr, "the gang of %zu boards did not end within %d minutes\n", runs.size(),
                         static_cast<int>(gangBound.count()));
            std::abort();
        }
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

bool gangRun(const std::vector<int>& boards, std::uint32_t imageBytes, Record& record) {
    // The boards are listed once, as a gang run lists them before it starts a thread per board.
    Silent listing;
    fastflash::Engine lister(listing);
    fastflash::Result listed = fastflash::Result::deviceFailure;
    const std::vector<BoardInfo> found = lister.listBoards(&listed);
    if (listed != fastflash::Result::completed || found.size() != boards.size()) {
        record.set("failure", "listed " + std::to_string(found.size()) + " of " + std::to_string(boards.size()) +
                                  " boards" + (lister.figures().reason.empty() ? "" : ": " + lister.figures().reason));
        return false;
    }
    // Nothing reads the flash command logs of a gang, and they would count as the run's memory.
    tsim_history_enable(0);
    // One image for every board, as a gang run of the command line shares it.
    const Bytes image = bench::imageBytes(imageBytes);
    std::vector<BoardRun> runs;
    std::vector<std::uint32_t> flashSizes;
    std::uint64_t flashBytes = 0;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        tsim_chip profile{};
        tsim_board_chip(boards[i], &profile);
        fillWithOtherData(boards[i], profile.size);
        flashSizes.push_back(profile.size);
        flashBytes += profile.size;
        runs.push_back({boards[i], found[i], 0, fastflash::Result::deviceFailure, {}});
    }

    // What the process holds before the boards' runs: its code, the image, the simulator's arrays.
    record.set("gang.start_rss_kib", residentKib());
    tsim_stats before{};
    tsim_get_stats(&before);
    const std::uint64_t cpuBefore = processCpuNs();
    runTogether(runs, image);
    const std::uint64_t cpuNs = processCpuNs() - cpuBefore;
    tsim_stats after{};
    tsim_get_stats(&after);

    bool completed = true;
    std::uint64_t slowest = 0, fastest = ~0ull;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const BoardRun& run = runs[i];
        record.set("gang.board." + std::to_string(i) + ".sim_ns", run.simNs);
        slowest = std::max(slowest, run.simNs);
        fastest = std::min(fastest, run.simNs);
        if (run.result != fastflash::Result::completed) {
            if (completed) record.set("failure", "board " + std::to_string(i + 1) + ": " + run.failure);
            completed = false;
        } else if (!holdsImageThenOtherData(run.board, flashSizes[i], image)) {
            if (completed)
                record.set("failure", "board " + std::to_string(i + 1) +
                                          ": the flash does not hold the image and the other data after it");
            completed = false;
        }
    }
    record.set("gang.boards", static_cast<std::uint64_t>(runs.size()));
    record.set("gang.image_bytes", imageBytes);
    record.set("gang.sim_ns", slowest);
    record.set("gang.fastest_sim_ns", runs.empty() ? 0 : fastest);
    record.set("gang.usb_transfers", after.usb_transfers - before.usb_transfers);
    record.set("gang.usb_bytes_out", after.usb_bytes_out - before.usb_bytes_out);
    record.set("gang.usb_bytes_in", after.usb_bytes_in - before.usb_bytes_in);
    record.set("gang.sim_calls", after.d2xx_calls - before.d2xx_calls);
    record.set("gang.bus_packets", after.bus_packets - before.bus_packets);
    record.set("gang.bus_busy_ns", after.bus_busy_ns - before.bus_busy_ns);
    record.set("gang.order_timeouts", after.order_timeouts - before.order_timeouts);
    record.set("gang.cpu_ns", cpuNs);
    record.set("gang.peak_rss_kib", peakResidentKib());
    record.set("gang.sim_flash_bytes", flashBytes);
    return completed;
}

}  // namespace bench
