/*
 * Gives the commands a shared frame: list the boards, pick those asked for, run the engine and
 * report the outcome. ConsoleReporter turns the engine's phases, progress and log lines into
 * console output and passes Ctrl-C on to it. FastSession gathers the results in one JSON document,
 * which finish completes and hands to the console. A command chooses its boards first, calls
 * recordRun after an engine run and ends with finish. When choosing fails, finish has already run,
 * so the command only returns the exit code.
 */
#include "commands/fast_session.h"

#include <algorithm>
#include <cstdio>

#include "board_choice.h"
#include "exit_codes.h"
#include "interrupt.h"

// A phase with nothing to do (no erase in an unchanged image) shows no bar or line.
void ConsoleReporter::phaseBegins(const std::string& name, std::uint64_t totalBytes) {
    endPhase();
    if (totalBytes == 0) return;
    console.phaseStarted(name, totalBytes);
    phaseShown = true;
    phaseDone = false;
}

// Ignores phases that were not shown. A phase counts as done only once its last byte is reported,
// which later decides between a summary and an abandoned bar.
void ConsoleReporter::progress(std::uint64_t done, std::uint64_t total) {
    if (!phaseShown) return;
    console.progress(done);
    phaseDone = total != 0 && done >= total;
}

// A line that comes after a phase's last byte belongs after its summary, not inside its bar.
void ConsoleReporter::log(const std::string& line) {
    if (phaseDone) endPhase();
    console.info(line);
}

// May be asked many times during a run; stopTold keeps the message to a single line while the
// answer stays true.
bool ConsoleReporter::stopRequested() {
    if (!interrupt::requested()) return false;
    if (!stopTold) {
        console.error("tarnflash-cli: stopping at the next safe point (PROG_B is released and the board closed)");
        stopTold = true;
    }
    return true;
}

// Can be called at any time and repeatedly, since clearing both flags makes a second call do
// nothing. A phase stopped at 4096 of 8192 bytes is closed as abandoned, not summed up.
void ConsoleReporter::endPhase() {
    if (phaseShown && phaseDone)
        console.phaseEnded();
    else if (phaseShown)
        console.phaseAbandoned();
    phaseShown = false;
    phaseDone = false;
}

int exitCodeOf(fastflash::Result result) {
    using fastflash::Result;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new one. Until it has a case it falls through to exitDevice.
    switch (result) {
    case Result::completed: return exitSuccess;
    case Result::mismatch: return exitMismatch;
    case Result::deviceFailure: return exitDevice;
    case Result::flashAbsent:
    case Result::flashUnknown:
    case Result::flashProtected:
    case Result::protectionRefused:
    case Result::imageTooLarge: return exitFlashRefused;
    case Result::stopped: return exitInterrupted;
    case Result::noDriver:
    case Result::noBoard: return exitNoBoard;
    case Result::badRequest: return exitUsage;
    }
    return exitDevice;
}

std::string hexAddress(std::uint32_t address) {
    char text[16];
    // Pads to six digits but does not cut longer values: 0x1000 prints as 0x001000, and a full
    // 32-bit address takes eight digits, which still fits the buffer.
    std::snprintf(text, sizeof text, "0x%06X", address);
    return text;
}

std::string idText(const std::vector<std::uint8_t>& id) {
    std::string text;
    for (std::uint8_t byte : id) {
        // Exactly enough for a space, two digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", byte);
        text += hex;
    }
    return text;
}

std::string registersText(const fastflash::Identity& identity) {
    char text[64];
    if (identity.hasSecondRegister)
        std::snprintf(text, sizeof text, "0x%02X, second register 0x%02X", identity.registers.status1,
                      identity.registers.second);
    else
        std::snprintf(text, sizeof text, "0x%02X", identity.registers.status1);
    return text;
}

std::string figureLabel(const fastflash::FigureSource& figure) {
    std::string label = figure.figure;
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

nlohmann::json boardJson(const BoardInfo& board) {
    return {{"position", board.position},
            {"d2xx_index", board.ftIndex},
            {"description", board.description},
            {"serial", board.serial}};
}

nlohmann::json identityJson(const fastflash::Identity& identity) {
    nlohmann::json document = {{"jedec_id", idText(identity.id)},
                               {"chip", identity.chipName},
                               {"size", identity.size},
                               {"status1", identity.registers.status1},
                               {"status2", identity.registers.second},
                               {"has_second_register", identity.hasSecondRegister},
                               {"protection", identity.protection},
                               {"clock_hz", identity.clockHz}};
    // The range's end is exclusive but "last" is inclusive: begin 0 and end 0x400000 give last
    // 4194303. An empty range has no last byte, so the key is left out.
    if (!identity.protectedRange.empty())
        document["protected_range"] = {{"first", identity.protectedRange.begin},
                                       {"last", identity.protectedRange.end - 1}};
    document["status_writes_blocked_while_wp_low"] = identity.statusWritesFollowWp;
    if (!identity.protectionObstacles.empty()) document["protection_obstacles"] = identity.protectionObstacles;
    if (!identity.sfdp.empty()) document["sfdp"] = identity.sfdp;
    // Without sources, page_size and sources are both absent, so a reader of the JSON must not
    // count on them.
    if (identity.sources.empty()) return document;
    document["page_size"] = identity.chip.pageSize;
    nlohmann::json& sources = document["sources"] = nlohmann::json::object();
    for (const fastflash::FigureSource& figure : identity.sources)
        sources[figure.figure] = {
            {"value", figure.value}, {"source", fastflash::sourceName(figure.source)}, {"from", figure.from}};
    return document;
}

// Members are initialised in the order the class declares them, not the order written here, so
// reporter should stay declared before fastEngine and document before record.
FastSession::FastSession(const Request& request, Console& console, const char* command)
    : request(request),
      console(console),
      reporter(console),
      fastEngine(reporter),
      document({{"command", command}}),
      record(document) {}

// nullopt means that listing failed and the session is already finished; an empty vector means
// that listing worked and found nothing. Callers must keep the two apart, or finish would run
// twice.
std::optional<std::vector<BoardInfo>> FastSession::listBoards() {
    fastflash::Result listed = fastflash::Result::completed;
    std::vector<BoardInfo> found = fastEngine.listBoards(&listed);
    if (listed == fastflash::Result::completed) {
        noteUnreachable();
        return found;
    }
    console.error("tarnflash-cli: " + noDriverRefusal());
    finish(listed);
    return std::nullopt;
}

void FastSession::noteUnreachable() {
    unreachableFound = unreachableBoards(fastEngine.unnamedNodes());
    // Cleared first so that listing again does not repeat earlier lines.
    unreachableLines.clear();
    for (const UnreachableBoard& board : unreachableFound) unreachableLines.push_back(board.line);
    if (unreachableLines.empty()) return;
    for (const std::string& line : unreachableLines) console.error("tarnflash-cli: " + line);
    document["unreachable"] = unreachableLines;
}

// An empty result means the error was told and finish has run, so the caller must not finish
// again.
std::vector<BoardInfo> FastSession::chooseBoards() {
    const std::optional<std::vector<BoardInfo>> listed = listBoards();
    if (!listed) return {};
    const std::vector<BoardInfo>& found = *listed;
    std::vector<BoardListing> listings;
    for (const BoardInfo& b : found) listings.push_back({b.position, b.ftIndex, b.description, b.serial});
    BoardRequest wanted;
    wanted.position = request.board ? &*request.board : nullptr;
    wanted.serials = &request.serials;
    wanted.all = request.allBoards;
    // The :: is needed because the member function of the same name hides the free one.
    const BoardChoice choice = ::chooseBoards(listings, wanted);
    if (choice.boards.empty()) {
        // The lines about the boards that cannot be opened said why none was found.
        if (!found.empty() || unreachableLines.empty()) console.error("tarnflash-cli: " + choice.refusal);
        finish(exitNoBoard, unreachableLines.empty() ? "no board" : "no board reachable");
        return {};
    }
    std::vector<BoardInfo> chosenBoards;
    for (const BoardListing& listing : choice.boards)
        for (const BoardInfo& b : found)
            if (b.position == listing.position) chosenBoards.push_back(b);
    return chosenBoards;
}

bool FastSession::chooseBoard() {
    const std::vector<BoardInfo> boards = chooseBoards();
    if (boards.empty()) return false;
    // Several boards get this far only through --all or repeated serial numbers; with neither,
    // ::chooseBoards has already refused an ambiguous choice.
    if (boards.size() > 1) {
        console.error("tarnflash-cli: this command works on one board; name it with --board or --serial");
        finish(exitUsage, "several boards");
        return false;
    }
    useBoard(boards.front());
    return true;
}

void FastSession::useBoard(const BoardInfo& board) {
    chosen = board;
    document["board"] = boardJson(board);
}

fastflash::Options FastSession::options() const {
    fastflash::Options options;
    // Converts MHz to whole Hz, dropping any fraction: 12.5 becomes 12500000.
    options.clockHz = static_cast<std::uint32_t>(request.clockMHz * 1e6);
    options.incremental = !request.full;
    options.verify = !request.noVerify;
    // 0 stands for no size given.
    options.statedSize = request.size.value_or(0);
    options.unprotect = request.unprotect;
    return options;
}

void FastSession::recordRun() {
    // Closes the phase first, so its summary comes before whatever the command prints about the
    // result.
    reporter.endPhase();
    record.add(fastEngine);
}

int FastSession::finish(fastflash::Result result) {
    // The reason is added only when the engine gave one, so the key is absent otherwise.
    const std::string& reason = fastEngine.figures().reason;
    if (!reason.empty()) document["reason"] = reason;
    return finish(exitCodeOf(result), fastflash::resultName(result));
}

// Anything put into the document after this call is not printed, so it has to be the last step of
// a command.
int FastSession::finish(int exitCode, const std::string& resultName) {
    reporter.endPhase();
    document["result"] = resultName;
    document["exit_code"] = exitCode;
    finishedWith = exitCode;
    console.document(document.dump(2));
    return exitCode;
}
