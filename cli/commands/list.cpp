// list: the boards found, and with --probe each board's flash identity.
#include <cstdio>

#include "commands/commands.h"
#include "commands/fast_session.h"
#include "exit_codes.h"

namespace {

std::string row(const BoardInfo& board) {
    char text[160];
    std::snprintf(text, sizeof text, "%-4u %-6u %-28s %s", board.position, board.ftIndex, board.description.c_str(),
                  board.serial.c_str());
    return text;
}

}  // namespace

int runList(const Request& request, Console& console) {
    FastSession session(request, console, "list");
    const std::optional<std::vector<BoardInfo>> listed = session.listBoards();
    if (!listed) return session.exitCode();
    const std::vector<BoardInfo>& boards = *listed;
    nlohmann::json found = nlohmann::json::array();
    if (!boards.empty()) console.info("pos  index  description                  serial");
    int code = exitSuccess;
    for (const BoardInfo& board : boards) {
        nlohmann::json entry = boardJson(board);
        console.info(row(board));
        if (request.probe) {
            fastflash::Identity identity;
            // The engine says in one line what it found, or why it refused.
            const fastflash::Result result = session.engine().identify(board, session.options(), identity);
            if (!identity.id.empty()) entry["identity"] = identityJson(identity);
            entry["probe"] = fastflash::resultName(result);
            if (result == fastflash::Result::stopped) code = exitInterrupted;
            // A board that cannot be opened (another program holds it) was told with the reason.
            if (result == fastflash::Result::noBoard && code == exitSuccess) code = exitNoBoard;
        }
        found.push_back(entry);
    }
    session.report()["boards"] = found;
    if (boards.empty()) {
        // Boards that cannot be opened were told with the reason already.
        if (!session.unreachable().empty()) return session.finish(exitNoBoard, "no board reachable");
        console.error("tarnflash-cli: no Tarn board found");
        return session.finish(exitNoBoard, "no board");
    }
    // A board seen but not openable leaves the listing incomplete, as it would a run on every board.
    if (!session.unreachable().empty() && code == exitSuccess) code = exitNoBoard;
    const char* outcome = code == exitSuccess ? "completed" : code == exitNoBoard ? "no board reachable" : "stopped";
    return session.finish(code, outcome);
}
