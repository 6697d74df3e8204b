// Several boards driven at once, one thread per board, each with its own handle: every thread has
// its own simulated clock, so a board's time in a gang is its time alone and the gang takes as
// long as its slowest board, run after run.
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim_harness.h"  // first: it asks for the D2XX prototypes

#include "batch_flash_client.h"

namespace tarnsim_test {
namespace {

struct BoardRun {
    uint64_t took_ns = 0;  // from before opening to after closing, on the thread's clock
    uint64_t ended_ns = 0;
    std::string error;
};

Bytes image_of(uint32_t length, unsigned seed) {
    Bytes image(length);
    std::mt19937 random(seed);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    return image;
}

// Opens the board by serial, erases, programs and reads back `image`, closes.
BoardRun program_board(const std::string& serial, const Bytes& image, bool full_speed) {
    BoardRun run;
    const uint64_t start = tsim_time_ns();
    FT_HANDLE handle = nullptr;
    std::string interface_a = serial + "A";
    if (FT_OpenEx(&interface_a[0], FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
        run.error = "open " + serial;
        return run;
    }
    tarnsim::BatchFlashClient::Settings settings;
    settings.full_speed = full_speed;
    tarnsim::BatchFlashClient client(handle, settings);
    const uint32_t length = static_cast<uint32_t>(image.size());
    Bytes back(length);
    if (!client.open() || !client.erase(length) || !client.program(image.data(), length) ||
        !client.read(back.data(), length) || !client.release())
        run.error = serial + ": " + client.error();
    else if (back != image)
        run.error = serial + ": read back differs";
    FT_Close(handle);
    run.ended_ns = tsim_time_ns();
    run.took_ns = run.ended_ns - start;
    return run;
}

// Three boards of different loads: sizes and SPI clocks differ, so their times do.
struct Job {
    const char* serial;
    uint32_t length;
    bool full_speed;
};
const std::vector<Job> kJobs = {{"GANG0", 64 * 1024, false}, {"GANG1", 192 * 1024, true}, {"GANG2", 128 * 1024, false}};

class Gang : public ::testing::Test {
protected:
    void SetUp() override {
        tsim_reset();
        tsim_trace_enable(0);
        for (const Job& job : kJobs) boards_.push_back(tsim_add_tarn_board(job.serial));
        for (size_t i = 0; i < kJobs.size(); ++i) images_.push_back(image_of(kJobs[i].length, static_cast<unsigned>(i + 1)));
    }
    void TearDown() override {
        tsim_trace_enable(1);
        tsim_reset();
    }

    // Each board from a thread of its own, all at once.
    std::vector<BoardRun> run_gang() {
        std::vector<std::future<BoardRun>> runs;
        for (size_t i = 0; i < kJobs.size(); ++i)
            runs.push_back(std::async(std::launch::async, program_board, std::string(kJobs[i].serial),
                                      std::cref(images_[i]), kJobs[i].full_speed));
        std::vector<BoardRun> results;
        for (auto& run : runs) {
            // Bounded: a gang that hangs fails here instead of stopping the suite.
            if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
                ADD_FAILURE() << "a board's thread did not finish";
                std::abort();
            }
            results.push_back(run.get());
        }
        return results;
    }

    std::vector<int> boards_;
    std::vector<Bytes> images_;
};

TEST_F(Gang, EachBoardTakesItsTimeAloneAndTheGangItsSlowestBoards) {
    // Alone: each board on a fresh bus from this thread, starting at the same time as the gang
    // (the USB timing is aligned to microframes, so the start matters).
    std::vector<uint64_t> alone;
    for (size_t i = 0; i < kJobs.size(); ++i) {
        tsim_reset();
        for (const Job& job : kJobs) tsim_add_tarn_board(job.serial);
        tsim_trace_enable(0);
        const BoardRun run = program_board(kJobs[i].serial, images_[i], kJobs[i].full_speed);
        ASSERT_EQ(run.error, "");
        alone.push_back(run.took_ns);
    }
    ASSERT_NE(alone[0], alone[1]);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        tsim_reset();
        for (const Job& job : kJobs) tsim_add_tarn_board(job.serial);
        tsim_trace_enable(0);
        for (int b = 0; b < 3; ++b) ASSERT_EQ(tsim_flash_fill(b, 0x00), 0);  // a missing erase would show
        const uint64_t start = tsim_time_ns();
        const std::vector<BoardRun> gang = run_gang();
        uint64_t slowest = 0;
        for (size_t i = 0; i < kJobs.size(); ++i) {
            EXPECT_EQ(gang[i].error, "");
            EXPECT_EQ(gang[i].took_ns, alone[i]) << kJobs[i].serial;
            EXPECT_EQ(gang[i].ended_ns, start + alone[i]) << "the board's thread started at the first thread's clock";
            slowest = std::max(slowest, gang[i].ended_ns);
        }
        // This thread has not called since; looking at the boards brings it up to the last of them.
        EXPECT_EQ(tsim_time_ns(), start);
        for (size_t i = 0; i < kJobs.size(); ++i)
            EXPECT_EQ(flash_array_of(static_cast<int>(i), kJobs[i].length), images_[i]) << kJobs[i].serial;
        EXPECT_EQ(tsim_time_ns(), slowest);
        tsim_stats stats{};
        tsim_get_stats(&stats);
        EXPECT_EQ(stats.order_timeouts, 0u);
    }
}

// A thread that holds a handle and then waits on something else (a window idle with a board open)
// holds the others up for at most the wall-time bound of two seconds, once.
TEST_F(Gang, AThreadThatHoldsAHandleAndDoesNotCallHoldsNoOneUpForLong) {
    FT_HANDLE idle = nullptr;
    char first[] = "GANG0A";
    ASSERT_EQ(FT_OpenEx(first, FT_OPEN_BY_SERIAL_NUMBER, &idle), FT_OK);
    auto worker = std::async(std::launch::async, program_board, std::string(kJobs[2].serial), std::cref(images_[2]),
                             kJobs[2].full_speed);
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const BoardRun run = worker.get();
    EXPECT_EQ(run.error, "");
    tsim_stats stats{};
    tsim_get_stats(&stats);
    EXPECT_EQ(stats.order_timeouts, 1u);
    // The idle handle still works, and this thread's calls wait for no one.
    FT_DWORD queued = 99;
    EXPECT_EQ(FT_GetQueueStatus(idle, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(FT_Close(idle), FT_OK);
}

}  // namespace
}  // namespace tarnsim_test
