// Boards that are there but cannot be opened, run as the real program on our D2XX library over
// the simulated USB: the user may not open the device, another program holds its interface, or
// the kernel's driver cannot be detached. Each is told in one line with the reason and what to
// do, ends with exit code 3 and leaves the flash as it was; in a gang it fails alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli_fronts.h"
#include "exit_codes.h"

#ifdef TARNSIM_USB_DIR
namespace {

constexpr std::size_t flashSize = 1 << 20;

struct Refusal {
    const char* name;
    const char* key;          // the simulator's setting
    const char* listCommand;  // the listing that meets it: a busy interface is met only when opened
    const char* line;         // what the user reads
    const char* gangRow;      // the start of its row in a gang's summary table: position and serial
};

const Refusal refusals[] = {
    {"open refused", "usb_open_refused = 1\n", "list",
     "An FTDI device that may be a Tarn board (USB bus 1, port 1) cannot be opened: permission denied "
     "(LIBUSB_ERROR_ACCESS); install the udev rule 60-tarnflash.rules",
     "-      USB bus 1, port 1  cannot be opened  -"},
    {"interface busy", "usb_interface_busy = 1\n", "--probe",
     "The board ACC00001A (USB bus 1, port 1) cannot be opened: busy: another program holds interface A "
     "(LIBUSB_ERROR_BUSY)",
     "0      ACC00001A  no board"},
    {"detach refused", "usb_detach_refused = 1\n", "--probe",
     "The board ACC00001A (USB bus 1, port 1) cannot be opened: the kernel's serial driver could not be "
     "detached from interface A (LIBUSB_ERROR_ACCESS); unbind it",
     "0      ACC00001A  no board"},
};

class Unreachable : public testing::Test {
protected:
    // Boards ACC00001, ACC00002... with flash files flash<i>.bin of zeros; extra[i] into board i's section.
    void configureBoards(const std::vector<std::string>& extra) {
        std::ofstream config("sim.conf");
        for (std::size_t i = 0; i < extra.size(); ++i) {
            writeFile(flashPath(i), Bytes(flashSize, 0x00));
            config << "[board]\nserial = ACC0000" << i + 1 << "\nflash_file = " << flashPath(i) << "\n" << extra[i];
        }
    }
    static std::string flashPath(std::size_t board) { return "flash" + std::to_string(board) + ".bin"; }
    static Bytes flash(std::size_t board) { return readFile(flashPath(board)); }
    static ProcessResult run(std::vector<std::string> arguments) {
        return runOnFront(libftdiFront, command(std::move(arguments)));
    }
    static std::string both(const ProcessResult& result) { return result.out + result.err; }
    static bool holds(const Bytes& flash, const Bytes& image) {
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }
};

// The other board is listed as ever; the listing is incomplete all the same.
TEST_F(Unreachable, ListingTellsWhyAndWhatToDo) {
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        configureBoards({refusal.key, ""});
        std::vector<std::string> arguments = {"list"};
        if (std::string(refusal.listCommand) == "--probe") arguments.push_back("--probe");
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exitCode, exitNoBoard) << both(result);
        EXPECT_NE(both(result).find(refusal.line), std::string::npos) << both(result);
        EXPECT_EQ(both(result).find("no Tarn board found"), std::string::npos) << both(result);
        EXPECT_NE(result.out.find("Tarn Artix 7 FPGA Module A   ACC00002A"), std::string::npos) << result.out;
        EXPECT_EQ(flash(0), Bytes(flashSize, 0x00));
    }
}

TEST_F(Unreachable, ProgrammingTellsWhyAndWritesNothing) {
    writeFile("image.bin", randomBytes(65536, 71));
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        configureBoards({refusal.key});
        const ProcessResult result = run({"program", "image.bin"});
        EXPECT_EQ(result.exitCode, exitNoBoard) << both(result);
        EXPECT_NE(both(result).find(refusal.line), std::string::npos) << both(result);
        EXPECT_EQ(both(result).find("Unable to open the board"), std::string::npos) << both(result);
        EXPECT_EQ(flash(0), Bytes(flashSize, 0x00)) << "the flash changed";
    }
}

// The other commands over the fast engine meet the board the same way: the same line, exit code
// 3, the flash as it was and nothing in the file a read would write.
TEST_F(Unreachable, EveryOtherCommandTellsWhyAndWritesNothing) {
    writeFile("image.bin", randomBytes(65536, 73));
    const std::vector<std::vector<std::string>> commands = {
        {"verify", "image.bin"}, {"read", "out.bin"}, {"erase", "--offset", "0", "--length", "64K"}, {"info"}};
    for (const Refusal& refusal : refusals)
        for (const std::vector<std::string>& arguments : commands) {
            SCOPED_TRACE(std::string(refusal.name) + ", " + arguments.front());
            std::remove("out.bin");
            configureBoards({refusal.key});
            const ProcessResult result = run(arguments);
            EXPECT_EQ(result.exitCode, exitNoBoard) << both(result);
            EXPECT_NE(both(result).find(refusal.line), std::string::npos) << both(result);
            EXPECT_EQ(flash(0), Bytes(flashSize, 0x00)) << "the flash changed";
            EXPECT_TRUE(readFile("out.bin").empty()) << "the read wrote bytes";
        }
}

// A board that cannot be opened fails alone: the others are programmed, and its exit code 3 takes
// its place in the gang's order (after a refused flash's 5).
TEST_F(Unreachable, InAGangTheOthersAreProgrammed) {
    const Bytes image = randomBytes(2 * 65536, 72);
    writeFile("image.bin", image);
    for (const Refusal& refusal : refusals) {
        const struct {
            const char* second;  // board 1's section: good, or its flash protected
            const char* programmed;
            int code;
        } gangs[] = {
            {"", "2 of 3 boards programmed; exit code 3", exitNoBoard},
            {"status = 0x1C\n", "1 of 3 boards programmed; exit code 5", exitFlashRefused},
        };
        for (const auto& gang : gangs) {
            SCOPED_TRACE(std::string(refusal.name) + ", exit " + std::to_string(gang.code));
            configureBoards({refusal.key, gang.second, ""});
            const ProcessResult result = run({"program", "image.bin", "--all"});
            EXPECT_EQ(result.exitCode, gang.code) << both(result);
            EXPECT_NE(both(result).find(refusal.line), std::string::npos) << both(result);
            EXPECT_NE(result.out.find(gang.programmed), std::string::npos) << result.out;
            EXPECT_NE(result.out.find(std::string("\n") + refusal.gangRow), std::string::npos) << result.out;
            EXPECT_EQ(flash(0), Bytes(flashSize, 0x00)) << "the refused board's flash changed";
            const bool secondGood = std::string(gang.second).empty();
            EXPECT_EQ(holds(flash(1), image), secondGood) << "board 1";
            EXPECT_TRUE(holds(flash(2), image)) << "the good board was not programmed";
        }
    }
}

}  // namespace
#endif
