// The configuration file and flash files kept across runs.
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sim_harness.h"

namespace tarnsim_test {
namespace {

// Checks that the boards, chip settings, faults, logging and flash contents described in a
// configuration text take effect in the simulator. Each test writes a sim.conf into a temporary
// folder of its own, loads it, and looks at the result through D2XX calls, tsim_ functions or the
// flash file on disk; one test runs a separate program instead and reads its output. The
// simulator's state is shared by the whole process, so the fixture resets it before and after each
// test.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        tsim_reset();
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/tarnsim-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        tsim_reset();
        // rmdir removes an empty folder and nothing else, so both files go first. Removing a file
        // that a test never made just fails, and the result is ignored. A test that creates a file
        // under another name must remove it too.
        std::remove((dir_ + "/flash.bin").c_str());
        std::remove((dir_ + "/sim.conf").c_str());
        rmdir(dir_.c_str());
    }
    std::string write_config(const std::string& text) {
        const std::string path = dir_ + "/sim.conf";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller loads it.
        std::ofstream(path) << text;
        return path;
    }
    std::string dir_;
};

// Builds the list first, because its count sizes the vector that the second call fills. The result
// has one node per interface, so a two-channel board appears twice.
std::vector<FT_DEVICE_LIST_INFO_NODE> device_list() {
    FT_DWORD n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    if (n > 0) {
        EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &n), FT_OK);
    }
    return nodes;
}

TEST_F(ConfigTest, BoardsComeFromTheFileAndBadLinesAreSkipped) {
    // An unknown key such as colour costs its own line and the board stays, but an unknown chip
    // name drops its whole board: three sections load as 2.
    const std::string path = write_config(
        "# two boards\n"
        "pacing = 0\n"
        "[board]\n"
        "serial = CFG01\n"
        "chip = N25Q128A\n"
        "cs_pin = 4\n"
        "colour = blue\n"
        "[board]\n"
        "bridge = FT232R\n"
        "product = Some UART\n"
        "serial = CFG02\n"
        "[board]\n"
        "chip = NOSUCHCHIP\n");
    EXPECT_EQ(tsim_load_config(path.c_str()), 2);
    const auto nodes = device_list();
    // CFG01 has the default two-channel bridge and gives nodes 0 and 1; the FT232R has one
    // interface, gets no letter after its serial, and is node 2.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_STREQ(nodes[0].SerialNumber, "CFG01A");
    EXPECT_STREQ(nodes[0].Description, "Tarn Artix 7 FPGA Module A");
    EXPECT_STREQ(nodes[2].SerialNumber, "CFG02");
    EXPECT_STREQ(nodes[2].Description, "Some UART");
    tsim_chip chip{};
    ASSERT_EQ(tsim_board_chip(0, &chip), 0);
    EXPECT_STREQ(chip.name, "N25Q128A");
    EXPECT_EQ(tsim_load_config((dir_ + "/missing.conf").c_str()), -1);
}

TEST_F(ConfigTest, ChipSelectPinIsABoardSetting) {
    write_config("[board]\nserial = CS4\ncs_pin = 4\n");
    ASSERT_EQ(tsim_load_config((dir_ + "/sim.conf").c_str()), 1);
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, 0x1B, FT_BITMODE_MPSSE), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(h, 100, 100), FT_OK);
    // ADBUS3 low selects nothing on this board; ADBUS4 low selects the flash.
    const struct {
        // The level of the two candidate select pins during the command: 0x10 keeps ADBUS4 high
        // and ADBUS3 low, 0x08 the reverse.
        uint8_t select;
        Bytes id;
    } cases[] = {{0x10, {0xFF, 0xFF, 0xFF}}, {0x08, {0xEF, 0x40, 0x18}}};
    for (const auto& c : cases) {
        Mpsse m(0x1A, 0x9B);
        // For the first case the pins go to 0x10 | 0x02 = 0x12 while 0x9F is sent, then to 0x1A,
        // which raises both selects and ends the command. Direction 0x9B also makes pin 7 an
        // output, held low here.
        m.gpio(c.select | 0x02, 0x9B).out({0x9F}).in(3).gpio(0x1A, 0x9B).flush();
        FT_DWORD n = 0;
        ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(m.bytes().data()), static_cast<FT_DWORD>(m.bytes().size()), &n),
                  FT_OK);
        // A read that times out still returns FT_OK. The buffer starts as zeros and neither
        // expected id is all zeros, so a short read fails the comparison below.
        Bytes id(3);
        ASSERT_EQ(FT_Read(h, id.data(), 3, &n), FT_OK);
        EXPECT_EQ(id, c.id);
    }
    FT_Close(h);
}

TEST_F(ConfigTest, StatusRegistersAndTheWriteProtectPinAreBoardSettings) {
    // Register values may be hexadecimal or decimal, as 0x9C and 8 show. 256 is one more than an
    // 8-bit register can hold.
    write_config(
        "[board]\nchip = MX25L6433F\nstatus = 0x9C\nstatus2 = 8\nwp = 0\n"
        "[board]\nstatus = 256\n"
        "[board]\nwp = low\n");
    ASSERT_EQ(tsim_load_config((dir_ + "/sim.conf").c_str()), 3);
    uint8_t s1 = 0, s2 = 0;
    ASSERT_EQ(tsim_get_flash_status(0, &s1, &s2), 0);
    EXPECT_EQ(s1, 0x9C);
    EXPECT_EQ(s2, 0x08);
    // Out-of-range values are skipped with their line; the board keeps the chip's own.
    ASSERT_EQ(tsim_get_flash_status(1, &s1, &s2), 0);
    EXPECT_EQ(s1, 0x00);

    // With SRWD set and WP# low, a status write is not carried out.
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, 0x8B, FT_BITMODE_MPSSE), FT_OK);
    Mpsse m(0x8A, 0x8B);
    // The write enable and the status write each get their own chip select, since a command is
    // carried out when select rises. The new value 0x00 would clear the register, so finding 0x9C
    // afterwards proves the refusal.
    m.cs(true).out({0x06}).cs(false).cs(true).out({0x01, 0x00}).cs(false).flush();
    FT_DWORD n = 0;
    ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(m.bytes().data()), static_cast<FT_DWORD>(m.bytes().size()), &n), FT_OK);
    FT_Close(h);
    ASSERT_EQ(tsim_get_flash_status(0, &s1, &s2), 0);
    EXPECT_EQ(s1, 0x9C);
}

// An absent flash and a board that goes away mid-run, for runs of whole programs.
TEST_F(ConfigTest, AnsweredIdAndUnplugAfterAreBoardSettings) {
    // The count for unplug_after includes FT_Open, so the six calls numbered below succeed and the
    // seventh fails. Another D2XX call added in between would move that point.
    write_config("[board]\nflash_id = 00 00 00\nunplug_after = 6\n[board]\nflash_id = 1G 00\n[board]\nunplug_after = 0\n");
    ASSERT_EQ(tsim_load_config((dir_ + "/sim.conf").c_str()), 3);  // bad values are skipped, not the board

    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);  // 1
    ASSERT_EQ(FT_SetBitMode(h, 0x8B, FT_BITMODE_MPSSE), FT_OK);  // 2
    ASSERT_EQ(FT_SetTimeouts(h, 100, 100), FT_OK);  // 3
    Mpsse m(0x8A, 0x8B);
    m.command({0x9F}, 3);
    FT_DWORD n = 0;
    ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(m.bytes().data()), static_cast<FT_DWORD>(m.bytes().size()), &n),
              FT_OK);  // 4
    // Filled with 0x55 so that the zeros compared below must have come from the board.
    Bytes id(3, 0x55);
    ASSERT_EQ(FT_Read(h, id.data(), 3, &n), FT_OK);  // 5
    EXPECT_EQ(id, (Bytes{0x00, 0x00, 0x00}));
    FT_DWORD queued = 0;
    EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);  // 6: the last call before it goes
    EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_IO_ERROR);
    FT_Close(h);
}

// A measure of a long run's memory turns the logs off: the call trace, the flash command log and
// the pin history then stay empty; by default each holds the run.
TEST_F(ConfigTest, TheLogsCanBeTurnedOffForALongRun) {
    // The pass with logs kept shows that this run does leave entries; without it, empty logs in
    // the second pass would prove nothing.
    for (const bool logs : {true, false}) {
        SCOPED_TRACE(logs ? "logs kept" : "logs = 0");
        tsim_reset();
        write_config(std::string(logs ? "" : "logs = 0\n") + "[board]\n");
        ASSERT_EQ(tsim_load_config((dir_ + "/sim.conf").c_str()), 1);
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_Open(0, &h), FT_OK);
        ASSERT_EQ(FT_SetBitMode(h, 0x8B, FT_BITMODE_MPSSE), FT_OK);
        Mpsse m(0x8A, 0x8B);
        m.command({0x9F}, 3);
        FT_DWORD n = 0;
        ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(m.bytes().data()), static_cast<FT_DWORD>(m.bytes().size()), &n),
                  FT_OK);
        Bytes id(3);
        ASSERT_EQ(FT_Read(h, id.data(), 3, &n), FT_OK);
        FT_Close(h);
        EXPECT_EQ(tsim_trace_size() > 0, logs);
        EXPECT_EQ(tsim_flash_ops_size(0) > 0, logs);
        EXPECT_EQ(tsim_gpio_history_size(0) > 0, logs);
    }
    // The second pass ends with the logs off, so they are switched on again for tests that run
    // later in this process.
    tsim_trace_enable(1);
    tsim_history_enable(1);
}

TEST_F(ConfigTest, FlashFileIsLoadedAndWrittenBackOnClose) {
    {
        std::ofstream(dir_ + "/flash.bin", std::ios::binary) << "\x12\x34";
    }
    // The bare file name is looked up in the folder of sim.conf, not in the folder the tests run
    // in.
    write_config("[board]\nserial = FILE01\nflash_file = flash.bin\n");
    ASSERT_EQ(tsim_load_config((dir_ + "/sim.conf").c_str()), 1);
    uint8_t head[3] = {};
    ASSERT_EQ(tsim_flash_read(0, 0, head, 3), 0);
    EXPECT_EQ(Bytes(head, head + 3), (Bytes{0x12, 0x34, 0xFF})) << "a short file is padded with erased bytes";

    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, 0x8B, FT_BITMODE_MPSSE), FT_OK);
    // Write enable, then program 0x00 at address 1; the chip still works on it when FT_Close comes.
    Mpsse m;
    m.gpio(0x0A, 0x8B).command({0x06}).cs(true).out({0x02, 0x00, 0x00, 0x01, 0x00}).cs(false);
    FT_DWORD n = 0;
    ASSERT_EQ(FT_Write(h, const_cast<uint8_t*>(m.bytes().data()), static_cast<FT_DWORD>(m.bytes().size()), &n),
              FT_OK);
    ASSERT_EQ(FT_Close(h), FT_OK);

    std::ifstream in(dir_ + "/flash.bin", std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole 16 MiB array is written back, not just the two bytes loaded: 0x12 is untouched,
    // 0x34 was programmed to 0x00, and the third byte is padding.
    ASSERT_EQ(contents.size(), 16u << 20);
    EXPECT_EQ(static_cast<uint8_t>(contents[0]), 0x12);
    EXPECT_EQ(static_cast<uint8_t>(contents[1]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(contents[2]), 0xFF);
}

TEST_F(ConfigTest, MissingFlashFileStartsErased) {
    write_config("[board]\nflash_file = " + dir_ + "/flash.bin\n");
    ASSERT_EQ(tsim_load_config((dir_ + "/sim.conf").c_str()), 1);
    uint8_t byte = 0;
    ASSERT_EQ(tsim_flash_read(0, 12345, &byte, 1), 0);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(tsim_unplug(0), 0);
    std::ifstream in(dir_ + "/flash.bin");
    EXPECT_FALSE(in.good()) << "nothing changed, so nothing is written";
}

// Out of process, the library reads TARNSIM_CONFIG once when it is loaded.
TEST_F(ConfigTest, LibraryReadsTheEnvironmentsFileAtLoad) {
    const std::string path = write_config("[board]\nserial = ENV01\n[board]\nbridge = FT232R\nserial = ENV02\n");
    // The assignment in front of the command sets the variable for the child process alone.
    const std::string command = "TARNSIM_CONFIG=" + path + " " + TARNSIM_DEMO + " --list";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    // The output is read to its end first, so the child cannot block on a full pipe. pclose then
    // waits for it, and 0 means that it also exited normally.
    ASSERT_EQ(pclose(out), 0);
    EXPECT_EQ(text,
              "0 ENV01A Tarn Artix 7 FPGA Module A\n"
              "1 ENV01B Tarn Artix 7 FPGA Module B\n"
              "2 ENV02 FT232R USB UART\n");
}

}  // namespace
}  // namespace tarnsim_test
