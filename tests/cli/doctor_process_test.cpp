// tarnflash-cli doctor as the real program on the simulated boards: the boards that cannot be
// opened, a healthy board named for the flash checks, and the write test, which must leave the
// flash as it found it whatever happens during it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_fronts.h"
#include "exit_codes.h"

namespace {

constexpr std::size_t flashSize = 1 << 20;
constexpr std::uint32_t testAddress = 0x10000;
constexpr std::size_t unitSize = 4096;
constexpr std::uint32_t stuckAddress = 0x10010;
const char* const savedName = "tarnflash-saved-DOC00001A-0x010000.bin";

class Doctor : public testing::Test {
protected:
    // One board, DOC00001, its flash file random but for a byte of all ones at stuckAddress.
    // global: settings before the board's section.
    static Bytes configureBoard(const std::string& extra, const std::string& global = "") {
        Bytes flash = randomBytes(flashSize, 91);
        flash[stuckAddress] = 0xFF;
        writeFile("flash.bin", flash);
        std::ofstream("sim.conf") << global << "[board]\nserial = DOC00001\nflash_file = flash.bin\n" << extra;
        return flash;
    }
    // The flash file as the simulator left it: the first bytes are the ones given, and any bytes
    // past them that the simulator wrote back are erased.
    static bool flashHolds(const Bytes& original) {
        const Bytes now = readFile("flash.bin");
        if (now.size() < original.size() || !std::equal(original.begin(), original.end(), now.begin())) return false;
        return std::all_of(now.begin() + static_cast<long>(original.size()), now.end(),
                           [](unsigned char b) { return b == 0xFF; });
    }
    static std::string both(const ProcessResult& result) { return result.out + result.err; }
};

#ifdef TARNSIM_USB_DIR
// What the user reads for each board that cannot be opened; the board named or not, the doctor
// ends with exit code 3 and writes nothing.
TEST_F(Doctor, UnopenableBoardsAreToldWithWhatToDo) {
    const struct {
        const char* name;
        const char* key;
        const char* line;
    } refusals[] = {
        {"open refused", "usb_open_refused = 1\n",
         "An FTDI device that may be a Tarn board (USB bus 1, port 1) cannot be opened: permission denied "
         "(LIBUSB_ERROR_ACCESS); install the udev rule 60-tarnflash.rules"},
        {"interface busy", "usb_interface_busy = 1\n",
         "The board DOC00001A (USB bus 1, port 1) cannot be opened: busy: another program holds interface A "
         "(LIBUSB_ERROR_BUSY)"},
        {"detach refused", "usb_detach_refused = 1\n",
         "The board DOC00001A (USB bus 1, port 1) cannot be opened: the kernel's serial driver could not be "
         "detached from interface A (LIBUSB_ERROR_ACCESS); unbind it"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const Bytes flash = configureBoard(refusal.key);
        const ProcessResult result = runOnFront(libftdiFront, command({"doctor", "--all"}));
        EXPECT_EQ(result.exitCode, exitNoBoard) << both(result);
        EXPECT_NE(result.out.find(refusal.line), std::string::npos) << both(result);
        EXPECT_NE(result.out.find("✘"), std::string::npos) << result.out;
        EXPECT_TRUE(flashHolds(flash)) << "the flash changed";
    }
}
#endif

class DoctorOnFront : public Doctor, public testing::WithParamInterface<Front> {};

// Every check of the named board passes, its line names the serial and the chip, and the JSON
// document holds the same checks; the exit code is 0 exactly when no check failed (the system
// checks depend on the machine's USB).
TEST_P(DoctorOnFront, HealthyNamedBoardPassesEveryBoardCheck) {
    const Bytes flash = configureBoard("");
    const ProcessResult plain = runOnFront(GetParam(), command({"doctor", "--board", "0"}));
    EXPECT_NE(plain.out.find("✔ board 0 DOC00001A: W25Q128JV"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("✔ MPSSE engine: in step"), std::string::npos) << plain.out;

    const ProcessResult result = runOnFront(GetParam(), command({"doctor", "--board", "0", "--json"}));
    const nlohmann::json document = nlohmann::json::parse(result.out);
    std::vector<std::string> boardChecks;
    bool anyFailed = false;
    for (const nlohmann::json& check : document["checks"]) {
        anyFailed = anyFailed || check["outcome"] == "failed";
        if (!check.contains("board")) continue;
        EXPECT_EQ(check["board"], "DOC00001A");
        EXPECT_EQ(check["outcome"], "passed") << check.dump();
        boardChecks.push_back(check["check"]);
    }
    const std::vector<std::string> expected = {"open",       "mpsse",      "jedec_id",  "sfdp",
                                                "protection", "read_clock", "read_rate", "board"};
    EXPECT_EQ(boardChecks, expected);
    EXPECT_EQ(document["boards_checked"][0]["chip"], "W25Q128JV/FV/BV");
    EXPECT_EQ(result.exitCode, anyFailed ? document["exit_code"].get<int>() : exitSuccess) << result.out;
    EXPECT_EQ(document["exit_code"], result.exitCode);
    EXPECT_TRUE(flashHolds(flash));
}

INSTANTIATE_TEST_SUITE_P(Fronts, DoctorOnFront,
                         testing::Values(d2xxFront
#ifdef TARNSIM_USB_DIR
                                         ,
                                         libftdiFront
#endif
                                         ),
                         frontName);

// A board whose reads garble above 12 MHz reads right at 10 MHz: the doctor says which clock held
// and fails the check, since the wiring wants fixing although runs would succeed.
TEST_F(Doctor, ReadClockThatHadToStepDownFailsWithWhatToDo) {
    const Bytes flash = configureBoard("max_read_hz = 12000000\n");
    const ProcessResult result = runOnFront(d2xxFront, command({"doctor", "--board", "0"}));
    EXPECT_NE(result.out.find("✘ read clock: reads held at 10 MHz only (tried 30, 15, 10 MHz)"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("shorten the cable"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("✔ read: 1 MiB at 10 MHz"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, exitDevice) << both(result);
    EXPECT_TRUE(flashHolds(flash));
}

// The write test saves the erase unit first and leaves the flash as it was: after a clean run,
// after a verify that fails on a bit that no longer programs, after Ctrl-C (the board at a real
// board's speed, so that the stop comes while the unit is changed), and, when the board goes
// away during the pattern or while the unit is written back, once the printed command has written
// the saved copy back. The unplug counts are driver calls on the board: 240 falls in the middle of
// the pattern's calls (about 220 to 260) and 320 in the write-back's (about 280 to 360); a change
// in the calls a run makes before them moves those windows.
TEST_F(Doctor, WriteTestLeavesTheFlashAsItWas) {
    const char* const restored = "✔ restored: 0x010000-0x010FFF written back and verified";
    const struct {
        const char* name;
        const char* extra;
        int code;
        const char* told;
        bool interrupted;
    } cases[] = {
        {"clean", "", exitSuccess, restored, false},
        {"stuck bit", "stuck_bits = 0x10010 0x01\n", exitMismatch,
         "✘ write test: Verify: 1 bytes differ from what was written, the first at 0x010010", false},
        {"Ctrl-C", "", exitInterrupted, restored, true},
        {"gone during the pattern", "unplug_after = 240\n", exitDevice, "✘ write test: The board DOC00001A went away",
         false},
        {"gone while writing back", "unplug_after = 320\n", exitDevice, "✘ restored: the data of 0x010000-0x010FFF",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(savedName);
        const Bytes flash = configureBoard(c.extra, c.interrupted ? "pacing = 1\n" : "");
        ProcessRun run = command({"doctor", "--serial", "DOC00001", "--write-test", "0x10010"});
        if (c.interrupted) run.interruptWhen = "✔ saved:";
        const ProcessResult result = runOnFront(d2xxFront, run);
        EXPECT_EQ(result.interrupted, c.interrupted);
        EXPECT_EQ(result.exitCode, c.code) << both(result);
        EXPECT_NE(result.out.find(c.told), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(std::string("✔ saved: 0x010000-0x010FFF to ") + savedName), std::string::npos)
            << result.out;
        EXPECT_EQ(readFile(savedName), Bytes(flash.begin() + testAddress, flash.begin() + testAddress + unitSize));
        if (c.code != exitDevice) {
            EXPECT_TRUE(flashHolds(flash)) << "the flash changed";
            continue;
        }
        const std::string writeBack =
            std::string("tarnflash-cli program ") + savedName + " --offset 0x010000 --serial DOC00001A";
        EXPECT_NE(result.out.find("the saved copy is " + std::string(savedName)), std::string::npos) << result.out;
        ASSERT_NE(result.out.find(writeBack), std::string::npos) << result.out;
        std::ofstream("sim.conf") << "[board]\nserial = DOC00001\nflash_file = flash.bin\n";
        const ProcessResult back = runOnFront(
            d2xxFront, command({"program", savedName, "--offset", "0x010000", "--serial", "DOC00001A"}));
        EXPECT_EQ(back.exitCode, exitSuccess) << both(back);
        EXPECT_TRUE(flashHolds(flash)) << "the saved copy did not bring the flash back";
    }
}

// The write test needs one board named, and a chip whose erase unit is known for certain and that
// protects nothing; otherwise it writes and saves nothing.
TEST_F(Doctor, WriteTestRefusesWhatItCannotWriteSafely) {
    const struct {
        const char* name;
        const char* extra;
        std::vector<std::string> arguments;
        int code;
        const char* told;
    } cases[] = {
        {"no board named", "", {"doctor", "--write-test", "0x10000"}, exitUsage, "works on one board"},
        {"every board", "", {"doctor", "--all", "--write-test", "0x10000"}, exitUsage, "works on one board"},
        {"beyond the chip", "", {"doctor", "--board", "0", "--write-test", "16M"}, exitUsage,
         "0x1000000 is beyond the 16777216-byte flash"},
        {"protected", "status = 0x1C\n", {"doctor", "--board", "0", "--write-test", "0"}, exitFlashRefused,
         "✘ write test: not run: its protection bits are set"},
        {"a shared ID without SFDP", "chip = MX25L6405\n", {"doctor", "--board", "0", "--write-test", "0"},
         exitFlashRefused, "✘ write test: not run: several chips answer its ID"},
        {"a chip the table lacks", "chip = W25Q32JV\n", {"doctor", "--board", "0", "--write-test", "0"},
         exitFlashRefused, "✘ write test: not run: the chip is not one the tool knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes flash = configureBoard(c.extra);
        const ProcessResult result = runOnFront(d2xxFront, command(c.arguments));
        EXPECT_EQ(result.exitCode, c.code) << both(result);
        EXPECT_NE(both(result).find(c.told), std::string::npos) << both(result);
        EXPECT_EQ(both(result).find("saved:"), std::string::npos) << result.out;
        EXPECT_TRUE(flashHolds(flash));
    }
}

}  // namespace
