#include "commands/unreachable.h"

#include "access/open_diagnosis.h"
#include "access/open_failure_entry.h"

std::vector<std::string> unreachableBoardLines(const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamed) {
    std::vector<std::string> lines;
    if (unnamed.empty()) return lines;
    const PFN_tarnflash_open_failure entry = boardaccess::openFailureEntry();
    for (const FT_DEVICE_LIST_INFO_NODE& node : unnamed)
        if (const auto line = boardaccess::unnamedDeviceLine({node.LocId, ""}, entry, {})) lines.push_back(*line);
    return lines;
}
