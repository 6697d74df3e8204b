// Several boards on the USB front at once, one thread and one libusb context per board: they share
// the host's one high-speed bus, so boards that each could fill it alone take turns on it, and the
// gang takes as long as the bus needs for all of their packets, the same on every run.
#include <libusb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "tarnsim.h"

namespace {

constexpr unsigned char kOutA = 0x02;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kSetBitMode = 0x0B;
constexpr unsigned kTimeoutMs = 5000;
constexpr uint64_t kPacketNs = 125000000 / 13 / 1000;  // 9.615 us of bus time per 512-byte packet
constexpr int kChunk = 64 * 1024;
constexpr int kChunks = 16;  // 1 MiB per board

struct BoardRun {
    uint64_t startNs = 0, endNs = 0;
    std::string error;
};

// Opens board `index` in a context of its own, enters MPSSE and sends 1 MiB of send-immediate
// commands, which the MPSSE takes faster than the bus brings them: the bus is the limit.
BoardRun streamToBoard(int index) {
    BoardRun run;
    run.startNs = tsim_time_ns();
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return {0, 0, "init"};
    libusb_device** list = nullptr;
    libusb_device_handle* handle = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count > index) libusb_open(list[index], &handle);
    if (count > 0) libusb_free_device_list(list, 1);
    if (handle == nullptr) {
        libusb_exit(context);
        return {0, 0, "open " + std::to_string(index)};
    }
    const std::vector<unsigned char> chunk(kChunk, 0x87);
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, 0) != 0 ||
        libusb_control_transfer(handle, kVendorOut, kSetBitMode, 0x02 << 8 | 0x0B, 1, nullptr, 0, kTimeoutMs) != 0)
        run.error = "claim or bit mode";
    for (int i = 0; i < kChunks && run.error.empty(); ++i) {
        int moved = 0;
        if (libusb_bulk_transfer(handle, kOutA, const_cast<unsigned char*>(chunk.data()), kChunk, &moved, kTimeoutMs) != 0 ||
            moved != kChunk)
            run.error = "transfer " + std::to_string(i);
    }
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
    run.endNs = tsim_time_ns();
    return run;
}

class UsbGang : public testing::Test {
protected:
    void setUpBoards(int boards) {
        tsim_reset();
        tsim_trace_enable(0);
        for (int i = 0; i < boards; ++i) tsim_add_tarn_board(("GB000" + std::to_string(i)).c_str());
    }
    void TearDown() override {
        tsim_trace_enable(1);
        tsim_reset();
    }
    std::vector<BoardRun> runGang(int boards) {
        setUpBoards(boards);
        tsim_expect_gang(boards);  // the threads open their own boards: wait for all of them
        std::vector<std::future<BoardRun>> futures;
        for (int i = 0; i < boards; ++i) futures.push_back(std::async(std::launch::async, streamToBoard, i));
        std::vector<BoardRun> runs;
        for (auto& f : futures) {
            if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
                ADD_FAILURE() << "a board's thread did not finish";
                std::abort();
            }
            runs.push_back(f.get());
        }
        return runs;
    }
};

TEST_F(UsbGang, BoardsThatEachFillTheBusAloneShareItAndTheGangRepeats) {
    setUpBoards(1);
    const BoardRun alone = streamToBoard(0);
    ASSERT_EQ(alone.error, "");
    const uint64_t packets = kChunks * (kChunk / 512);
    const uint64_t aloneNs = alone.endNs - alone.startNs;
    EXPECT_GE(aloneNs, packets * kPacketNs);  // alone the bus is the limit already
    // Opening and setting up, and a microframe's end and completion after each transfer.
    const uint64_t overheadNs = 4000000;
    EXPECT_LE(aloneNs, packets * kPacketNs + overheadNs);

    constexpr int kBoards = 3;
    std::vector<uint64_t> first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<BoardRun> gang = runGang(kBoards);
        std::vector<uint64_t> took;
        uint64_t slowest = 0;
        for (const BoardRun& run : gang) {
            EXPECT_EQ(run.error, "");
            took.push_back(run.endNs - run.startNs);
            slowest = std::max(slowest, run.endNs - run.startNs);
        }
        // Three boards need three times the bus time of one; no board is done before its share
        // and the others' overlap would let it.
        EXPECT_GE(slowest, kBoards * packets * kPacketNs);
        EXPECT_LE(slowest, kBoards * packets * kPacketNs + kBoards * overheadNs);
        for (uint64_t t : took) EXPECT_GT(t, aloneNs * 3 / 2) << "each board waited for the others' packets";
        tsim_stats stats{};
        tsim_get_stats(&stats);
        EXPECT_EQ(stats.bus_packets, kBoards * packets);
        EXPECT_EQ(stats.bus_busy_ns, kBoards * packets * (125000000 / 13) / 1000);
        EXPECT_EQ(stats.order_timeouts, 0u);
        if (round == 0)
            first = took;
        else
            EXPECT_EQ(took, first) << "the same gang gave other figures";
    }
}

}  // namespace
