// Preloaded into a peer program that runs on the simulator's libusb front (flashrom):
//
// - Its own waits pass in simulated time. A program waits for a flash in wall time (sleeps, or
//   busy loops reading the monotonic clock) while the simulated flash works in simulated time;
//   left alone, every wait would cost wall time and no simulated time. Here the monotonic clock
//   reads the simulated clock, each read letting a little simulated time pass as a busy loop
//   does, and a sleep lets its whole duration pass.
// - At exit it writes the simulator's figures (clock, statistics, the flash commands split by
//   activity) as "key=value" lines to the file named by TARNBENCH_REPORT.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "flash_timeline.h"
#include "sim_flash_log.h"
#include "record.h"
#include "tarnsim.h"

namespace {

// Simulated time that one clock read in a busy loop takes: a wait ends within this of its length.
constexpr std::uint64_t clockReadNs = 1000;
constexpr std::uint64_t nsPerSecond = 1000000000;

using ClockGettime = int (*)(clockid_t, timespec*);

bool ready = false;
std::uint64_t monotonicBaseNs = 0;  // the real monotonic clock when the program started

ClockGettime realClockGettime() {
    static const ClockGettime real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

bool simulated(clockid_t clock) { return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW; }

// Set while this thread is inside the simulator through this library. A clock read then comes
// from underneath the simulator (the sanitizer runtime's allocator reads the monotonic clock when
// the simulator allocates), not from the program, and the simulator holds its own lock: it gets
// the real clock rather than entering the simulator again.
thread_local bool inSimulator = false;

class SimulatorEntry {
public:
    SimulatorEntry() { inSimulator = true; }
    ~SimulatorEntry() { inSimulator = false; }
    SimulatorEntry(const SimulatorEntry&) = delete;
    SimulatorEntry& operator=(const SimulatorEntry&) = delete;
};

void advance(std::uint64_t ns) {
    SimulatorEntry entry;
    tsim_advance_ns(ns);
}

std::uint64_t toNs(const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * nsPerSecond + static_cast<std::uint64_t>(t.tv_nsec);
}

timespec fromNs(std::uint64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / nsPerSecond);
    t.tv_nsec = static_cast<long>(ns % nsPerSecond);
    return t;
}

std::uint64_t simulatedMonotonicNs() { return monotonicBaseNs + tsim_time_ns(); }

void writeReport(const char* path) {
    tsim_stats stats{};
    tsim_get_stats(&stats);
    bench::Phase total;
    total.simNs = tsim_time_ns();
    total.simCalls = stats.d2xx_calls;
    total.usbTransfers = stats.usb_transfers;
    total.usbBytesOut = stats.usb_bytes_out;
    total.usbBytesIn = stats.usb_bytes_in;
    bench::Record record;
    total.store(record, "total");
    record.set("boards", static_cast<std::uint64_t>(tsim_board_count()));
    bench::splitByActivity(bench::simulatedFlashCommands(0), 0, total.simNs).store(record);
    std::ofstream out(path);
    record.write(out);
}

__attribute__((constructor)) void start() {
    timespec now{};
    realClockGettime()(CLOCK_MONOTONIC, &now);
    monotonicBaseNs = toNs(now);
    ready = true;
}

__attribute__((destructor)) void finish() {
    ready = false;
    const char* path = std::getenv("TARNBENCH_REPORT");
    if (path != nullptr && *path != '\0') writeReport(path);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int clock_gettime(clockid_t clock, timespec* out) {
    if (!ready || !simulated(clock) || inSimulator) return realClockGettime()(clock, out);
    SimulatorEntry entry;
    tsim_advance_ns(clockReadNs);
    *out = fromNs(simulatedMonotonicNs());
    return 0;
}

__attribute__((visibility("default"))) int nanosleep(const timespec* request, timespec* remaining) {
    if (request != nullptr) advance(toNs(*request));
    if (remaining != nullptr) *remaining = timespec{};
    return 0;
}

__attribute__((visibility("default"))) int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                                                           timespec* remaining) {
    if (request == nullptr) return 0;
    std::uint64_t wait = toNs(*request);
    if ((flags & TIMER_ABSTIME) != 0) {
        timespec now{};
        clock_gettime(clock, &now);
        wait = wait > toNs(now) ? wait - toNs(now) : 0;
    }
    advance(wait);
    if (remaining != nullptr) *remaining = timespec{};
    return 0;
}

__attribute__((visibility("default"))) int usleep(useconds_t microseconds) {
    advance(static_cast<std::uint64_t>(microseconds) * 1000);
    return 0;
}

__attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds) {
    advance(static_cast<std::uint64_t>(seconds) * nsPerSecond);
    return 0;
}

}  // extern "C"
