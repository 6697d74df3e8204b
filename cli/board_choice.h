// Which boards a command works on: a list position, serial numbers, every board, or the only one.
#ifndef TARNFLASH_CLI_BOARD_CHOICE_H
#define TARNFLASH_CLI_BOARD_CHOICE_H

#include <string>
#include <vector>

struct BoardListing {
    unsigned int position = 0;  // in the list of Tarn boards
    unsigned int ftIndex = 0;   // in the driver's device list
    std::string description;
    std::string serial;         // as the driver gives it: the USB serial number and the interface letter
};

struct BoardChoice {
    std::vector<BoardListing> boards;  // empty when refused
    std::string refusal;               // why, naming what was found
};

struct BoardRequest {
    const unsigned int* position = nullptr;
    const std::vector<std::string>* serials = nullptr;
    bool all = false;
};

// Refuses when the request names no board found, or names none while several are attached.
BoardChoice chooseBoards(const std::vector<BoardListing>& found, const BoardRequest& request);

// A serial number as the user gives it matches the driver's with or without the interface
// letter ("TARN0001" and "TARN0001A" both name interface A of TARN0001), in any letter case.
bool serialMatches(const std::string& given, const std::string& driverSerial);

// The refusal when the driver library cannot be loaded, naming the file that was looked for.
std::string noDriverRefusal();

#endif
