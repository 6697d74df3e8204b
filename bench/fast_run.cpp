#include "fast_run.h"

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
    Phase start, begun;
    std::string current;
};

}  // namespace

std::uint32_t changedBlockAddress(std::uint32_t imageBytes) { return imageBytes / 2 / 65536 * 65536; }

bool fastRun(int board, FastScenario scenario, std::uint32_t imageBytes, Record& record) {
    tsim_chip profile{};
    tsim_board_chip(board, &profile);
    const Bytes other = otherData(profile.size);
    const Bytes image = imageBytes == 0 ? Bytes() : bench::imageBytes(imageBytes);
    tsim_flash_write(board, 0, other.data(), other.size());
    if (scenario != FastScenario::fullWrite) tsim_flash_write(board, 0, image.data(), image.size());
    if (scenario == FastScenario::oneBlock) {
        const std::uint32_t block = changedBlockAddress(imageBytes);
        tsim_flash_write(board, block, other.data() + block, 65536);
    }

    PhaseCutter cutter(record);
    fastflash::Engine engine(cutter);
    engine.setClock([] { return tsim_time_ns() / 1000000; });
    engine.setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
    fastflash::Result result = fastflash::Result::deviceFailure;
    const std::vector<BoardInfo> boards = engine.listBoards(&result);
    fastflash::Options options;
    options.incremental = scenario != FastScenario::fullWrite;
    if (!boards.empty()) result = engine.program(boards.front(), image, 0, options);
    cutter.finish();

    const fastflash::RunFigures& figures = engine.figures();
    record.set("fast.scenario", fastScenarioName(scenario));
    record.set("fast.result", fastflash::resultName(result));
    record.set("fast.clock_hz", figures.clockHz);
    record.set("fast.pages_resent", figures.pagesResent);
    Bytes flash(profile.size);
    tsim_flash_read(board, 0, flash.data(), flash.size());
    Bytes expected = other;
    std::copy(image.begin(), image.end(), expected.begin());
    const bool holdsImage = flash == expected;
    if (result != fastflash::Result::completed)
        record.set("failure", figures.reason);
    else if (!holdsImage)
        record.set("failure", "the flash does not hold the image and the other data around it");
    return result == fastflash::Result::completed && holdsImage;
}

}  // namespace bench
