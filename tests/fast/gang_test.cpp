// Several boards programmed at once, in one process: one thread per board, each with its own
// engine and reporter over the one loaded driver library. Every board ends with the image and
// nothing else changed; a board that goes away mid-run fails alone, with one line saying why.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "fast_fixture.h"

using fastflash::Result;

namespace {

constexpr int gangSize = 3;
// Partly covered 4 KiB sectors at both ends, so each engine also writes other data back.
constexpr std::uint32_t imageAddress = 0x10800;
constexpr std::uint32_t imageBytes = 0x40000;
// Wall time a gang may take before the test gives up on it (a run takes a few seconds, or tens
// of seconds under ThreadSanitizer).
constexpr std::chrono::minutes gangBound{4};

// One board of the gang with what its thread owns.
struct GangBoard {
    int id = -1;
    BoardInfo listed;
    Bytes before;
    ArmingReporter reporter;
    std::unique_ptr<fastflash::Engine> engine;
    Result result = Result::deviceFailure;
};

// Runs each job on a thread of its own and waits for all of them, within gangBound. A gang that
// does not end in time leaves threads that use the test's objects, so the process stops there.
void runTogether(const std::vector<std::function<void()>>& jobs) {
    // The simulator holds the first threads back until all have opened their boards, so the
    // order of their calls is the same on every run.
    tsim_expect_gang(static_cast<int>(jobs.size()));
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::vector<std::thread> threads;
    for (const std::function<void()>& job : jobs)
        threads.emplace_back([&, job] {
            job();
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            finished.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished.wait_for(lock, gangBound, [&] { return done == jobs.size(); })) {
            std::fprintf(stderr, "the gang did not end within %d minutes\n", static_cast<int>(gangBound.count()));
            std::abort();
        }
    }
    for (std::thread& thread : threads) thread.join();
}

class GangTest : public testing::Test {
protected:
    std::vector<GangBoard> boards{gangSize};
    Bytes image = randomBytes(imageBytes, 31);
    fastflash::Options options;

    void SetUp() override {
        tsim_reset();
        for (int i = 0; i < gangSize; ++i) {
            GangBoard& board = boards[static_cast<std::size_t>(i)];
            tsim_board_config config{};
            config.bridge = TSIM_FT2232H;
            const std::string serial = "GA0" + std::to_string(i + 1);
            config.serial = serial.c_str();
            config.chip = "W25Q128JV";
            board.id = tsim_add_board(&config);
            ASSERT_GE(board.id, 0);
            tsim_chip profile{};
            tsim_board_chip(board.id, &profile);
            board.before = randomBytes(profile.size, 100 + static_cast<unsigned>(i));
            tsim_flash_write(board.id, 0, board.before.data(), board.before.size());
            board.engine = std::make_unique<fastflash::Engine>(board.reporter);
            board.engine->setClock([] { return tsim_time_ns() / 1000000; });
            board.engine->setSleep([](std::uint64_t us) { tsim_advance_ns(us * 1000); });
        }
        // Each engine lists the boards itself, as each thread of a gang run does before it starts.
        for (GangBoard& board : boards) {
            Result result = Result::deviceFailure;
            const std::vector<BoardInfo> listed = board.engine->listBoards(&result);
            ASSERT_EQ(result, Result::completed);
            ASSERT_EQ(listed.size(), boards.size());
            board.listed = listed[static_cast<std::size_t>(&board - boards.data())];
        }
        tsim_trace_clear();
    }

    void programAll() { programAll({{imageAddress, image.data(), image.size()}}); }
    void programAll(const fastflash::Segments& segments) {
        std::vector<std::function<void()>> jobs;
        for (GangBoard& board : boards)
            jobs.push_back([&board, &segments, this] { board.result = board.engine->program(board.listed, segments, options); });
        runTogether(jobs);
    }

    // The board's flash holds the image at its address and the other data everywhere else.
    static void expectImageAndNothingElse(const GangBoard& board, const Bytes& image) {
        const Bytes after = flashContents(board.id, 0, board.before.size());
        EXPECT_TRUE(std::equal(after.begin() + imageAddress, after.begin() + imageAddress + image.size(), image.begin()))
            << "board " << board.listed.serial << " holds the image";
        expectOutsideUnchanged(board, after, image.size());
    }

    static void expectOutsideUnchanged(const GangBoard& board, const Bytes& after, std::size_t imageSize) {
        EXPECT_TRUE(std::equal(board.before.begin(), board.before.begin() + imageAddress, after.begin()))
            << "board " << board.listed.serial << " below the image";
        EXPECT_TRUE(std::equal(board.before.begin() + imageAddress + imageSize, board.before.end(),
                               after.begin() + imageAddress + imageSize))
            << "board " << board.listed.serial << " above the image";
    }
};

}  // namespace

TEST_F(GangTest, EveryBoardOfTheGangIsWrittenAndVerified) {
    // Every block erased and programmed on every board at once; the other data of the sectors at
    // the image's ends is read first and written back.
    options.incremental = false;
    programAll();
    for (const GangBoard& board : boards) {
        SCOPED_TRACE(board.listed.serial);
        EXPECT_EQ(board.result, Result::completed) << fastflash::resultName(board.result) << ": "
                                                   << testing::PrintToString(board.reporter.lines);
        EXPECT_TRUE(board.engine->figures().verified);
        EXPECT_TRUE(failureLines(board.reporter.lines).empty()) << testing::PrintToString(board.reporter.lines);
        EXPECT_THAT(board.reporter.phaseNames(), testing::ElementsAre("read", "erase", "program", "verify"));
        expectImageAndNothingElse(board, image);
        EXPECT_TRUE(progBReleased(board.id));
    }
    EXPECT_TRUE(allDevicesClosed());
}

// A golden design and an update with other data between them: each board writes both in one run
// of its own, PROG_B held throughout, and keeps the gap.
TEST_F(GangTest, EveryBoardWritesAGappedImageInOneRun) {
    const std::uint32_t updateAddress = 0x80400;
    const Bytes update = randomBytes(0x20000, 32);
    programAll({{imageAddress, image.data(), image.size()}, {updateAddress, update.data(), update.size()}});
    for (const GangBoard& board : boards) {
        SCOPED_TRACE(board.listed.serial);
        EXPECT_EQ(board.result, Result::completed) << fastflash::resultName(board.result) << ": "
                                                   << testing::PrintToString(board.reporter.lines);
        EXPECT_THAT(board.reporter.phaseNames(), testing::ElementsAre("read", "erase", "program", "verify"));
        EXPECT_EQ(progBAssertions(board.id), 1);
        Bytes expected = board.before;
        std::copy(image.begin(), image.end(), expected.begin() + imageAddress);
        std::copy(update.begin(), update.end(), expected.begin() + updateAddress);
        EXPECT_TRUE(flashContents(board.id, 0, expected.size()) == expected) << "a byte outside the segments changed";
    }
    EXPECT_TRUE(allDevicesClosed());
}

TEST_F(GangTest, ABoardUnpluggedMidRunFailsAloneAndTheOthersAreWritten) {
    // The middle board goes away a few D2XX calls (of any board) into its programming.
    GangBoard& gone = boards[1];
    gone.reporter.armIn = "program";
    gone.reporter.arm = [&gone] { tsim_unplug_after(gone.id, 8); };
    programAll();
    EXPECT_EQ(gone.reporter.arm, nullptr) << "its programming began";
    EXPECT_EQ(gone.result, Result::deviceFailure) << fastflash::resultName(gone.result);
    const std::vector<std::string> failures = failureLines(gone.reporter.lines);
    ASSERT_EQ(failures.size(), 1u) << testing::PrintToString(gone.reporter.lines);
    EXPECT_EQ(failures.front(), "The board " + gone.listed.serial + " went away");
    for (const GangBoard& board : boards) {
        if (&board == &gone) continue;
        SCOPED_TRACE(board.listed.serial);
        EXPECT_EQ(board.result, Result::completed) << fastflash::resultName(board.result) << ": "
                                                   << testing::PrintToString(board.reporter.lines);
        EXPECT_TRUE(failureLines(board.reporter.lines).empty()) << testing::PrintToString(board.reporter.lines);
        expectImageAndNothingElse(board, image);
        EXPECT_TRUE(progBReleased(board.id));
    }
    // The board that went away may have lost the other data of the 4 KiB sectors at the image's
    // ends (its log says so), never anything beyond them.
    const std::uint32_t firstSector = imageAddress / 4096 * 4096;
    const std::uint32_t endSector = (imageAddress + imageBytes + 4095) / 4096 * 4096;
    const Bytes goneAfter = flashContents(gone.id, 0, gone.before.size());
    EXPECT_TRUE(std::equal(gone.before.begin(), gone.before.begin() + firstSector, goneAfter.begin()));
    EXPECT_TRUE(std::equal(gone.before.begin() + endSector, gone.before.end(), goneAfter.begin() + endSector));
    EXPECT_TRUE(allDevicesClosed());
}
