// Devices listed without a name that may be Tarn boards the user cannot open: one line each,
// with the reason and what to do, and a name for the summary of a run on several boards.
#ifndef TARNFLASH_CLI_COMMANDS_UNREACHABLE_H
#define TARNFLASH_CLI_COMMANDS_UNREACHABLE_H

#include <string>
#include <vector>

#include "d2xx/ftd2xx_api.h"

struct UnreachableBoard {
    std::string line;  // the reason and what to do
    // Its serial with the interface letter where sysfs tells it, else where it sits ("USB bus 1,
    // port 2"), else "unknown".
    std::string name;
};

std::vector<UnreachableBoard> unreachableBoards(const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamed);
std::vector<std::string> unreachableBoardLines(const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamed);

#endif
