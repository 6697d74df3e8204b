// The D2XX call sequence of a whole programming run, pinned by a digest of the simulator's trace:
// function, status, arguments, counts and bytes of every call, in order. A change of the sequence
// (an extra call, a reordered write, a different chunk size) changes the digest.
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

    void runAt(unsigned int position) {
        engine.openSPI(position);
        engine.AssertProgB();
        engine.ToggleCS();
        engine.sectorErase(engine.imageLength);
        engine.ToggleCS();
        engine.programFlash();
        engine.ToggleCS();
        engine.verify();
        engine.DeAssertProgB();
        engine.closeSPI();
        digest.absorbTrace();
    }
};

}  // namespace

TEST_F(RunTraceTest, A2MiBRunMakesTheSameD2xxCallsAsBefore) {
    const int board = addTarnBoard("TA01");
    tsim_flash_fill(board, 0x00);
    engine.setImage(randomBytes(2 << 20, 17));
    ASSERT_EQ(engine.scanDevices(), 0u);
    tsim_trace_clear();
    runAt(0);
    EXPECT_EQ(engine.log.back(), "Programming completed...");
    EXPECT_EQ(digest.callCount(), 1696387u);
    EXPECT_EQ(digest.value(), 1910176825827026216u);
}

TEST_F(RunTraceTest, RefusedRunsMakeTheSameD2xxCallsAsBefore) {
    struct Case {
        const char* name;
        unsigned int position;
        void (*change)(int board);
        std::uint64_t calls;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"position beyond the last scan", 1, [](int) {}, 20, 3073806512556540028u},
        {"board no longer the one found", 0, [](int board) { tsim_unplug(board); tsim_add_tarn_board("TA09"); }, 22,
         4640431492412865336u},
        {"listing fails before the open", 0, [](int) { tsim_fail_call("FT_GetDeviceInfoList", 1, FT_IO_ERROR); }, 22,
         5193516752365701458u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        digest = TraceDigest();
        engine.log.clear();
        const int board = addTarnBoard("TA01");
        engine.setImage(randomBytes(1000, 3));
        ASSERT_EQ(engine.scanDevices(), 0u);
        c.change(board);
        tsim_trace_clear();
        runAt(c.position);
        EXPECT_EQ(digest.callCount(), c.calls);
        EXPECT_EQ(digest.value(), c.digest);
    }
}
