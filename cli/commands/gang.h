// A command on several boards at once (program, verify, protect, unprotect): one thread, one engine
// and one device handle per board, their progress side by side, one summary at the end.
#ifndef TARNFLASH_CLI_COMMANDS_GANG_H
#define TARNFLASH_CLI_COMMANDS_GANG_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board_discovery.h"
#include "commands/fast_session.h"
#include "commands/image_write.h"
#include "engine.h"
#include "image/image.h"

// What each board of a gang does, and how a board that completed it is told.
struct GangJob {
    const char* done;  // "programmed": "3 of 4 boards programmed"
    std::function<fastflash::Result(fastflash::Engine&, const BoardInfo&, const fastflash::Options&)> run;
    // "programmed and verified", "protects 0x000000-0x3FFFFF", from the engine after its run.
    std::function<std::string(const fastflash::Engine&)> completed;
};
// program or verify of the image.
GangJob imageJob(Operation operation, const image::Image& image);

// Runs the job on every board and returns the exit code; the session gives the options, the
// console and the document.
int runGang(const GangJob& job, FastSession& session, const std::vector<BoardInfo>& boards);

// 0 when every board completed; otherwise the most serious board's code: a device failure before
// a mismatch before a refused flash, then an interruption, then the rest.
int gangExitCode(const std::vector<fastflash::Result>& results);

struct GangRow {
    unsigned int position = 0;
    bool listed = true;  // false: a board seen that could not be opened, with no position, time or bytes
    std::string serial;
    std::string result;
    double seconds = 0;
    std::uint64_t read = 0, erased = 0, programmed = 0, verified = 0;
};
// The summary table, a header line and a line per board, columns aligned.
std::vector<std::string> gangTable(const std::vector<GangRow>& rows);

#endif
