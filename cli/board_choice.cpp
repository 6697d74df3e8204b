/*
 * Turns what the user asked for (a list position, serial numbers, all boards or nothing) into the
 * boards a command works on, or into a refusal. chooseBoards tries these forms in a fixed order
 * and returns at the first that applies. Refusals made once boards were found go through refuse,
 * which adds the list of them so the user can correct the command. Callers tell the two outcomes
 * apart by whether the boards list is empty.
 */
#include "board_choice.h"

#include <algorithm>
#include <cctype>

#include "platform/driver_library.h"

namespace {

// The lambda takes unsigned char because std::toupper is undefined for a negative char other than
// EOF.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string describe(const std::vector<BoardListing>& found) {
    if (found.empty()) return "no Tarn board is attached";
    std::string text = found.size() == 1 ? "the board found:" : "the boards found:";
    for (const BoardListing& b : found)
        text += "\n  " + std::to_string(b.position) + "  serial " + (b.serial.empty() ? "(none)" : b.serial) +
                "  " + b.description;
    return text;
}

BoardChoice refuse(const std::string& why, const std::vector<BoardListing>& found) {
    return {{}, why + "; " + describe(found)};
}

}  // namespace

bool serialMatches(const std::string& given, const std::string& driverSerial) {
    const std::string g = upper(given);
    const std::string d = upper(driverSerial);
    // An empty given serial must match nothing, or it would pick a board that reports no serial.
    // The "A" is added to the given side only: "tarn0001" becomes "TARN0001" and matches
    // "TARN0001A", but not "TARN0001B".
    return !g.empty() && (g == d || g + "A" == d);
}

BoardChoice chooseBoards(const std::vector<BoardListing>& found, const BoardRequest& request) {
    if (found.empty()) return {{}, "no Tarn board is attached"};
    if (request.all) return {found, {}};
    if (request.position != nullptr) {
        // The position is used as an index, so the list must be ordered by position from 0.
        if (*request.position >= found.size())
            return refuse("there is no board at position " + std::to_string(*request.position), found);
        return {{found[*request.position]}, {}};
    }
    if (request.serials != nullptr && !request.serials->empty()) {
        BoardChoice choice;
        for (const std::string& serial : *request.serials) {
            const auto match = std::find_if(found.begin(), found.end(),
                                            [&serial](const BoardListing& b) { return serialMatches(serial, b.serial); });
            if (match == found.end()) return refuse("no board has the serial number " + serial, found);
            // Duplicates are found by position, not by text, because "TARN0001" and "TARN0001A"
            // can lead to the same board.
            const bool twice = std::any_of(choice.boards.begin(), choice.boards.end(),
                                           [&match](const BoardListing& b) { return b.position == match->position; });
            if (twice) return refuse("the serial number " + serial + " names a board already chosen", found);
            choice.boards.push_back(*match);
        }
        return choice;
    }
    if (found.size() > 1) return refuse("several boards are attached: choose one with --board or --serial", found);
    return {found, {}};
}

std::string noDriverRefusal() {
    return std::string("the D2XX library (") + platform::driverLibraryName() +
           ") could not be loaded, so no board can be reached";
}
