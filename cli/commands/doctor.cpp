// doctor: checks in order what reaching a board needs, one line each, and the flash of the boards
// the user named; with --write-test, a write test of one erase unit that always writes it back.
#include "board_choice.h"
#include "commands/commands.h"
#include "commands/fast_session.h"
#include "commands/unreachable.h"
#include "doctor/board_checks.h"
#include "doctor/check_report.h"
#include "doctor/driver_library_check.h"
#include "doctor/line_collector.h"
#include "doctor/usb_system_checks.h"
#include "doctor/write_test.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "platform/user_access.h"

namespace {

using doctor::Check;

const char* const boardsTitle = "Tarn boards";

// Has three ways to fail: the list could not be read, nothing was found, or some boards cannot be
// opened. In the last case the boards that did open are still listed in the details and the data.
// With two open and one not, the line reads "2 found, 1 more cannot be opened".
Check boardsCheck(const std::vector<BoardInfo>& boards, fastflash::Result listed, const std::string& reason,
                  const std::vector<std::string>& unreachable) {
    if (listed != fastflash::Result::completed)
        return doctor::failed("boards", boardsTitle, "not listed: " + reason,
                              "see the D2XX library's line above", exitNoBoard);
    const std::string count = std::to_string(boards.size()) + " found";
    Check check = doctor::passed("boards", boardsTitle, count);
    // Both lists must be empty for "none found"; a single board that cannot be opened gives "0
    // found, 1 more cannot be opened" and the advice that fits it.
    if (boards.empty() && unreachable.empty())
        check = doctor::failed("boards", boardsTitle, "none found",
                               "check the cable and the power (lsusb -d 0403:6010 must show the board); a board "
                               "whose bridge does not call itself Tarn Artix 7 FPGA Module is not offered",
                               exitNoBoard);
    else if (!unreachable.empty())
        check = doctor::failed("boards", boardsTitle,
                               count + ", " + std::to_string(unreachable.size()) + " more cannot be opened",
                               "do what the line of each says", exitNoBoard);
    // Filled only now because the branches above replace the whole Check. Starting from an array
    // makes an empty list show as [] in the JSON.
    check.data = nlohmann::json::array();
    for (const BoardInfo& board : boards) {
        check.details.push_back("board " + std::to_string(board.position) + ": " + board.serial + " (" +
                                board.description + ")");
        check.data.push_back(boardJson(board));
    }
    for (const std::string& line : unreachable) check.details.push_back(line);
    return check;
}

// Keeps the order of the boards, since chooseBoards uses a requested position as an index into
// this list.
std::vector<BoardListing> listingsOf(const std::vector<BoardInfo>& boards) {
    std::vector<BoardListing> listings;
    for (const BoardInfo& b : boards) listings.push_back({b.position, b.ftIndex, b.description, b.serial});
    return listings;
}

// Tests whether --board was given, not its number, so position 0 counts as named.
bool boardsNamed(const Request& request) { return request.board || !request.serials.empty() || request.allBoards; }

// The boards the request names; a refusal is the report's.
std::vector<BoardInfo> namedBoards(const Request& request, const std::vector<BoardInfo>& boards,
                                   doctor::CheckReport& report) {
    BoardRequest wanted;
    // Points into the request, which outlives the call, so nothing is copied; null means no
    // position was given.
    wanted.position = request.board ? &*request.board : nullptr;
    wanted.serials = &request.serials;
    wanted.all = request.allBoards;
    const BoardChoice choice = chooseBoards(listingsOf(boards), wanted);
    if (choice.boards.empty()) {
        // The refusal is added as a failed check and an empty list is returned, so the caller's
        // loop runs no flash check and the report still reaches its end.
        report.add(doctor::failed("flash_checks", "flash checks", "not run: " + choice.refusal,
                                  "name a board that the list above shows", exitNoBoard));
        return {};
    }
    std::vector<BoardInfo> chosen;
    // Maps the chosen listings back to full BoardInfo entries by position. The outer loop runs
    // over the choice, so boards are checked in the order their serial numbers were given.
    for (const BoardListing& listing : choice.boards)
        for (const BoardInfo& b : boards)
            if (b.position == listing.position) chosen.push_back(b);
    return chosen;
}

// The board's own line: its serial, its chip, and whether its checks passed.
Check boardLine(const BoardInfo& board, const std::string& chipName, unsigned failures) {
    const std::string title = "board " + std::to_string(board.position) + " " + board.serial;
    const std::string chip = chipName.empty() ? "chip not told" : chipName;
    if (failures == 0) return doctor::passed("board", title.c_str(), chip + ", every check passed");
    return doctor::failed("board", title.c_str(), chip + ", " + std::to_string(failures) +
                                                      (failures == 1 ? " check failed" : " checks failed"),
                          "see the lines above", exitDevice);
}

nlohmann::json checkFlash(const Request& request, const BoardInfo& board, fastflash::Engine& engine,
                          doctor::LineCollector& lines, doctor::CheckReport& report) {
    report.heading("Board " + std::to_string(board.position) + ", " + board.serial + ":");
    // The report counts failures over the whole run, so a board's own number is a difference: 2
    // before and 5 after means 3 checks failed on this board.
    const unsigned before = report.failedCount();
    // Default options are enough, since the doctor subcommand offers no clock, size or unprotect
    // option.
    const fastflash::Options options;
    const doctor::BoardVerdict verdict = doctor::checkBoard(board, options, engine, lines, report);
    // Writing is tried only on a board that reads well: a bridge out of step or a failed read would
    // put the unit at risk for nothing. The write test refuses a chip it cannot write safely itself.
    if (request.writeTest && verdict.reads && !interrupt::requested())
        doctor::runWriteTest(board, *request.writeTest, verdict.identity, options, engine, lines, report);
    else if (request.writeTest)
        report.add(doctor::failed("write_test", "write test", "not run: the board does not read well, or Ctrl-C was pressed",
                                  "nothing was written; mend what the lines above say first", exitDevice),
                   board.serial);
    // The difference is worked out before add runs, so the board's summary line does not count
    // itself.
    report.add(boardLine(board, verdict.chipName, report.failedCount() - before), board.serial);
    nlohmann::json entry = boardJson(board);
    entry["chip"] = verdict.chipName;
    // The summary line fails only if an earlier check of this board did, so having added it cannot
    // change this answer.
    entry["passed"] = report.failedCount() == before;
    return entry;
}

}  // namespace

// Goes on after a failed check, so one run shows everything that is wrong; the exit code is taken
// from the report at the end. lines is declared before engine because the engine is given a
// reference to it and must be destroyed first.
int runDoctor(const Request& request, Console& console) {
    doctor::CheckReport report(console);
    doctor::LineCollector lines;
    fastflash::Engine engine(lines);

    report.add(doctor::driverLibraryCheck());
    fastflash::Result listed = fastflash::Result::completed;
    const std::vector<BoardInfo> boards = engine.listBoards(&listed);
    // Copied now because boardsCheck uses it only after the USB checks.
    const std::string listReason = engine.figures().reason;
    lines.take();
    // Boards that cannot be opened are looked for only when listing worked; after a failed
    // listing, boardsCheck returns before it would use them.
    const std::vector<std::string> unreachable =
        listed == fastflash::Result::completed ? unreachableBoardLines(engine.unnamedNodes()) : std::vector<std::string>();

    doctor::UsbSystem system;
    system.mayOpen = useraccess::mayReadWrite;
    system.usesUdev = useraccess::systemUsesUdev();
    system.groups = useraccess::groups();
    // Boards that cannot be opened are counted as well, so the USB checks know of every board
    // found, not just the usable ones.
    for (Check& check : doctor::usbSystemChecks(system, boards.size() + unreachable.size())) report.add(check);
    report.add(boardsCheck(boards, listed, listReason, unreachable));

    // With no board listed there is nothing to name: the boards check said why.
    nlohmann::json checked = nlohmann::json::array();
    // Leaving the flash checks out is a note, not a failure, because the user did not ask for
    // them.
    if (!boards.empty() && !boardsNamed(request))
        report.add(doctor::note("flash_checks", "flash checks",
                                "not run: they hold PROG_B, so the FPGA restarts; name the boards to check with "
                                "--board N, --serial SERIAL or --all"));
    else if (!boards.empty())
        for (const BoardInfo& board : namedBoards(request, boards, report)) {
            // Asked before each board, so Ctrl-C starts no further one, while the boards already
            // checked stay in the document.
            if (interrupt::requested()) break;
            checked.push_back(checkFlash(request, board, engine, lines, report));
        }

    int code = report.exitCode();
    // An interrupt outranks the report's own code, even when every check that ran has passed.
    if (interrupt::requested()) code = exitInterrupted;
    nlohmann::json document = {{"command", "doctor"},
                               {"checks", report.checks()},
                               {"boards_checked", checked},
                               {"result", code == exitSuccess ? "every check passed" : "a check failed"},
                               {"exit_code", code}};
    console.document(document.dump(2));
    return code;
}
