/*
 * Turns device nodes listed without a name into lines for the user, dropping those for which the
 * diagnosis gives no line. A board's name is looked up from the node's location to a USB place,
 * and from there in sysfs, with a plainer text wherever a step yields nothing.
 */
#include "commands/unreachable.h"

#include "access/open_diagnosis.h"
#include "access/open_failure_entry.h"
#include "access/usb_sysfs.h"

namespace {

std::string nameOf(const FT_DEVICE_LIST_INFO_NODE& node, const boardaccess::SystemView& view) {
    const auto place = boardaccess::placeOfLocation(node.LocId);
    if (!place) return "unknown";
    const auto sysfs = boardaccess::readSysfsDevice(view.sysfsRoot, *place);
    // The letter counts from A by interface number: serial T7 with interface 1 gives T7B.
    if (sysfs && !sysfs->serial.empty()) return sysfs->serial + static_cast<char>('A' + place->interface);
    return boardaccess::placeText(*place);
}

}  // namespace

std::vector<UnreachableBoard> unreachableBoards(const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamed) {
    std::vector<UnreachableBoard> boards;
    // With nothing unnamed, the open-failure entry is not fetched at all.
    if (unnamed.empty()) return boards;
    const PFN_tarnflash_open_failure entry = boardaccess::openFailureEntry();
    const boardaccess::SystemView view;
    for (const FT_DEVICE_LIST_INFO_NODE& node : unnamed)
        if (const auto line = boardaccess::unnamedDeviceLine({node.LocId, ""}, entry, view))
            boards.push_back({*line, nameOf(node, view)});
    return boards;
}

std::vector<std::string> unreachableBoardLines(const std::vector<FT_DEVICE_LIST_INFO_NODE>& unnamed) {
    std::vector<std::string> lines;
    for (const UnreachableBoard& board : unreachableBoards(unnamed)) lines.push_back(board.line);
    return lines;
}
