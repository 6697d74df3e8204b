// The simulator's log of a board's flash commands, as the timeline reads it. Header-only: the
// programs that use it each link a different simulator front, which provides tsim_*.
#ifndef TARNBENCH_SIM_FLASH_LOG_H
#define TARNBENCH_SIM_FLASH_LOG_H

#include <vector>

#include "flash_timeline.h"
#include "tarnsim.h"

namespace bench {

inline std::vector<FlashCommand> simulatedFlashCommands(int board) {
    std::vector<FlashCommand> commands(tsim_flash_ops_size(board));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        tsim_flash_op op{};
        tsim_flash_ops_get(board, i, &op);
        commands[i] = {op.time_ns, op.opcode, op.length, op.accepted != 0};
    }
    return commands;
}

}  // namespace bench

#endif
