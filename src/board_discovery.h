// Board discovery: which entries of the driver's device information list are Tarn boards, shared
// by every engine so that a board has the same list position whichever engine works on it.
#ifndef TARNFLASH_BOARD_DISCOVERY_H
#define TARNFLASH_BOARD_DISCOVERY_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "d2xx/ftd2xx_api.h"

// One Tarn board (its interface A) as the driver lists it.
struct BoardInfo {
    unsigned int position = 0;  // in the list of Tarn boards
    unsigned int ftIndex = 0;   // in the driver's device information list
    std::string description;    // UTF-8, cut after 27 bytes as it is stored
    std::string serial;         // UTF-8, as the driver gives it (serial number and interface letter)
};

namespace discovery {

// Descriptions are kept to this many bytes.
constexpr std::size_t storedDescriptionLength = 27;
// Boards listed at most; the window offers as many.
constexpr std::size_t maxBoards = 32;

// The Tarn boards among the nodes, in list order, at most maxBoards of them.
std::vector<BoardInfo> tarnBoards(const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes, std::size_t maxBoards);

// The nodes listed without a description behind which a Tarn board's interface A may be: the
// driver could not read the device (no permission, or another program has it open). They are
// kept apart from the boards, whose list positions they do not change.
std::vector<FT_DEVICE_LIST_INFO_NODE> unnamedNodes(const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes);

// True while the list still shows this board at its driver index. Indices shift when a device
// comes or goes, so a board is opened only while its index still names it.
bool stillListed(const BoardInfo& board, const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes);

// The board's driver index in this list: its own while it still names it, else the one node
// with its description and serial number (another device came or went); none when no node, or
// more than one, answers to it.
std::optional<unsigned int> currentIndex(const BoardInfo& board, const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes);

}  // namespace discovery

#endif
