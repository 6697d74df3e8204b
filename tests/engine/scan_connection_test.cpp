// Device discovery, and the SPI connection with its control lines, on simulated boards.
#include <chrono>

#include "sim_fixture.h"

using testing::ElementsAre;
using testing::IsEmpty;

using ScanTest = SimTest;
using ConnectionTest = SimTest;

namespace {

// The description of a board's first interface: the product name followed by the interface letter.
// The second interface ends in B and is not offered.
const char tarnA[] = "Tarn Artix 7 FPGA Module A";

// PROG_B is bit 7 and the chip select bit 3 of the low GPIO byte.
bool progB(const tsim_gpio_event& e) { return (e.pins & 0x80) != 0; }
// True means that the line is high, which is the released state; a selected flash gives false.
bool chipSelect(const tsim_gpio_event& e) { return (e.pins & 0x08) != 0; }

}  // namespace

// ---- Discovery --------------------------------------------------------------------------------

TEST_F(ScanTest, OffersMatchingInterfacesWithTheirDriverIndexInHex) {
    struct Case {
        const char* name;
        int otherDualBoards;  // two interfaces each, listed before the Tarn board
        int otherSingleBoards;
        const char* entry;
        unsigned int ftIndex;
    };
    // An entry is the description, a space and the driver index in hex. Five dual boards and a
    // single one take the indices 0 to 10, so the Tarn board gets 11, shown as b; eight dual
    // boards move it to 16, shown as 10.
    const Case cases[] = {
        {"first in the list", 0, 0, "Tarn Artix 7 FPGA Module A 0", 0},
        {"after another device", 1, 0, "Tarn Artix 7 FPGA Module A 2", 2},
        {"index 11", 5, 1, "Tarn Artix 7 FPGA Module A b", 11},
        {"index 16", 8, 0, "Tarn Artix 7 FPGA Module A 10", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without boards, so the indices count from 0 again.
        tsim_reset();
        forget();
        for (int i = 0; i < c.otherDualBoards; ++i) addBoard(TSIM_FT2232H, "Other Module");
        for (int i = 0; i < c.otherSingleBoards; ++i) addBoard(TSIM_FT232R, "USB Serial");
        addTarnBoard("TA01");
        EXPECT_EQ(engine.scanDevices(), 0u);
        // One entry per board, although the board has two interfaces.
        EXPECT_THAT(engine.entries, ElementsAre(c.entry));
        EXPECT_EQ(engine.boardCount(), 1u);
        EXPECT_EQ(engine.boardAt(0).ftIndex, c.ftIndex);
        EXPECT_EQ(engine.boardAt(0).description, tarnA);
        // The serial number also carries the interface letter: TA01 becomes TA01A.
        EXPECT_EQ(engine.boardAt(0).serialNumber, "TA01A");
        EXPECT_THAT(engine.log, IsEmpty());
    }
}

// The match is made on the full description and the cut comes afterwards: the first product is
// found although its shortened entry no longer contains the whole match text.
TEST_F(ScanTest, MatchesTheTextAnywhereCaseSensitivelyAndKeeps27Characters) {
    struct Case {
        const char* product;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        // The cut after 27 characters falls inside the match text.
        {"Rev2 Tarn Artix 7 FPGA Module", {"Rev2 Tarn Artix 7 FPGA Modu 0"}},
        // 30 characters beginning with the match text; the B interface matches too.
        {"Tarn Artix 7 FPGA Module AXY", {"Tarn Artix 7 FPGA Module AX 0", "Tarn Artix 7 FPGA Module AX 1"}},
        {"tarn artix 7 fpga module", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        tsim_reset();
        forget();
        addBoard(TSIM_FT2232H, c.product, "S1");
        EXPECT_EQ(engine.scanDevices(), 0u);
        EXPECT_EQ(engine.entries, c.entries);
        // The recorded boards and the offered entries must agree in number, since a board is later
        // opened by its position.
        EXPECT_EQ(engine.boardCount(), c.entries.size());
    }
}

TEST_F(ScanTest, ASecondScanShowsOnlyTheBoardsNowPresent) {
    const int first = addTarnBoard("TA01");
    addTarnBoard("TA02");
    EXPECT_EQ(engine.scanDevices(), 0u);
    // Each board takes two driver indices, so the second board's first interface is at 2.
    EXPECT_THAT(engine.entries, ElementsAre("Tarn Artix 7 FPGA Module A 0", "Tarn Artix 7 FPGA Module A 2"));
    tsim_unplug(first);
    // The recording engine keeps adding to its entries, so they are emptied to show what the
    // second scan offers by itself.
    forget();
    EXPECT_EQ(engine.scanDevices(), 0u);
    // With the first board gone, the remaining one moves from driver index 2 to 0; its serial
    // number below tells which board it is.
    EXPECT_THAT(engine.entries, ElementsAre("Tarn Artix 7 FPGA Module A 0"));
    EXPECT_EQ(engine.boardCount(), 1u);
    EXPECT_EQ(engine.boardAt(0).serialNumber, "TA02A");
}

// With a count of zero the scan succeeds and does not ask the driver for the list.
TEST_F(ScanTest, NoDeviceAttachedScansWithoutListing) {
    EXPECT_EQ(engine.scanDevices(), 0u);
    EXPECT_EQ(engine.boardCount(), 0u);
    EXPECT_THAT(engine.entries, IsEmpty());
    EXPECT_THAT(traceFunctions(), ElementsAre("FT_CreateDeviceInfoList"));
}

TEST_F(ScanTest, RecordsAndOffersTheFirst32BoardsOnly) {
    // One board more than the 32 that are kept. The last one kept is at position 31 and driver
    // index 62, which is 3e in hex; the 33rd, at 64, is left out.
    for (int i = 0; i < 33; ++i) addTarnBoard(("T" + std::to_string(i)).c_str());
    EXPECT_EQ(engine.scanDevices(), 0u);
    EXPECT_EQ(engine.boardCount(), 32u);
    ASSERT_EQ(engine.entries.size(), 32u);
    EXPECT_EQ(engine.entries.back(), "Tarn Artix 7 FPGA Module A 3e");
    EXPECT_EQ(engine.boardAt(31).ftIndex, 62u);
}

TEST_F(ScanTest, ListFailuresReportTheirLineAndStatus) {
    addTarnBoard("TA01");
    addTarnBoard("TA02");
    ASSERT_EQ(engine.scanDevices(), 0u);
    forget();

    // A failure to count the devices leaves the earlier record of two boards in place.
    tsim_fail_call("FT_CreateDeviceInfoList", 1, FT_IO_ERROR);
    EXPECT_EQ(engine.scanDevices(), static_cast<std::uint32_t>(FT_IO_ERROR));
    EXPECT_EQ(engine.boardCount(), 2u);  // as the previous scan left it

    // Here the count succeeds and fetching the list fails. By then the earlier record has been
    // given up, so no board is left to open.
    tsim_fail_call("FT_GetDeviceInfoList", 1, FT_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(engine.scanDevices(), static_cast<std::uint32_t>(FT_INSUFFICIENT_RESOURCES));
    EXPECT_EQ(engine.boardCount(), 0u);

    EXPECT_THAT(engine.log, ElementsAre("FT_CreateDeviceInfoList failed...", "FT_GetDeviceInfoList failed..."));
    EXPECT_THAT(engine.entries, IsEmpty());
}

// ---- Opening ----------------------------------------------------------------------------------

TEST_F(ConnectionTest, OpenSetsTheBoardUpWithProgBAssertedAndTheChipSelected) {
    const int board = addTarnBoard("TA01");
    ASSERT_EQ(engine.scanDevices(), 0u);
    tsim_trace_clear();
    EXPECT_EQ(engine.openSPI(0), 0u);
    EXPECT_THAT(engine.log, IsEmpty());
    // The board is listed again before it is opened, then opened and set up.
    const std::vector<std::string> calls = traceFunctions();
    // The first three calls are copied by iterator below, which needs at least three to be there.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                ElementsAre("FT_CreateDeviceInfoList", "FT_GetDeviceInfoList", "FT_Open"));
    EXPECT_EQ(callsOf("FT_Open").at(0).args[0], 0u);
    // The first write sets the clock divisor to 0. The second sets the low pins, level byte first
    // and then direction: 0xF2 has bit 7 high (PROG_B) and bit 3 low (chip select), and 0x8B makes
    // bits 0, 1, 3 and 7 outputs.
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x86, 0x00, 0x00}, Bytes{0x80, 0xF2, 0x8B}));
    settle();
    const tsim_gpio_event last = gpioHistory(board).back();
    EXPECT_TRUE(progB(last));
    EXPECT_FALSE(chipSelect(last));
}

// The log names the position in the list of boards, while FT_Open gets the driver index. With two
// interfaces per board, position 3 is driver index 6, and position 16 is reported as 10 in hex.
TEST_F(ConnectionTest, AFailedOpenIsReportedWithThePositionInHexAndSetUpGoesOn) {
    const std::pair<unsigned int, const char*> cases[] = {
        {3, "Unable to open handle to device at index  3"},
        {10, "Unable to open handle to device at index  a"},
        {16, "Unable to open handle to device at index  10"},
    };
    // Seventeen boards, so that position 16 exists.
    for (int i = 0; i < 17; ++i) addTarnBoard(("T" + std::to_string(i)).c_str());
    ASSERT_EQ(engine.scanDevices(), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        forget();
        tsim_fail_call("FT_Open", 1, FT_DEVICE_NOT_FOUND);
        EXPECT_NE(engine.openSPI(c.first), 0u);
        EXPECT_EQ(callsOf("FT_Open").at(0).args[0], 2 * c.first);
        // Nothing is open: set-up fails on the missing handle but is tried all the same.
        EXPECT_THAT(engine.log, ElementsAre(c.second, "Error : FT_ResetDevice failed..",
                                            "InitMPSSE failed ", "InitSPI failed "));
        // Both set-up steps run once and give up at their first failing call.
        EXPECT_EQ(callsOf("FT_ResetDevice").size(), 1u);
        EXPECT_EQ(callsOf("FT_Write").size(), 1u);
    }
}

TEST_F(ConnectionTest, FailedSetUpStepsAreReportedAndTheResultIsInitSpis) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.scanDevices(), 0u);
    // The latency timer belongs to InitMPSSE, whose failure is logged but does not change the
    // result: openSPI() still returns 0 because InitSPI succeeds.
    tsim_fail_call("FT_SetLatencyTimer", 1, FT_IO_ERROR);
    EXPECT_EQ(engine.openSPI(0), 0u);
    EXPECT_THAT(engine.log, ElementsAre("Error : FT_SetLatencyTimer failed..", "InitMPSSE failed "));
    engine.closeSPI();

    forget();
    // Opening makes two writes, the clock divisor and then the pins. The second one fails, inside
    // InitSPI, and its status must come back unchanged.
    tsim_fail_call("FT_Write", 2, FT_IO_ERROR + 6);
    EXPECT_EQ(engine.openSPI(0), static_cast<FT_STATUS>(FT_IO_ERROR + 6));
    EXPECT_THAT(engine.log, ElementsAre("InitSPI failed "));
    engine.closeSPI();
}

TEST_F(ConnectionTest, PositionsWithoutACurrentBoardOpenNothing) {
    addTarnBoard("TA01");
    addTarnBoard("TA02");
    ASSERT_EQ(engine.scanDevices(), 0u);
    tsim_reset();  // unplugs both; the next scan finds one board
    addTarnBoard("TA03");
    ASSERT_EQ(engine.scanDevices(), 0u);
    ASSERT_EQ(engine.boardCount(), 1u);
    // Position 1 was valid after the first scan but not after the second; 31 is the last position
    // a full list could have, 32 the first beyond it, and 1000 lies far outside.
    for (const unsigned int position : {1u, 31u, 32u, 1000u}) {
        SCOPED_TRACE(position);
        forget();
        EXPECT_EQ(engine.openSPI(position), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
        EXPECT_THAT(engine.log, ElementsAre("No device at index " + wxString::Format(" %x", position).ToStdString() +
                                            ", please scan for devices again..."));
        // The position is checked before the driver is asked anything, so not even a listing is
        // made.
        EXPECT_THAT(traceFunctions(), IsEmpty());
    }
}

// Driver indices shift when devices come and go; the recorded index must still show the board
// that the scan found there, or nothing is opened.
TEST_F(ConnectionTest, OpensOnlyTheBoardTheScanFound) {
    struct Case {
        const char* name;
        void (*change)(int first, int second);
        unsigned int position;
        bool opens;
    };
    // The third case needs the serial number: TA02 moves to index 0, where TA01 was found, and has
    // the same description. In the last case TA02 is still attached but has moved from index 2 to
    // 0, and the USB Serial device now holds 2; the engine does not search for the board
    // elsewhere.
    const Case cases[] = {
        {"nothing changed", [](int, int) {}, 1, true},
        {"board unplugged", [](int, int second) { tsim_unplug(second); }, 1, false},
        {"another board moved into the index",
         [](int first, int) { tsim_unplug(first); tsim_add_tarn_board("TA09"); }, 0, false},
        {"an unrelated device moved into the index",
         [](int first, int) {
             tsim_unplug(first);
             tsim_board_config other{};
             other.bridge = TSIM_FT232R;
             other.product = "USB Serial";
             other.cs_pin = -1;
             tsim_add_board(&other);
         },
         1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        const int first = addTarnBoard("TA01");
        const int second = addTarnBoard("TA02");
        ASSERT_EQ(engine.scanDevices(), 0u);
        c.change(first, second);
        forget();
        const FT_STATUS status = engine.openSPI(c.position);
        if (c.opens) {
            EXPECT_EQ(status, 0u);
            EXPECT_THAT(engine.log, IsEmpty());
            EXPECT_EQ(callsOf("FT_Open").size(), 1u);
        } else {
            // A changed board gives FT_DEVICE_NOT_FOUND, unlike a position outside the list, which
            // gives FT_INVALID_PARAMETER.
            EXPECT_EQ(status, static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
            EXPECT_THAT(engine.log,
                        ElementsAre("The device at index " + wxString::Format(" %x", c.position).ToStdString() +
                                    " is no longer the one found by the last scan, please scan for "
                                    "devices again..."));
            EXPECT_THAT(callsOf("FT_Open"), IsEmpty());
            // Unlike after a failed FT_Open, no set-up is tried here.
            EXPECT_THAT(callsOf("FT_Write"), IsEmpty());
        }
        engine.closeSPI();
    }
}

TEST_F(ConnectionTest, AFailedListingBeforeOpeningOpensNothing) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.scanDevices(), 0u);
    forget();
    // The scan has already made its own listing, so this failure hits the one that openSPI()
    // makes. The board is still attached, but without a list it cannot be confirmed as the one
    // found, and the driver's status is returned.
    tsim_fail_call("FT_GetDeviceInfoList", 1, FT_IO_ERROR);
    EXPECT_EQ(engine.openSPI(0), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_THAT(engine.log, ElementsAre("Unable to list the devices before opening one, please scan "
                                        "for devices again..."));
    EXPECT_THAT(callsOf("FT_Open"), IsEmpty());
}

// ---- Control lines ----------------------------------------------------------------------------

TEST_F(ConnectionTest, ControlLinesDriveTheirOwnBitAsOutputs) {
    plugAndOpenBoard();
    EXPECT_EQ(engine.DeAssertProgB(), 0u);
    EXPECT_EQ(engine.AssertProgB(), 0u);
    EXPECT_EQ(engine.DeAssertCS(), 0u);
    EXPECT_EQ(engine.AssertCS(), 0u);
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x80, 0x72, 0x8B}, Bytes{0x80, 0xF2, 0x8B},
                                      Bytes{0x80, 0xFA, 0x8B}, Bytes{0x80, 0xF2, 0x8B}));
}

TEST_F(ConnectionTest, ToggleCsPulsesLowForTenMillisecondsAndEndsHigh) {
    plugAndOpenBoard();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.ToggleCS(), 0u);
    // Measured in real time and with a lower bound alone, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x80, 0xF2, 0x8B}, Bytes{0x80, 0xFA, 0x8B}));

    forget();
    // The write that pulls the line low fails. The line must still be driven high afterwards, and
    // the result does not show the failure.
    tsim_fail_call("FT_Write", 1, FT_IO_ERROR);
    EXPECT_EQ(engine.ToggleCS(), 0u);
    EXPECT_EQ(writes().back(), (Bytes{0x80, 0xFA, 0x8B}));
}

// After the first close the engine no longer holds an open device, so the second makes no driver
// call.
TEST_F(ConnectionTest, CloseTwiceClosesOnce) {
    plugAndOpenBoard();
    engine.closeSPI();
    engine.closeSPI();
    EXPECT_THAT(traceFunctions(), ElementsAre("FT_Close"));
}
