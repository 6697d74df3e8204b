// Devices listed without a name that may be Tarn boards the user cannot open: one line each,
// with the reason and what to do.
#ifndef TARNFLASH_CLI_COMMANDS_UNREACHABLE_H
#define TARNFLASH_CLI_COMMANDS_UNREACHABLE_H

#include <string>
#include <vector>

#include "d2xx/ftd2xx_api.h"

std::vector<std::string> unreachableBoardLines(const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamed);

#endif
