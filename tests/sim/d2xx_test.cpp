// The D2XX front: enumeration, opening, timeouts, unplugging, trace and statistics.
#include <chrono>
#include <cstring>
#include <string>

#include "sim_harness.h"

namespace tarnsim_test {
namespace {

// Calls the D2XX functions against simulated boards and checks the statuses, counts and texts that
// a program would get back. A test adds boards, opens an interface by index or by name, uses the
// handle, and then looks at the simulated clock, the trace or the counters. Boards, handles, clock
// and device list belong to the whole process, so the fixture resets them around each test. An
// index given to FT_Open counts interfaces, not boards.
class D2xxTest : public ::testing::Test {
protected:
    void SetUp() override { tsim_reset(); }
    void TearDown() override { tsim_reset(); }

    // Returns the new board's number, counted from 0 in order of adding. A null product leaves the
    // bridge's own text, such as "FT232R USB UART", and cs_pin -1 leaves the chip select at its
    // default.
    static int add(tsim_bridge bridge, const char* serial, const char* product = nullptr) {
        tsim_board_config c{};
        c.bridge = bridge;
        c.serial = serial;
        c.product = product;
        c.cs_pin = -1;
        return tsim_add_board(&c);
    }
};

TEST_F(D2xxTest, ListsEveryInterfaceOfSeveralBoards) {
    ASSERT_EQ(tsim_add_tarn_board("TARN01"), 0);
    ASSERT_EQ(add(TSIM_FT232R, "UART01"), 1);
    ASSERT_EQ(add(TSIM_FT4232H, "QUAD01"), 2);
    ASSERT_EQ(tsim_add_tarn_board("TARN02"), 3);

    FT_DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    // Two interfaces for each Tarn board, one for the FT232R and four for the FT4232H: 2 + 1 + 4 +
    // 2 = 9.
    ASSERT_EQ(n, 9u);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    ASSERT_EQ(FT_GetDeviceInfoList(nodes.data(), &n), FT_OK);

    struct Expected {
        const char* serial;
        const char* description;
        FT_ULONG type, id, flags;
    };
    // Rows follow the order of adding, then the channel. Bridges with several channels add a
    // letter to both serial and description; the FT232R adds none. The id holds the USB vendor
    // 0x0403 in its upper half and the product in its lower half.
    const Expected expected[] = {
        {"TARN01A", "Tarn Artix 7 FPGA Module A", FT_DEVICE_2232H, 0x04036010, FT_FLAGS_HISPEED},
        {"TARN01B", "Tarn Artix 7 FPGA Module B", FT_DEVICE_2232H, 0x04036010, FT_FLAGS_HISPEED},
        {"UART01", "FT232R USB UART", FT_DEVICE_232R, 0x04036001, 0},
        {"QUAD01A", "Quad RS232-HS A", FT_DEVICE_4232H, 0x04036011, FT_FLAGS_HISPEED},
        {"QUAD01B", "Quad RS232-HS B", FT_DEVICE_4232H, 0x04036011, FT_FLAGS_HISPEED},
        {"QUAD01C", "Quad RS232-HS C", FT_DEVICE_4232H, 0x04036011, FT_FLAGS_HISPEED},
        {"QUAD01D", "Quad RS232-HS D", FT_DEVICE_4232H, 0x04036011, FT_FLAGS_HISPEED},
        {"TARN02A", "Tarn Artix 7 FPGA Module A", FT_DEVICE_2232H, 0x04036010, FT_FLAGS_HISPEED},
        {"TARN02B", "Tarn Artix 7 FPGA Module B", FT_DEVICE_2232H, 0x04036010, FT_FLAGS_HISPEED},
    };
    std::vector<FT_DWORD> locations;
    for (FT_DWORD i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(nodes[i].SerialNumber, expected[i].serial);
        EXPECT_STREQ(nodes[i].Description, expected[i].description);
        EXPECT_EQ(nodes[i].Type, expected[i].type);
        EXPECT_EQ(nodes[i].ID, expected[i].id);
        EXPECT_EQ(nodes[i].Flags, expected[i].flags);
        EXPECT_EQ(nodes[i].ftHandle, nullptr);
        // Locations must differ between all interfaces, because FT_OpenEx can use one as its sole
        // key.
        for (FT_DWORD seen : locations) EXPECT_NE(seen, nodes[i].LocId);
        locations.push_back(nodes[i].LocId);
    }

    FT_HANDLE h = nullptr;
    // Seven interfaces come before TARN02 (2 + 1 + 4), so index 7 is its channel A.
    ASSERT_EQ(FT_Open(7, &h), FT_OK);
    FT_DWORD flags = 0, type = 0, id = 0, loc = 0;
    char serial[16], description[64];
    FT_HANDLE listed = nullptr;
    ASSERT_EQ(FT_GetDeviceInfoDetail(7, &flags, &type, &id, &loc, serial, description, &listed), FT_OK);
    // The list was built before FT_Open, yet the detail call reports the open flag and the handle,
    // so these two follow the present state and not the moment of listing.
    EXPECT_EQ(flags, static_cast<FT_DWORD>(FT_FLAGS_OPENED | FT_FLAGS_HISPEED));
    EXPECT_STREQ(serial, "TARN02A");
    EXPECT_EQ(listed, h);
    // Nine interfaces have indexes 0 to 8, so 9 is the first one past the end.
    EXPECT_EQ(FT_GetDeviceInfoDetail(9, &flags, &type, &id, &loc, serial, description, &listed),
              FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST_F(D2xxTest, OpensBySerialDescriptionAndLocation) {
    tsim_add_tarn_board("TARN01");
    tsim_add_tarn_board("TARN02");
    FT_HANDLE h = nullptr;
    // FT_OpenEx takes a pointer to non-const data, hence a writable array instead of a literal.
    char serial[] = "TARN02B";
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    char got_serial[16], got_description[64];
    FT_DEVICE type = 0;
    ASSERT_EQ(FT_GetDeviceInfo(h, &type, nullptr, got_serial, got_description, nullptr), FT_OK);
    EXPECT_STREQ(got_serial, "TARN02B");
    EXPECT_EQ(type, static_cast<FT_DEVICE>(FT_DEVICE_2232H));
    FT_HANDLE again = nullptr;
    // An interface has one handle at a time: a second open is refused while the first handle
    // lives.
    EXPECT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);

    char description[] = "Tarn Artix 7 FPGA Module A";  // the first board that matches
    ASSERT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
    // Null may be passed for each value that the caller does not want.
    ASSERT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, got_serial, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(got_serial, "TARN01A");
    FT_Close(h);

    FT_DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    FT_DWORD loc = 0;
    // TARN01 takes indexes 0 and 1, so index 3 is channel B of TARN02.
    ASSERT_EQ(FT_GetDeviceInfoDetail(3, nullptr, nullptr, nullptr, &loc, nullptr, nullptr, nullptr), FT_OK);
    // For this mode the location number itself travels in the pointer argument; the other two
    // modes pass a pointer to text. The step through uintptr_t widens the 32-bit number to pointer
    // size.
    ASSERT_EQ(FT_OpenEx(reinterpret_cast<void*>(static_cast<uintptr_t>(loc)), FT_OPEN_BY_LOCATION, &h), FT_OK);
    ASSERT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, got_serial, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(got_serial, "TARN02B");
    FT_Close(h);

    char missing[] = "NOPE";
    EXPECT_EQ(FT_OpenEx(missing, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(4, &h), FT_DEVICE_NOT_FOUND);
}

TEST_F(D2xxTest, MpsseOnlyOnInterfacesThatHaveIt) {
    add(TSIM_FT232R, "UART01");
    add(TSIM_FT4232H, "QUAD01");
    FT_DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    // Index 0 is the FT232R and 1 to 4 are channels A to D of the FT4232H, of which A and B have
    // an MPSSE.
    const struct {
        int index;
        FT_STATUS mpsse;
    } cases[] = {{0, FT_INVALID_PARAMETER}, {1, FT_OK}, {2, FT_OK}, {3, FT_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_Open(c.index, &h), FT_OK);
        EXPECT_EQ(FT_SetBitMode(h, 0x0B, FT_BITMODE_MPSSE), c.mpsse) << c.index;
        // Going back to reset mode is accepted on interfaces without an MPSSE as well.
        EXPECT_EQ(FT_SetBitMode(h, 0x00, FT_BITMODE_RESET), FT_OK);
        FT_Close(h);
    }
}

TEST_F(D2xxTest, BoardSettingsAreChecked) {
    tsim_board_config zeroed{};
    EXPECT_EQ(tsim_add_board(&zeroed), 0) << "a zeroed config is a default Tarn board";
    tsim_board_config c{};
    c.cs_pin = 7;  // PROG_B
    EXPECT_EQ(tsim_add_board(&c), -1);
    c.cs_pin = 2;  // data in
    EXPECT_EQ(tsim_add_board(&c), -1);
    // Back to the value that the zeroed config was accepted with, so the next refusal can come
    // from the chip name alone.
    c.cs_pin = 0;
    c.chip = "NOSUCH";
    EXPECT_EQ(tsim_add_board(&c), -1);
    c.chip = nullptr;
    // Fifteen characters plus the channel letter fill all 16 bytes of the SerialNumber field and
    // leave no room for the ending null.
    c.serial = "FIFTEENCHARSXXX";
    EXPECT_EQ(tsim_add_board(&c), -1);
    EXPECT_EQ(tsim_board_count(), 1);
}

TEST_F(D2xxTest, ArgumentsAreChecked) {
    tsim_add_tarn_board("TARN01");
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(h, 0), FT_INVALID_PARAMETER);
    // D2XX transfer sizes are multiples of 64 bytes, which 100 is not.
    EXPECT_EQ(FT_SetUSBParameters(h, 100, 65535), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetBaudRate(h, 100), FT_INVALID_BAUD_RATE);
    // Flow control codes are used singly: 0x0300 would be RTS/CTS (0x0100) and DTR/DSR (0x0200)
    // together.
    EXPECT_EQ(FT_SetFlowControl(h, 0x0300, 0, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetDataCharacteristics(h, 9, 0, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetBitMode(h, 0, 0x20), FT_INVALID_PARAMETER);
    // This address was never handed out by FT_Open. The handle is checked before the null buffer,
    // so the status names the handle.
    EXPECT_EQ(FT_Write(reinterpret_cast<FT_HANDLE>(&h), nullptr, 0, nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_CyclePort(h), FT_NOT_SUPPORTED);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// D2XX: a read that times out returns FT_OK with what came; no limit waits at most the cap.
TEST_F(D2xxTest, ReadTimeoutsPassSimulatedTimeWithoutSleeping) {
    tsim_add_tarn_board("TARN01");
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, 0x0B, FT_BITMODE_MPSSE), FT_OK);
    // 0x81 reads the low pins and queues one byte; 0x87 sends the answer on at once.
    uint8_t cmd[] = {0x81, 0x87};
    FT_DWORD done = 0;
    ASSERT_EQ(FT_Write(h, cmd, 2, &done), FT_OK);

    ASSERT_EQ(FT_SetTimeouts(h, 250, 0), FT_OK);
    uint8_t buf[4];
    uint64_t start = tsim_time_ns();
    const auto wall = std::chrono::steady_clock::now();
    ASSERT_EQ(FT_Read(h, buf, 2, &done), FT_OK);
    // Two bytes were asked for and one was queued, so the read waits out its full 250 ms and then
    // returns the one.
    EXPECT_EQ(done, 1u);
    EXPECT_NEAR(static_cast<double>(tsim_time_ns() - start), 250e6, 1e5);
    EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(1));

    // A timeout of 0 means no limit. The simulator ends such a wait after 60 s of its own time, so
    // a read that asks for too much returns instead of hanging.
    ASSERT_EQ(FT_SetTimeouts(h, 0, 0), FT_OK);
    start = tsim_time_ns();
    ASSERT_EQ(FT_Read(h, buf, 1, &done), FT_OK);
    EXPECT_EQ(done, 0u);
    EXPECT_NEAR(static_cast<double>(tsim_time_ns() - start), 60e9, 1e5);
    FT_Close(h);
}

TEST_F(D2xxTest, UnpluggedBoardFailsItsHandleAndLeavesTheList) {
    const int board = tsim_add_tarn_board("TARN01");
    tsim_add_tarn_board("TARN02");
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(tsim_unplug(board), 0);
    // The board count drops at once, but the device list stays as it was until
    // FT_CreateDeviceInfoList runs again.
    EXPECT_EQ(tsim_board_count(), 1);
    FT_DWORD n = 0;
    uint8_t byte = 0x87;
    EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_IO_ERROR);
    // Closing still succeeds on a handle whose board is gone, so a caller can clean up as usual.
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND) << "the old list still names the board";
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 2u);
    // In the new list the indexes have moved up: 0 is now TARN02A.
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    char serial[16];
    ASSERT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(serial, "TARN02A");
    FT_Close(h);
}

TEST_F(D2xxTest, TraceRecordsCallsWithTheirBytesAndStatsCountThem) {
    tsim_add_tarn_board("TARN01");
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, 0x0B, FT_BITMODE_MPSSE), FT_OK);
    // Cleared after the setup calls, so the write and the read below are entries 0 and 1. The
    // counters keep running, which is why they are compared as differences.
    tsim_trace_clear();
    tsim_stats before{};
    tsim_get_stats(&before);
    uint8_t cmd[] = {0x81, 0x87};
    FT_DWORD n = 0;
    ASSERT_EQ(FT_Write(h, cmd, 2, &n), FT_OK);
    uint8_t pins = 0;
    ASSERT_EQ(FT_Read(h, &pins, 1, &n), FT_OK);

    ASSERT_EQ(tsim_trace_size(), 2u);
    tsim_call call{};
    ASSERT_EQ(tsim_trace_get(0, &call), 0);
    EXPECT_STREQ(call.function, "FT_Write");
    EXPECT_EQ(call.board, 0);
    EXPECT_EQ(call.channel, 0);
    EXPECT_EQ(call.status, FT_OK);
    // args[0] holds the length asked for, while count and data_len tell what was moved.
    EXPECT_EQ(call.args[0], 2u);
    ASSERT_EQ(call.data_len, 2u);
    EXPECT_EQ(call.data[0], 0x81);
    ASSERT_EQ(tsim_trace_get(1, &call), 0);
    EXPECT_STREQ(call.function, "FT_Read");
    EXPECT_EQ(call.count, 1u);
    ASSERT_EQ(call.data_len, 1u);
    EXPECT_EQ(call.data[0], pins);
    EXPECT_GT(call.time_ns, 0u);

    tsim_stats after{};
    tsim_get_stats(&after);
    EXPECT_EQ(after.d2xx_calls - before.d2xx_calls, 2u);
    EXPECT_EQ(after.usb_bytes_out - before.usb_bytes_out, 2u);
    EXPECT_EQ(after.usb_bytes_in - before.usb_bytes_in, 1u);
    EXPECT_EQ(after.usb_transfers - before.usb_transfers, 2u);

    tsim_trace_enable(0);
    // A call made with the trace off leaves no entry, and the two recorded earlier are kept.
    ASSERT_EQ(FT_GetQueueStatus(h, &n), FT_OK);
    EXPECT_EQ(tsim_trace_size(), 2u);
    tsim_trace_enable(1);
    FT_Close(h);
}

TEST_F(D2xxTest, ResetDropsBoardsAndHandles) {
    tsim_add_tarn_board("TARN01");
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    tsim_reset();
    EXPECT_EQ(tsim_board_count(), 0);
    EXPECT_EQ(tsim_time_ns(), 0u);
    FT_DWORD n = 0;
    // The handle outlived its board and the reset; it is reported as unknown, not as an I/O error
    // like that of an unplugged board.
    EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_INVALID_HANDLE);
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(D2xxTest, PacingSlowsSimulatedTimeToWallTime) {
    tsim_add_tarn_board("TARN01");
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(h, 40, 0), FT_OK);
    // A pacing of 1.0 makes simulated time last as long as wall time, and 0 lets it run freely
    // again. The bound of 35 ms leaves 5 ms of slack below the 40 ms waited.
    tsim_set_pacing(1.0);
    const auto wall = std::chrono::steady_clock::now();
    uint8_t byte = 0;
    FT_DWORD n = 0;
    ASSERT_EQ(FT_Read(h, &byte, 1, &n), FT_OK);  // 40 ms of simulated waiting
    tsim_set_pacing(0);
    EXPECT_GE(std::chrono::steady_clock::now() - wall, std::chrono::milliseconds(35));
    FT_Close(h);
}

}  // namespace
}  // namespace tarnsim_test
