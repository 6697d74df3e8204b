#include "board_discovery.h"

#include <cstring>
#include <string_view>

#include <wx/string.h>

namespace {

// The text that marks interface A of a Tarn board in the driver's device list.
const char boardMatchText[] = "Tarn Artix 7 FPGA Module A";

std::string_view textField(const char* field, std::size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// The description cut after 27 bytes. A cut that splits a multi-byte character drops the
// incomplete rest rather than the whole text.
std::string storedDescription(const FT_DEVICE_LIST_INFO_NODE& node) {
    std::string_view text = textField(node.Description, sizeof node.Description);
    text = text.substr(0, discovery::storedDescriptionLength);
    wxString decoded = wxString::FromUTF8(text.data(), text.size());
    while (decoded.empty() && !text.empty()) {
        text.remove_suffix(1);
        decoded = wxString::FromUTF8(text.data(), text.size());
    }
    return decoded.utf8_string();
}

std::string serialOf(const FT_DEVICE_LIST_INFO_NODE& node) {
    const std::string_view text = textField(node.SerialNumber, sizeof node.SerialNumber);
    return wxString::FromUTF8(text.data(), text.size()).utf8_string();
}

bool isTarnBoard(const FT_DEVICE_LIST_INFO_NODE& node) {
    return textField(node.Description, sizeof node.Description).find(boardMatchText) != std::string_view::npos;
}

}  // namespace

namespace discovery {

std::vector<BoardInfo> tarnBoards(const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes, std::size_t maxBoards) {
    std::vector<BoardInfo> boards;
    for (std::size_t i = 0; i < nodes.size() && boards.size() < maxBoards; ++i) {
        if (!isTarnBoard(nodes[i])) continue;
        boards.push_back({static_cast<unsigned int>(boards.size()), static_cast<unsigned int>(i),
                          storedDescription(nodes[i]), serialOf(nodes[i])});
    }
    return boards;
}

// A node of a dual-channel bridge (or one whose type the driver could not tell) for its first
// interface (or an unknown one): where a Tarn board's interface A would be listed.
std::vector<FT_DEVICE_LIST_INFO_NODE> unnamedNodes(const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes) {
    std::vector<FT_DEVICE_LIST_INFO_NODE> unnamed;
    for (const FT_DEVICE_LIST_INFO_NODE& node : nodes) {
        if (!textField(node.Description, sizeof node.Description).empty()) continue;
        const bool typeFits = node.Type == FT_DEVICE_2232H || node.ID == 0;
        const FT_DWORD interfaceNibble = node.LocId & 0xF;
        if (typeFits && interfaceNibble <= 1) unnamed.push_back(node);
    }
    return unnamed;
}

bool stillListed(const BoardInfo& board, const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes) {
    return board.ftIndex < nodes.size() && storedDescription(nodes[board.ftIndex]) == board.description &&
           serialOf(nodes[board.ftIndex]) == board.serial;
}

std::optional<unsigned int> currentIndex(const BoardInfo& board, const std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes) {
    if (stillListed(board, nodes)) return board.ftIndex;
    if (board.serial.empty()) return std::nullopt;
    std::optional<unsigned int> found;
    for (unsigned int i = 0; i < nodes.size(); ++i) {
        if (storedDescription(nodes[i]) != board.description || serialOf(nodes[i]) != board.serial) continue;
        if (found) return std::nullopt;  // two boards answer to it: neither is surely the one listed
        found = i;
    }
    return found;
}

}  // namespace discovery
