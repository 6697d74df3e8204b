// An independent client on the same simulated board: Debian's flashrom, over the same libftdi1
// and the simulator's libusb, reads the flash that the tool programmed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "usb_stack_fixture.h"

namespace {

// Runs a shell command; its output goes to `log`.
int run(const std::string& command, const std::string& log) {
    const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string environmentForFlashrom(const std::string& config) {
    std::string environment = "TARNSIM_CONFIG='" + config + "' LD_LIBRARY_PATH='" TARNSIM_USB_DIR "'";
    const std::string runtime = TARNFLASH_SANITIZER_RUNTIME;
    if (!runtime.empty()) environment += " LD_PRELOAD='" + runtime + "' ASAN_OPTIONS=detect_leaks=0";
    return environment;
}

}  // namespace

TEST_F(UsbStack, FlashromReadsTheImageTheToolWrote) {
    const std::string flashrom = TARNFLASH_FLASHROM;
    if (flashrom.empty() || flashrom.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "flashrom not installed";
    const std::string dir = workingDirectory();
    const std::string flashFile = dir + "/board-flash.bin";
    const int board = addTarnBoard("TA0042", flashFile.c_str());
    const Bytes image = randomBytes(192 * 1024 + 77, 3);
    programFirstBoard(image);
    ASSERT_FALSE(engine.log.empty());
    ASSERT_EQ(engine.log.back(), kCompleted);
    expectBoardGivenBack(board);
    tsim_reset();  // the board leaves the bus and its flash goes to its file

    const std::string config = dir + "/flashrom-board.conf";
    std::ofstream(config) << "[board]\nserial = TA0042\nflash_file = " << flashFile << "\n";
    const std::string readBack = dir + "/flashrom-read.bin";
    const std::string log = dir + "/flashrom.log";
    const int exit = run(environmentForFlashrom(config) + " '" + flashrom +
                             "' -p ft2232_spi:type=2232H,port=A -r '" + readBack + "'",
                         log);
    const Bytes logText = readFile(log);
    ASSERT_EQ(exit, 0) << std::string(logText.begin(), logText.end());

    const Bytes flash = readFile(readBack);
    ASSERT_EQ(flash.size(), 16u * 1024 * 1024);  // the whole W25Q128JV
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // Programming erased whole 64 KiB sectors; what the image did not fill stays erased.
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(image.size()), flash.begin() + 256 * 1024,
                            [](unsigned char byte) { return byte == 0xFF; }));
}
