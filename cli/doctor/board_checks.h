// The flash checks of one board the user named: opening it, the bridge's MPSSE engine answering
// in step, the JEDEC ID, SFDP and what the engine decides from it, the status and protection
// registers, and a read of 1 MiB at the fast clock. They hold PROG_B (the FPGA restarts when it
// is released), so they run only on boards named for them.
#ifndef TARNFLASH_CLI_DOCTOR_BOARD_CHECKS_H
#define TARNFLASH_CLI_DOCTOR_BOARD_CHECKS_H

#include <string>

#include "doctor/check_report.h"
#include "doctor/line_collector.h"
#include "engine.h"

namespace doctor {

struct BoardVerdict {
    bool allPassed = false;
    bool reads = false;  // the board was opened, its chip told and 1 MiB read from it
    std::string chipName;  // empty when the chip could not be told
    fastflash::Identity identity;
};

// Runs the checks in order, each into the report under the board's serial, and stops at the
// first one whose failure leaves nothing for the next to look at.
BoardVerdict checkBoard(const BoardInfo& board, const fastflash::Options& options, fastflash::Engine& engine,
                        LineCollector& lines, CheckReport& report);

}  // namespace doctor

#endif
