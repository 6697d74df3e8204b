// program and verify on several boards at once: one thread, one engine and one device handle per
// board, their progress side by side, one summary at the end.
#ifndef TARNFLASH_CLI_COMMANDS_GANG_H
#define TARNFLASH_CLI_COMMANDS_GANG_H

#include <cstdint>
#include <string>
#include <vector>

#include "board_discovery.h"
#include "commands/fast_session.h"
#include "commands/image_write.h"
#include "engine.h"
#include "image/image.h"

// Runs the operation on every board and returns the exit code; the session gives the options,
// the console and the document.
int runGang(Operation operation, FastSession& session, const image::Image& image,
            const std::vector<BoardInfo>& boards);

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
