/*
 * Supplies what the stack tests share: clocks, a look-up of where a library was loaded from, a
 * temporary working directory for the whole run, and the fixture itself. Before each test the
 * fixture resets the simulator, has the engine load the driver library and puts the engine on
 * simulated time. Its helpers add boards, run a whole programming pass and check that the board
 * was released.
 */
#include "usb_stack_fixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

const std::string kCompleted = "Programming completed...";

std::uint64_t simulatedMs() { return tsim_time_ns() / 1000000; }

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string pathOfSymbol(void* library, const char* name) {
    Dl_info info{};
    // The tests run left to right, so dlsym is not reached with a null library. Any failure gives
    // an empty path.
    if (library == nullptr || dladdr(dlsym(library, name), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

namespace {

class WorkingDirectory : public testing::Environment {
public:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/tarnflash-usb-stack-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        path = pattern;
        ASSERT_EQ(chdir(path.c_str()), 0);
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path;
};

// Registered during static initialization. googletest owns and deletes the object, and its path
// stays empty until the run begins.
WorkingDirectory* const folder = static_cast<WorkingDirectory*>(testing::AddGlobalTestEnvironment(new WorkingDirectory));

}  // namespace

std::string workingDirectory() { return folder->path; }

void UsbStack::SetUp() {
    tsim_reset();
    // Switched on for each test, since a test may switch it off for a long run.
    tsim_trace_enable(1);
    ASSERT_EQ(engine.LoadFTLib(), 0u);
    engine.setClock(simulatedMs);
}

void UsbStack::TearDown() {
    tsim_clear_faults();
    tsim_set_pacing(0);
}

int UsbStack::addBoard(tsim_bridge bridge, const char* serial, const char* flashFile) {
    tsim_board_config config{};
    config.bridge = bridge;
    config.serial = serial;
    config.cs_pin = -1;
    config.flash_file = flashFile;
    const int board = tsim_add_board(&config);
    EXPECT_GE(board, 0);
    return board;
}

StackEngine::Times UsbStack::programFirstBoard(const Bytes& image) {
    // The ASSERT macros need a function returning void, so these checks record a failure and carry
    // on.
    EXPECT_TRUE(engine.setImage(image.data(), image.size()));
    engine.entries.clear();
    EXPECT_EQ(engine.scanDevices(), 0u);
    EXPECT_EQ(engine.boardCount(), 1u);
    return engine.program(0, simulatedMs);
}

void UsbStack::expectBoardGivenBack(int board) {
    EXPECT_FALSE(engine.isDeviceOpen());
    EXPECT_EQ(tsim_usb_open_handles(board), 0);
    EXPECT_EQ(tsim_usb_interface_claimed(board, 0), 0);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 0), 1);
}
