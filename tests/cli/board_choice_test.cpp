// Choosing boards: by position, by serial number with or without the interface letter, all of
// them, or the only one; every refusal names what was found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_choice.h"

namespace {

// The second number runs 0, 2, 5 while the position runs 0, 1, 2, so a choice matched on the wrong
// one would show.
const std::vector<BoardListing> three = {
    {0, 0, "Tarn Artix 7 FPGA Module A", "TARN0001A"},
    {1, 2, "Tarn Artix 7 FPGA Module A", "TARN0002A"},
    {2, 5, "Tarn Artix 7 FPGA Module A", "TARN0003A"},
};

// Keeps the order of the choice, so the comparisons below check order as well as membership.
std::vector<unsigned int> positions(const BoardChoice& choice) {
    std::vector<unsigned int> p;
    for (const BoardListing& b : choice.boards) p.push_back(b.position);
    return p;
}

}  // namespace

TEST(BoardChoice, ChoosesByPositionSerialAllOrTheOnlyOne) {
    const unsigned int second = 1;
    const std::vector<std::string> bySerial{"tarn0003", "TARN0001A"};
    EXPECT_EQ(positions(chooseBoards(three, {&second, nullptr, false})), (std::vector<unsigned int>{1}));
    // The result follows the order of the request, not of the list: tarn0003 matches despite its
    // case and missing letter and gives 2, then TARN0001A gives 0.
    EXPECT_EQ(positions(chooseBoards(three, {nullptr, &bySerial, false})), (std::vector<unsigned int>{2, 0}));
    EXPECT_EQ(positions(chooseBoards(three, {nullptr, nullptr, true})), (std::vector<unsigned int>{0, 1, 2}));
    // The only board keeps its listed position 1 although it is at index 0 of this vector.
    const std::vector<BoardListing> one(three.begin() + 1, three.begin() + 2);
    EXPECT_EQ(positions(chooseBoards(one, {})), (std::vector<unsigned int>{1}));
}

TEST(BoardChoice, RefusalsNameWhatWasFound) {
    const unsigned int beyond = 3;
    // The first serial exists and the second does not; one miss refuses the whole request, and no
    // board is chosen.
    const std::vector<std::string> unknown{"TARN0001", "TARN0009"};
    // Both spellings match the board at position 0, so the second is a repeat.
    const std::vector<std::string> twice{"TARN0001", "TARN0001A"};
    const struct {
        const char* name;
        std::vector<BoardListing> found;
        BoardRequest request;
        const char* reason;
    } cases[] = {
        {"nothing attached", {}, {}, "no Tarn board is attached"},
        {"nothing attached, all asked", {}, {nullptr, nullptr, true}, "no Tarn board is attached"},
        {"several, none chosen", three, {}, "several boards are attached"},
        {"position beyond the list", three, {&beyond, nullptr, false}, "no board at position 3"},
        {"a serial not found", three, {nullptr, &unknown, false}, "no board has the serial number TARN0009"},
        {"a board named twice", three, {nullptr, &twice, false}, "already chosen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardChoice choice = chooseBoards(c.found, c.request);
        EXPECT_TRUE(choice.boards.empty());
        EXPECT_THAT(choice.refusal, testing::HasSubstr(c.reason));
        if (!c.found.empty()) {
            // No request above names TARN0002A, so it can only come from the list of boards found.
            EXPECT_THAT(choice.refusal, testing::HasSubstr("TARN0002A"));
        }
    }
}

TEST(BoardChoice, SerialNumbersMatchWithOrWithoutTheInterfaceLetter) {
    EXPECT_TRUE(serialMatches("TARN0001", "TARN0001A"));
    EXPECT_TRUE(serialMatches("TARN0001A", "TARN0001A"));
    EXPECT_TRUE(serialMatches("tarn0001a", "TARN0001A"));
    // The letter may be left out but not be wrong, and a shorter prefix does not match. An empty
    // text matches nothing, even where only the letter would be missing.
    EXPECT_FALSE(serialMatches("TARN0001B", "TARN0001A"));
    EXPECT_FALSE(serialMatches("TARN000", "TARN0001A"));
    EXPECT_FALSE(serialMatches("", "A"));
}
