// The D2XX call sequence of a whole programming run, pinned by a digest of the simulator's trace:
// function, status, arguments, counts and bytes of every call, in order. A change of the sequence
// (an extra call, a reordered write, a different chunk size) changes the digest. The figures were
// recorded from the run as the window made it step by step, before the run became one operation.
#include <cstdint>
#include <string>

#include "sim_fixture.h"

namespace {

// FNV-1a, 64 bits, over every recorded field but the simulated time.
class TraceDigest {
public:
    void absorbTrace() {
        const std::size_t size = tsim_trace_size();
        for (std::size_t i = 0; i < size; ++i) {
            tsim_call call;
            if (tsim_trace_get(i, &call) != 0) break;
            add(call.function, std::char_traits<char>::length(call.function));
            add(&call.status, sizeof call.status);
            add(call.args, sizeof call.args);
            add(&call.count, sizeof call.count);
            if (call.data != nullptr) add(call.data, call.data_len);
            ++calls;
        }
        tsim_trace_clear();
    }
    std::uint64_t value() const { return hash; }
    std::uint64_t callCount() const { return calls; }

private:
    void add(const void* bytes, std::size_t count) {
        const unsigned char* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < count; ++i) {
            hash ^= p[i];
            hash *= 0x100000001b3ull;
        }
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::uint64_t calls = 0;
};

class RunTraceTest : public SimTest {
protected:
    TraceDigest digest;

    // The trace of a long run is folded into the digest after every progress step, so it never
    // holds more than one page's or chunk's calls.
    void SetUp() override {
        SimTest::SetUp();
        engine.onRefresh = [this] { digest.absorbTrace(); };
    }

    RunOutcome runAt(unsigned int position) {
        const RunOutcome outcome = engine.programBoard(position);
        digest.absorbTrace();
        return outcome;
    }
};

}  // namespace

TEST_F(RunTraceTest, A2MiBRunMakesTheSameD2xxCallsAsBefore) {
    const int board = addTarnBoard("TA01");
    tsim_flash_fill(board, 0x00);
    const Bytes image = randomBytes(2 << 20, 17);
    ASSERT_TRUE(engine.setImage(image.data(), image.size()));
    ASSERT_EQ(engine.scanDevices(), 0u);
    tsim_trace_clear();
    EXPECT_EQ(runAt(0), RunOutcome::completed);
    EXPECT_EQ(engine.log.back(), "Programming completed...");
    EXPECT_EQ(digest.callCount(), 1696387u);
    EXPECT_EQ(digest.value(), 1910176825827026216u);
}

// A refused run ends with its one line: no PROG_B write, no flash phase, no call on a handle that
// was never opened. Before, the run went on after the refusal and wrote to no device.
TEST_F(RunTraceTest, ARefusedRunTouchesNoDevice) {
    struct Case {
        const char* name;
        unsigned int position;
        void (*change)(int board);
        std::vector<std::string> calls;
        std::string line;
    };
    const Case cases[] = {
        {"position beyond the last scan", 1, [](int) {}, {},
         "No device at index  1, please scan for devices again..."},
        {"board no longer the one found", 0, [](int board) { tsim_unplug(board); tsim_add_tarn_board("TA09"); },
         {"FT_CreateDeviceInfoList", "FT_GetDeviceInfoList"},
         "The device at index  0 is no longer the one found by the last scan, please scan for devices again..."},
        {"listing fails before the open", 0, [](int) { tsim_fail_call("FT_GetDeviceInfoList", 1, FT_IO_ERROR); },
         {"FT_CreateDeviceInfoList", "FT_GetDeviceInfoList"},
         "Unable to list the devices before opening one, please scan for devices again..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        const int board = addTarnBoard("TA01");
        const Bytes image = randomBytes(1000, 3);
        ASSERT_TRUE(engine.setImage(image.data(), image.size()));
        ASSERT_EQ(engine.scanDevices(), 0u);
        c.change(board);
        forget();
        EXPECT_EQ(engine.programBoard(c.position), RunOutcome::refused);
        EXPECT_EQ(traceFunctions(), c.calls);
        EXPECT_THAT(engine.log, testing::ElementsAre(c.line));
        EXPECT_THAT(flashOps(board), testing::IsEmpty());
    }
}

TEST_F(RunTraceTest, ARunWithoutADriverRefusesWithoutCallingIt) {
    RecordingEngine unloaded;
    const Bytes image = randomBytes(1000, 3);
    ASSERT_TRUE(unloaded.setImage(image.data(), image.size()));
    EXPECT_EQ(unloaded.programBoard(0), RunOutcome::refused);
    EXPECT_THAT(unloaded.log,
                testing::ElementsAre("The D2XX driver library is not loaded, no device can be opened..."));
    EXPECT_THAT(traceFunctions(), testing::IsEmpty());
}

TEST_F(RunTraceTest, ARunWithoutAnImageRefusesBeforeTheBoardIsChecked) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.scanDevices(), 0u);
    forget();
    EXPECT_EQ(engine.programBoard(0), RunOutcome::refused);
    EXPECT_THAT(engine.log, testing::ElementsAre("No binary file loaded, nothing programmed..."));
    EXPECT_THAT(traceFunctions(), testing::IsEmpty());
}
