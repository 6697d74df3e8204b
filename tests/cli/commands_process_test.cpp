// The commands over the fast engine, run as the real program on both simulator fronts: each
// command's main path, and each exit code from a real cause.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_fronts.h"
#include "exit_codes.h"

namespace {

// One Intel HEX record with its checksum.
std::string hexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
    Bytes bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                static_cast<std::uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    char hex[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

struct Part {
    std::uint32_t address;
    Bytes bytes;
};

// The parts as an Intel HEX file: 16-byte data records, an extended linear address record where
// the upper 16 bits of the address change.
std::string intelHex(const std::vector<Part>& parts) {
    std::string text;
    std::uint32_t upper = 0;
    for (const Part& part : parts)
        for (std::size_t i = 0; i < part.bytes.size(); i += 16) {
            const auto address = static_cast<std::uint32_t>(part.address + i);
            if (address >> 16 != upper) {
                upper = address >> 16;
                text += hexRecord(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
            }
            const auto end = part.bytes.begin() + static_cast<long>(std::min(i + 16, part.bytes.size()));
            text += hexRecord(0x00, static_cast<std::uint16_t>(address), Bytes(part.bytes.begin() + static_cast<long>(i), end));
        }
    return text + ":00000001FF\r\n";
}

std::vector<std::string> phaseNames(const nlohmann::json& document) {
    std::vector<std::string> names;
    for (const nlohmann::json& phase : document["phases"]) names.push_back(phase["name"]);
    return names;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class Commands : public testing::TestWithParam<Front> {
protected:
    // One board; extra lines go into its section.
    void configureBoard(const std::string& extra = "", bool paced = false) {
        std::ofstream config("sim.conf");
        if (paced) config << "pacing = 1\n";
        config << "[board]\nserial = CMD00001\nflash_file = flash.bin\n" << extra;
    }
    ProcessResult run(std::vector<std::string> arguments, const std::string& interruptWhen = "") {
        ProcessRun process = command(std::move(arguments));
        process.interruptWhen = interruptWhen;
        return runOnFront(GetParam(), std::move(process));
    }
    nlohmann::json json(std::vector<std::string> arguments, int expectedCode) {
        arguments.push_back("--json");
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exitCode, expectedCode) << result.out << result.err;
        return nlohmann::json::parse(result.out);  // throws when anything else is on standard output
    }
    Bytes flash() { return readFile("flash.bin"); }
};

TEST_P(Commands, EachCommandDoesItsJob) {
    configureBoard();
    writeFile("flash.bin", Bytes(1 << 20, 0x00));
    const Bytes image = randomBytes(200000, 51);
    writeFile("image.bin", image);

    nlohmann::json listed = json({"list", "--probe"}, exitSuccess);
    ASSERT_EQ(listed["boards"].size(), 1u);
    EXPECT_EQ(listed["boards"][0]["serial"], "CMD00001A");
    EXPECT_EQ(listed["boards"][0]["identity"]["chip"], "W25Q128JV/FV/BV");

    nlohmann::json info = json({"info", "--serial", "CMD00001"}, exitSuccess);
    EXPECT_EQ(info["identity"]["size"], 16u << 20);
    // Where each figure came from: the chip's SFDP for geometry and times, the table for the rest.
    EXPECT_EQ(info["identity"]["sfdp"], "SFDP 1.5 (JESD216A)");
    EXPECT_EQ(info["identity"]["sources"]["page_size"]["source"], "sfdp");
    EXPECT_EQ(info["identity"]["sources"]["erase_0xD8_max"]["value"], "at most 2240 ms");
    EXPECT_EQ(info["identity"]["sources"]["protection"]["source"], "table");
    EXPECT_EQ(info["identity"]["sources"]["clock"]["from"], "the chip table");

    nlohmann::json programmed = json({"program", "image.bin", "--offset", "0x20000"}, exitSuccess);
    EXPECT_EQ(programmed["verified"], true);
    Bytes now = flash();
    ASSERT_GE(now.size(), 0x20000 + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), now.begin() + 0x20000));
    EXPECT_EQ(now[0x1FFFF], 0x00) << "a byte before the image changed";
    EXPECT_EQ(now[0x20000 + image.size()], 0x00) << "a byte after the image changed";

    // The same image again costs one read: nothing erased or programmed.
    nlohmann::json again = json({"program", "image.bin", "--offset", "0x20000"}, exitSuccess);
    EXPECT_EQ(again["bytes"]["erased"], 0);
    EXPECT_EQ(again["bytes"]["programmed"], 0);

    EXPECT_EQ(run({"verify", "image.bin", "--offset", "0x20000", "--board", "0"}).exitCode, exitSuccess);
    EXPECT_EQ(run({"read", "part.bin", "--offset", "0x20000", "--length", std::to_string(image.size())}).exitCode,
              exitSuccess);
    EXPECT_EQ(readFile("part.bin"), image);

    EXPECT_EQ(run({"erase", "--offset", "0x21000", "--length", "4K"}).exitCode, exitSuccess);
    now = flash();
    EXPECT_EQ(now[0x21000], 0xFF);
    EXPECT_EQ(now[0x21FFF], 0xFF);
    EXPECT_EQ(now[0x20FFF], image[0xFFF]) << "erase took a byte before its range";
    EXPECT_EQ(now[0x22000], image[0x2000]) << "erase took a byte after its range";
    EXPECT_EQ(run({"verify", "image.bin", "--offset", "0x20000"}).exitCode, exitMismatch);
}

// A golden design and an update with other data between them (a whole 64 KiB block, and parts of
// the blocks they share with it): one run that identifies the flash once, keeps the gap, verifies
// both, and reads back the whole range; verify is one run as well.
TEST_P(Commands, AGappedIntelHexImageIsWrittenAndVerifiedInOneRun) {
    configureBoard();
    const Bytes before = randomBytes(1 << 20, 54);
    writeFile("flash.bin", before);
    const std::vector<Part> parts = {{0x10800, randomBytes(0x9000, 55)}, {0x30400, randomBytes(0x2000, 56)}};
    std::ofstream("gapped.mcs") << intelHex(parts);
    const std::size_t first = parts.front().address, end = parts.back().address + parts.back().bytes.size();

    const ProcessResult programmed = run({"program", "gapped.mcs", "--readback", "programmed.bin"});
    ASSERT_EQ(programmed.exitCode, exitSuccess) << programmed.out << programmed.err;
    EXPECT_EQ(occurrences(programmed.out, "Flash W25Q128JV"), 1u) << programmed.out;
    Bytes expected = before;
    for (const Part& p : parts) std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + p.address);
    const Bytes now = flash();
    ASSERT_GE(now.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), now.begin())) << "a byte outside the segments changed";
    EXPECT_EQ(readFile("programmed.bin"), Bytes(expected.begin() + static_cast<long>(first), expected.begin() + static_cast<long>(end)));

    const nlohmann::json verified = json({"verify", "gapped.mcs", "--readback", "verified.bin"}, exitSuccess);
    EXPECT_EQ(phaseNames(verified), (std::vector<std::string>{"verify", "read"}));
    EXPECT_EQ(verified["bytes"]["verified"], parts[0].bytes.size() + parts[1].bytes.size());
    EXPECT_EQ(readFile("verified.bin"), readFile("programmed.bin"));

    // Once more, the flash holding it: nothing to write, one phase of each kind.
    const nlohmann::json again = json({"program", "gapped.mcs"}, exitSuccess);
    EXPECT_EQ(phaseNames(again), (std::vector<std::string>{"read", "erase", "program", "verify"}));
    EXPECT_EQ(again["bytes"]["programmed"], 0);
}

// Each exit code from the cause a user meets; where the engine ended the run, the document says
// why in the engine's line.
TEST_P(Commands, ExitCodesComeFromRealCauses) {
    writeFile("image.bin", randomBytes(3 * 65536, 52));
    writeFile("huge.bin", Bytes((16 << 20) + 1, 0x11));
    writeFile("bad.bit", Bytes{0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0});
    std::ofstream("bad.mcs") << ":020000040000FA\n:10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n";
    const struct {
        const char* cause;
        std::string board;
        std::vector<std::string> arguments;
        int code;
        std::string reason;  // a part of the document's reason; empty: none
    } cases[] = {
        {"a mismatching image", "", {"verify", "image.bin"}, exitMismatch, "bytes differ from the image"},
        {"the wrong serial", "", {"program", "image.bin", "--serial", "NOSUCH"}, exitNoBoard, ""},
        {"a board that vanished", "unplug_after = 400\n", {"program", "image.bin", "--full"}, exitDevice,
         "The board CMD00001A went away"},
        {"an absent flash", "flash_id = 00 00 00\n", {"program", "image.bin"}, exitFlashRefused,
         "No flash answers on the board"},
        {"a protected flash", "status = 0x1C\n", {"program", "image.bin"}, exitFlashRefused, "The flash protects"},
        {"a flash that reads wrong at every clock", "max_read_hz = 3000000\n", {"program", "image.bin"}, exitDevice,
         "the flash cannot be read reliably"},
        {"a missing file", "", {"program", "missing.bin"}, exitImageRefused, ""},
        {"a malformed .bit", "", {"program", "bad.bit"}, exitImageRefused, ""},
        {"an .mcs with a bad checksum", "", {"program", "bad.mcs"}, exitImageRefused, ""},
        {"an image too large", "", {"program", "huge.bin"}, exitImageRefused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        configureBoard(c.board);
        writeFile("flash.bin", Bytes(1 << 20, 0x00));
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        const nlohmann::json document = nlohmann::json::parse(result.out);
        if (c.reason.empty())
            EXPECT_FALSE(document.contains("reason")) << document.dump(2);
        else
            EXPECT_NE(document.value("reason", "").find(c.reason), std::string::npos) << document.dump(2);
        if (c.code != exitMismatch && c.code != exitDevice) {
            EXPECT_EQ(flash(), Bytes(1 << 20, 0x00)) << "a refusal changed the flash";
        }
    }
    // The flash is written, but the read-back asked for cannot be: no success.
    configureBoard();
    const ProcessResult full = run({"program", "image.bin", "--readback", "/dev/full"});
    EXPECT_EQ(full.exitCode, exitImageRefused) << full.out << full.err;
    EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;

    std::ofstream("sim.conf") << "";
    EXPECT_EQ(run({"list"}).exitCode, exitNoBoard) << "no board at all";
}

// protect and unprotect, and program beside a protected golden image: each outcome with its exit
// code and the line that tells it.
TEST_P(Commands, ProtectionIsSetClearedAndKeptAcrossAProgram) {
    writeFile("image.bin", randomBytes(3 * 65536, 54));
    const struct {
        const char* cause;
        std::string board;
        std::vector<std::string> arguments;
        int code;
        std::string said;  // a part of the document's protection (success) or reason (refusal)
    } cases[] = {
        {"protect exactly", "status2 = 0x02\n", {"protect", "--length", "4M"}, exitSuccess,
         "0x000000-0x3FFFFF (status 1 0x34, register 0x35: 0x02)"},
        {"protect the top, rounded up", "", {"protect", "--length", "3M", "--top", "--round-up"}, exitSuccess,
         "0xC00000-0xFFFFFF"},
        {"a length the chip does not offer", "", {"protect", "--length", "3M"}, exitFlashRefused,
         "the nearest are 0x000000-0x1FFFFF (2 MiB) or 0x000000-0x3FFFFF (4 MiB)"},
        {"a one-time bit without --permanent", "chip = S25FL128S\n", {"protect", "--length", "4M"}, exitFlashRefused,
         "can never be cleared again"},
        {"the write-protect pin holding the status", "status = 0x80\nwp = 0\n", {"protect", "--length", "4M"},
         exitFlashRefused, "blocked by the write-protect pin"},
        {"a malformed length", "", {"protect", "--length", "4Q"}, exitUsage, ""},
        {"unprotect", "status = 0x34\nstatus2 = 0x42\n", {"unprotect"}, exitSuccess,
         "nothing (status 1 0x00, register 0x35: 0x02)"},
        {"program into the golden image", "status = 0x34\n", {"program", "image.bin"}, exitFlashRefused,
         "The flash protects 0x000000-0x3FFFFF"},
        {"program above the golden image", "status = 0x34\n", {"program", "image.bin", "--offset", "4M"}, exitSuccess,
         "0x000000-0x3FFFFF"},
        {"program --unprotect into it", "status = 0x34\n", {"program", "image.bin", "--unprotect"}, exitSuccess,
         "0x000000-0x3FFFFF (status 1 0x34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        configureBoard(c.board);
        writeFile("flash.bin", Bytes(1 << 20, 0x00));
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        if (c.code == exitUsage) continue;
        const nlohmann::json document = nlohmann::json::parse(result.out);
        const std::string said =
            c.code == exitSuccess ? document["identity"].value("protection", "") : document.value("reason", "");
        EXPECT_NE(said.find(c.said), std::string::npos) << document.dump(2);
    }
    // info reads, never writes: the range as addresses, and what SRP means for the pin it cannot see.
    configureBoard("status = 0xB4\n");
    const nlohmann::json info = json({"info"}, exitSuccess);
    EXPECT_EQ(info["identity"]["protected_range"]["last"], 0x3FFFFF);
    EXPECT_EQ(info["identity"]["status_writes_blocked_while_wp_low"], true);
    const ProcessResult infoText = run({"info"});
    EXPECT_NE(infoText.out.find("protection: 0x000000-0x3FFFFF"), std::string::npos) << infoText.out;
    EXPECT_NE(infoText.out.find("status writes are blocked while WP# is low"), std::string::npos) << infoText.out;

    // Without --json the run says that it put the protection back.
    configureBoard("status = 0x34\n");
    const ProcessResult restored = run({"program", "image.bin", "--unprotect"});
    EXPECT_EQ(restored.exitCode, exitSuccess) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("Protection restored as found: 0x000000-0x3FFFFF"), std::string::npos) << restored.out;
}

// Ctrl-C while blocks are erased and pages programmed: exit 130, nothing outside the image
// touched.
TEST_P(Commands, CtrlCStopsWithoutTouchingTheRestOfTheFlash) {
    const Bytes image = randomBytes(8 * 65536, 53);
    writeFile("image.bin", image);
    const Bytes pattern(1 << 20, 0x5A);
    writeFile("flash.bin", pattern);
    configureBoard("", true);
    const ProcessResult result = run({"program", "image.bin", "--offset", "0x10000", "--full"}, "Programming 0x");
    ASSERT_TRUE(result.interrupted) << result.out << result.err;
    EXPECT_EQ(result.exitCode, exitInterrupted) << result.out << result.err;
    const Bytes now = flash();
    ASSERT_GE(now.size(), pattern.size());
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 0x10000, now.begin())) << "a byte before the image changed";
    const std::size_t end = 0x10000 + image.size();
    EXPECT_TRUE(std::equal(pattern.begin() + end, pattern.end(), now.begin() + end)) << "a byte after the image changed";
}

// Wiring that garbles reads above 10 MHz: the run says it reads at 10 MHz, and its verify passes,
// which it could only do clocked at 10 MHz or slower (faster reads of the simulated flash come out
// garbled); the record gives the clock.
TEST_P(Commands, ABoardWhoseReadsFailAbove10MHzIsProgrammedAndVerifiedAt10MHz) {
    configureBoard("max_read_hz = 10000000\n");
    const Bytes before = randomBytes(1 << 20, 57);  // an older image
    writeFile("flash.bin", before);
    const Bytes image = randomBytes(100000, 58);
    writeFile("image.bin", image);

    const ProcessResult programmed = run({"program", "image.bin", "--offset", "0x10000"});
    ASSERT_EQ(programmed.exitCode, exitSuccess) << programmed.out << programmed.err;
    EXPECT_EQ(occurrences(programmed.out, "Reads at 30 and 15 MHz disagree with a slow read; reading at 10 MHz"), 1u)
        << programmed.out;
    Bytes expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + 0x10000);
    const Bytes now = flash();
    ASSERT_GE(now.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), now.begin())) << "the flash does not hold the image";

    const nlohmann::json verified = json({"verify", "image.bin", "--offset", "0x10000"}, exitSuccess);
    EXPECT_EQ(verified["verified"], true);
    EXPECT_EQ(verified["identity"]["clock_hz"], 10000000);
    EXPECT_EQ(verified["bytes"]["verified"], image.size());
}

INSTANTIATE_TEST_SUITE_P(Fronts, Commands, testing::Values(d2xxFront, libftdiFront), frontName);

}  // namespace
