// protect and unprotect: the flash's block-protect bits set for a range, or cleared, on one board
// or several at once.
#include "commands/commands.h"
#include "commands/fast_session.h"
#include "commands/gang.h"

namespace {

// "protects 0x000000-0x3FFFFF (status 1 0x34, ...)", "protects nothing (...)".
std::string protectionNow(const fastflash::Engine& engine) {
    const fastflash::Identity& identity = engine.identity();
    return "protects " + identity.protection;
}

// Packs the request into a job that the single-board path and runGang both use. The range fields
// are copied into wanted and captured by value, so the lambdas hold no reference to the request.
GangJob protectionJob(const Request& request, bool protect) {
    GangJob job;
    job.done = protect ? "protected" : "unprotected";
    fastflash::ProtectRequest wanted;
    // A missing length becomes 0, so the engine sees the same value for no length as for an
    // explicit 0.
    wanted.length = request.length.value_or(0);
    wanted.top = request.top;
    wanted.roundUp = request.roundUp;
    wanted.permanent = request.permanent;
    job.run = [protect, wanted](fastflash::Engine& engine, const BoardInfo& board, const fastflash::Options& options) {
        // Unprotecting passes no range: length, top, roundUp and permanent reach the engine only
        // when protecting.
        return protect ? engine.protect(board, wanted, options) : engine.unprotect(board, options);
    };
    job.completed = [](const fastflash::Engine& engine) { return "the flash " + protectionNow(engine); };
    return job;
}

int run(const Request& request, Console& console, bool protect) {
    FastSession session(request, console, protect ? "protect" : "unprotect");
    const std::vector<BoardInfo> boards = session.chooseBoards();
    if (boards.empty()) return session.exitCode();
    const GangJob job = protectionJob(request, protect);
    // With all boards asked for, one unreachable board is enough to take the gang path, even when
    // a single board is left to work on.
    const bool someUnreachable = request.allBoards && !session.unreachable().empty();
    if (boards.size() > 1 || someUnreachable) return runGang(job, session, boards);
    session.useBoard(boards.front());
    const fastflash::Result result = job.run(session.engine(), session.board(), session.options());
    // Recorded before the result is tested, so a failed run is recorded too; only a completed one
    // prints the protection line.
    session.recordRun();
    if (result == fastflash::Result::completed)
        console.info("The flash on board " + std::to_string(session.board().position) + " (" + session.board().serial +
                     ") " + protectionNow(session.engine()));
    return session.finish(result);
}

}  // namespace

int runProtect(const Request& request, Console& console) { return run(request, console, true); }
int runUnprotect(const Request& request, Console& console) { return run(request, console, false); }
