// Several boards programmed at once by the real program: every board verified with one summary,
// one board that goes away while the others go on, Ctrl-C stopping them all, and the choice of
// boards refused as a whole before any flash is touched.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_fronts.h"
#include "exit_codes.h"

namespace {

const char* const serials[] = {"GANG0001", "GANG0002", "GANG0003"};
constexpr std::size_t flashSize = 1 << 20;

class Gang : public testing::TestWithParam<Front> {
protected:
    // Three boards, each with its own flash file flash<i>.bin; extra[i] goes into board i's section.
    void configureBoards(const std::vector<std::string>& extra = {"", "", ""}, bool paced = false) {
        std::ofstream config("sim.conf");
        if (paced) config << "pacing = 1\n";
        for (std::size_t i = 0; i < 3; ++i)
            config << "[board]\nserial = " << serials[i] << "\nflash_file = " << flashPath(i) << "\n" << extra[i];
    }
    static std::string flashPath(std::size_t board) { return "flash" + std::to_string(board) + ".bin"; }
    static Bytes flash(std::size_t board) { return readFile(flashPath(board)); }
    ProcessResult run(std::vector<std::string> arguments, const std::string& interruptWhen = "") {
        ProcessRun process = command(std::move(arguments));
        process.interruptWhen = interruptWhen;
        return runOnFront(GetParam(), std::move(process));
    }
    // A count of the board's own calls that ends it while its pages are programmed (when its
    // blocks need no erase).
    static std::string unplugMidProgramming() { return "unplug_after = 600\n"; }
    static bool holds(const Bytes& flash, const Bytes& image, std::size_t at) {
        return flash.size() >= at + image.size() && std::equal(image.begin(), image.end(), flash.begin() + at);
    }
    static const nlohmann::json& boardNamed(const nlohmann::json& document, const std::string& serial) {
        for (const nlohmann::json& board : document["boards"])
            if (board["board"]["serial"] == serial + "A") return board;
        ADD_FAILURE() << "no board " << serial << " in " << document.dump(2);
        static const nlohmann::json none = nlohmann::json::object();
        return none;
    }
};

// Each board starts with other contents (erased, other data, the image already), so each takes
// its own path through the incremental engine; all end verified.
TEST_P(Gang, EveryBoardIsProgrammedAndVerified) {
    const Bytes image = randomBytes(6 * 65536 + 1000, 61);
    writeFile("image.bin", image);
    writeFile(flashPath(0), Bytes(flashSize, 0xFF));
    writeFile(flashPath(1), randomBytes(flashSize, 62));
    Bytes already = Bytes(flashSize, 0x00);
    std::copy(image.begin(), image.end(), already.begin() + 0x10000);
    writeFile(flashPath(2), already);
    configureBoards();

    const ProcessResult result = run({"program", "image.bin", "--offset", "0x10000", "--all", "--json"});
    ASSERT_EQ(result.exitCode, exitSuccess) << result.out << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["result"], "completed");
    ASSERT_EQ(document["boards"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(serials[i]);
        const nlohmann::json& board = boardNamed(document, serials[i]);
        EXPECT_EQ(board["result"], "completed");
        EXPECT_EQ(board["verified"], true);
        EXPECT_TRUE(holds(flash(i), image, 0x10000));
    }
    EXPECT_EQ(boardNamed(document, serials[2])["bytes"]["programmed"], 0) << "the board that held the image";
    EXPECT_GT(boardNamed(document, serials[1])["bytes"]["erased"], 0) << "the board with other data";
    EXPECT_EQ(flash(1)[0xFFFF], randomBytes(flashSize, 62)[0xFFFF]) << "a byte before the image changed";

    // Without --json: a line per board and phase, then the table, on standard output.
    const ProcessResult plain = run({"program", "image.bin", "--offset", "0x10000", "--all"});
    EXPECT_EQ(plain.exitCode, exitSuccess) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("board  serial     result     time"), std::string::npos) << plain.out;
    for (const char* serial : serials) EXPECT_NE(plain.out.find(std::string(serial) + "A  completed"), std::string::npos);
    EXPECT_NE(plain.out.find("3 of 3 boards programmed"), std::string::npos) << plain.out;
}

// The last board goes away while its pages are programmed; the other two finish, their flash
// correct, and the exit code is the device failure's.
TEST_P(Gang, ABoardThatGoesAwayStopsOnlyItself) {
    const Bytes image = randomBytes(8 * 65536, 63);
    writeFile("image.bin", image);
    // The image's blocks erased, so programming follows the read at once (the number of calls an
    // erase takes depends on how fast the host runs); the rest 0x00, where an erase would show.
    Bytes contents(flashSize, 0x00);
    std::fill(contents.begin(), contents.begin() + static_cast<long>(image.size()), 0xFF);
    for (std::size_t i = 0; i < 3; ++i) writeFile(flashPath(i), contents);
    configureBoards({"", "", unplugMidProgramming()});

    const ProcessResult result = run({"program", "image.bin", "--all", "--json"});
    EXPECT_EQ(result.exitCode, exitDevice) << result.out << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(serials[i]);
        EXPECT_EQ(boardNamed(document, serials[i])["result"], "completed");
        const Bytes now = flash(i);
        EXPECT_TRUE(holds(now, image, 0));
        EXPECT_TRUE(std::all_of(now.begin() + static_cast<long>(image.size()), now.begin() + flashSize,
                                [](unsigned char b) { return b == 0; }))
            << "a byte after the image changed";
    }
    const nlohmann::json& gone = boardNamed(document, serials[2]);
    EXPECT_EQ(gone["result"], "device failure");
    EXPECT_EQ(gone["reason"], "The board GANG0003A went away");
    EXPECT_FALSE(boardNamed(document, serials[0]).contains("reason")) << "a board that completed";
    EXPECT_GT(gone["bytes"]["programmed"], 0) << "it went away before programming began";
    EXPECT_LT(gone["bytes"]["programmed"], image.size()) << "it went away after programming";
    ASSERT_FALSE(gone["log"].empty());
    EXPECT_NE(gone["log"].back().get<std::string>().find("went away"), std::string::npos) << gone["log"].dump();

    // The summary says why, on the failed board's own line.
    configureBoards({"", "", unplugMidProgramming()});
    const ProcessResult plain = run({"program", "image.bin", "--all", "--full"});
    EXPECT_EQ(plain.exitCode, exitDevice);
    EXPECT_NE(plain.out.find("board 2 (GANG0003A): device failure: The board GANG0003A went away"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("2 of 3 boards programmed; exit code 4"), std::string::npos) << plain.out;
}

// The most serious board decides the exit code: a refused flash alone gives 5, a device failure
// beside it 4.
TEST_P(Gang, TheMostSeriousBoardGivesTheExitCode) {
    writeFile("image.bin", randomBytes(8 * 65536, 64));
    const struct {
        const char* gang;
        std::vector<std::string> extra;
        int code;
    } cases[] = {
        {"a protected flash", {"", "status = 0x1C\n", ""}, exitFlashRefused},
        {"a protected flash and a board that goes away", {unplugMidProgramming(), "status = 0x1C\n", ""}, exitDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gang);
        for (std::size_t i = 0; i < 3; ++i) writeFile(flashPath(i), Bytes(flashSize, 0x00));
        configureBoards(c.extra);
        const ProcessResult result = run({"program", "image.bin", "--all"});
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        EXPECT_EQ(flash(1), Bytes(flashSize, 0x00)) << "the protected flash changed";
        EXPECT_TRUE(holds(flash(2), randomBytes(8 * 65536, 64), 0)) << "the good board was not programmed";
    }
}

// protect and unprotect on every board at once: each board its own outcome in the summary, a board
// whose write-protect pin holds its status refused alone with exit code 5.
TEST_P(Gang, ProtectAndUnprotectEveryBoard) {
    configureBoards({"", "status = 0x80\nwp = 0\n", "status = 0x34\n"});
    nlohmann::json protect = nlohmann::json::parse(run({"protect", "--length", "4M", "--all", "--json"}).out);
    EXPECT_EQ(protect["exit_code"], exitFlashRefused) << protect.dump(2);
    EXPECT_EQ(protect["succeeded"], 2);
    EXPECT_NE(boardNamed(protect, serials[0])["identity"].value("protection", "").find("0x000000-0x3FFFFF"),
              std::string::npos);
    EXPECT_NE(boardNamed(protect, serials[1]).value("reason", "").find("write-protect pin"), std::string::npos);

    const ProcessResult unprotect = run({"unprotect", "--serial", serials[0], "--serial", serials[2]});
    EXPECT_EQ(unprotect.exitCode, exitSuccess) << unprotect.out << unprotect.err;
    EXPECT_NE(unprotect.out.find("2 of 2 boards unprotected"), std::string::npos) << unprotect.out;
}

// Every --serial must name a board; one that does not refuses the whole run.
TEST_P(Gang, TheBoardsAreChosenAsAWhole) {
    const Bytes image = randomBytes(65536, 65);
    writeFile("image.bin", image);
    for (std::size_t i = 0; i < 3; ++i) writeFile(flashPath(i), Bytes(flashSize, 0x00));
    configureBoards();

    const ProcessResult refused = run({"program", "image.bin", "--serial", "GANG0001", "--serial", "NOSUCH"});
    EXPECT_EQ(refused.exitCode, exitNoBoard) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("no board has the serial number NOSUCH"), std::string::npos) << refused.err;
    EXPECT_EQ(flash(0), Bytes(flashSize, 0x00)) << "a board was touched before the choice was refused";

    const ProcessResult two = run({"program", "image.bin", "--serial", "GANG0003", "--serial", "gang0001a"});
    EXPECT_EQ(two.exitCode, exitSuccess) << two.out << two.err;
    EXPECT_TRUE(holds(flash(0), image, 0));
    EXPECT_EQ(flash(1), Bytes(flashSize, 0x00)) << "a board not named was programmed";
    EXPECT_TRUE(holds(flash(2), image, 0));
    EXPECT_NE(two.out.find("2 of 2 boards programmed"), std::string::npos) << two.out;
}

// Ctrl-C during the gang stops every board at its next safe point; none claims it finished, and
// no byte outside the image changes on any board.
TEST_P(Gang, CtrlCStopsEveryBoard) {
    const Bytes image = randomBytes(8 * 65536, 66);
    writeFile("image.bin", image);
    const Bytes pattern(flashSize, 0x5A);
    for (std::size_t i = 0; i < 3; ++i) writeFile(flashPath(i), pattern);
    configureBoards({"", "", ""}, true);

    const ProcessResult result =
        run({"program", "image.bin", "--offset", "0x10000", "--all", "--full"}, "Programming 0x");
    ASSERT_TRUE(result.interrupted) << result.out << result.err;
    EXPECT_EQ(result.exitCode, exitInterrupted) << result.out << result.err;
    EXPECT_NE(result.err.find("stopping every board at its next safe point"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("programmed and verified"), std::string::npos) << result.out;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(serials[i]);
        EXPECT_NE(result.out.find(std::string(serials[i]) + "A  stopped"), std::string::npos) << result.out;
        const Bytes now = flash(i);
        ASSERT_GE(now.size(), flashSize);
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 0x10000, now.begin())) << "a byte before the image changed";
        const std::size_t end = 0x10000 + image.size();
        EXPECT_TRUE(std::equal(pattern.begin() + end, pattern.end(), now.begin() + end)) << "a byte after the image changed";
    }
}

#ifdef TARNSIM_USB_DIR
INSTANTIATE_TEST_SUITE_P(Fronts, Gang, testing::Values(d2xxFront, libftdiFront), frontName);
#else
INSTANTIATE_TEST_SUITE_P(Fronts, Gang, testing::Values(d2xxFront), frontName);
#endif

}  // namespace
