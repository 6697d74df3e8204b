// tarnflash-cli as a separate process on both simulator fronts (the simulator's D2XX library, and
// our D2XX library over libftdi with the simulator's libusb): what a script and a person at a
// terminal see, the JSON document, and Ctrl-C during programming.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_fronts.h"
#include "exit_codes.h"

namespace {

class ProgramProcess : public testing::TestWithParam<Front> {
protected:
    // One board whose flash lives in flash.bin; pacing 1 lets a person's Ctrl-C land mid-run.
    void configureBoard(bool paced) {
        std::ofstream config("sim.conf");
        if (paced) config << "pacing = 1\n";
        config << "[board]\nserial = CLI00001\nflash_file = flash.bin\n";
    }
    ProcessResult run(ProcessRun process) { return runOnFront(GetParam(), std::move(process)); }
};

TEST_P(ProgramProcess, ThroughAPipeEachEventIsOnePlainLine) {
    const Bytes image = randomBytes(100000, 41);
    writeFile("image.bin", image);
    configureBoard(false);
    const ProcessResult result = run(command({"program", "--window-sequence", "image.bin"}));
    ASSERT_EQ(result.exitCode, exitSuccess) << result.out << result.err;
    EXPECT_NE(result.out.find("Programming completed...\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << "a pipe got a redrawn progress bar";
    EXPECT_EQ(result.out.find("\x1b"), std::string::npos);
    const Bytes flash = readFile("flash.bin");
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(readFile("Out.bin"), image);
}

TEST_P(ProgramProcess, OnATerminalEachPhaseHasABarRedrawnInPlace) {
    writeFile("image.bin", randomBytes(100000, 42));
    configureBoard(false);
    ProcessRun process = command({"program", "--window-sequence", "image.bin"});
    process.onTerminal = true;
    const ProcessResult result = run(process);
    ASSERT_EQ(result.exitCode, exitSuccess) << result.out << result.err;
    EXPECT_NE(result.out.find('\r'), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("100%"), std::string::npos) << result.out;
}

TEST_P(ProgramProcess, JsonIsTheOnlyThingOnStandardOutput) {
    const Bytes image = randomBytes(70000, 43);
    writeFile("image.bin", image);
    configureBoard(false);
    const ProcessResult result = run(command({"program", "--window-sequence", "--json", "image.bin"}));
    ASSERT_EQ(result.exitCode, exitSuccess) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);  // throws on anything else
    EXPECT_EQ(document["command"], "program");
    EXPECT_EQ(document["result"], "completed");
    EXPECT_EQ(document["exit_code"], 0);
    EXPECT_EQ(document["image"]["bytes"], image.size());
}

// The image covers four 64 KiB sectors of a flash filled with a pattern; Ctrl-C once (and twice)
// while it programs: exit 130, nothing beyond the image changed, and the board is usable again.
TEST_P(ProgramProcess, CtrlCDuringProgrammingStopsAndTouchesNothingOutsideTheImage) {
    const Bytes image = randomBytes(4 * 65536, 44);
    writeFile("image.bin", image);
    const Bytes pattern(1 << 20, 0x5A);
    for (const int interrupts : {1, 2}) {
        SCOPED_TRACE(interrupts);
        writeFile("flash.bin", pattern);
        configureBoard(true);
        ProcessRun process = command({"program", "--window-sequence", "image.bin"});
        process.interruptWhen = "Programming flash...";
        process.interrupts = interrupts;
        const ProcessResult result = run(process);
        ASSERT_TRUE(result.interrupted) << result.out << result.err;
        EXPECT_EQ(result.exitCode, exitInterrupted) << result.out << result.err;
        const Bytes flash = readFile("flash.bin");
        ASSERT_GE(flash.size(), pattern.size());
        EXPECT_TRUE(std::equal(pattern.begin() + image.size(), pattern.end(), flash.begin() + image.size()))
            << "a byte beyond the image changed";
    }
    // The board was released and closed: the next run finds it and completes.
    configureBoard(false);
    const ProcessResult again = run(command({"program", "--window-sequence", "image.bin"}));
    EXPECT_EQ(again.exitCode, exitSuccess) << again.out << again.err;
}

INSTANTIATE_TEST_SUITE_P(Fronts, ProgramProcess, testing::Values(d2xxFront, libftdiFront), frontName);

}  // namespace
