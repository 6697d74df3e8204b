// The one line about a board that cannot be opened: who it is, the reason in libusb's terms and
// what to do, from the library's answer, sysfs and the udev rule folders of a fixture tree.
#include "access/open_diagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sysfs_fixture.h"

namespace {

// These are libusb's own error numbers, which the expected lines spell out as LIBUSB_ERROR_ACCESS,
// LIBUSB_ERROR_NO_DEVICE and LIBUSB_ERROR_BUSY.
constexpr int accessDenied = -3, noDevice = -4, busy = -6;
// Read by hex digits: 01 is the bus, 2 and 3 are the ports, the zeros after them end the path, and
// the last 1 is interface A.
constexpr FT_DWORD boardLocation = 0x01230001;  // bus 1, ports 2.3, interface A

// The library's entry point, answering as a test sets it and noting what it was asked.
struct FakeLibrary {
    bool knows = true;
    TarnflashOpenFailure answer{};
    // Starts at a value that no test passes as a location, so finding it unchanged proves that the
    // entry point was not called.
    FT_DWORD askedFor = 0xFFFFFFFF;
};
// Global because fakeEntry is passed as a plain function pointer and can carry no state of its
// own; SetUp resets it before each test.
FakeLibrary fake;

// Returns 0 and leaves the caller's struct untouched when the library is to know nothing.
// Otherwise it hands out the stored answer with the location that was asked for, so a test sets
// just the step and the code.
int FT_API fakeEntry(FT_DWORD locId, TarnflashOpenFailure* failure) {
    fake.askedFor = locId;
    if (!fake.knows) return 0;
    *failure = fake.answer;
    failure->locId = locId;
    return 1;
}

class OpenDiagnosis : public testing::Test {
protected:
    void SetUp() override { fake = FakeLibrary(); }
    void answer(int step, int code) { fake.answer = {0, step, code}; }
    // A system with the board in sysfs (interface A held through usbfs) and, if asked, the rule.
    boardaccess::SystemView system(bool withSysfs, const char* ruleFolder = nullptr) {
        // This helper only adds to the working directory: a sys tree or rule file from an earlier
        // call stays, so tests that need it gone remove it themselves.
        boardaccess::SystemView view{"sys", "root"};
        std::filesystem::create_directories("root");
        if (withSysfs) writeSysfsFixture("sys", tarnBoardAt23());
        if (ruleFolder != nullptr) {
            std::filesystem::create_directories(std::filesystem::path("root") / ruleFolder);
            // The temporary stream is closed at the end of the statement, so the rule file is
            // complete before the view is used.
            std::ofstream(std::filesystem::path("root") / ruleFolder / boardaccess::udevRuleName) << "# rule\n";
        }
        return view;
    }
};

struct ReasonCase {
    int step;
    int code;
    bool withSysfs;
    std::vector<std::string> parts;  // each must be in the line
};

TEST_F(OpenDiagnosis, TellsEachReasonWithWhatToDo) {
    // The same step and code can appear with and without sysfs: a busy claim names usbfs and the
    // lsof command when the tree is there, and just the interface when it is not.
    const ReasonCase cases[] = {
        {TARNFLASH_OPEN_STEP_OPEN, accessDenied, false,
         {"The board TA7000001A (USB bus 1, port 2.3) cannot be opened: permission denied (LIBUSB_ERROR_ACCESS)",
          "install the udev rule 60-tarnflash.rules", "packaging/60-tarnflash.rules", "unplug the board and plug it in again",
          "join the group plugdev"}},
        {TARNFLASH_OPEN_STEP_CLAIM, busy, true,
         {"busy: another program holds interface A through libusb (usbfs) (LIBUSB_ERROR_BUSY)",
          "sudo lsof /dev/bus/usb/001/007 names it"}},
        {TARNFLASH_OPEN_STEP_CLAIM, busy, false, {"busy: another program holds interface A (LIBUSB_ERROR_BUSY)"}},
        {TARNFLASH_OPEN_STEP_DETACH, accessDenied, false,
         {"the kernel's serial driver could not be detached from interface A (LIBUSB_ERROR_ACCESS)",
          "echo -n 1-2.3:1.0 | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind", "sudo rmmod ftdi_sio"}},
        {TARNFLASH_OPEN_STEP_OPEN, noDevice, false, {"it is gone (LIBUSB_ERROR_NO_DEVICE); plug it in again"}},
        {TARNFLASH_OPEN_STEP_OPEN, -1, false, {"its USB device could not be opened (LIBUSB_ERROR_IO)"}},
    };
    for (const ReasonCase& c : cases) {
        answer(c.step, c.code);
        const auto line = boardaccess::failedOpenLine({boardLocation, "TA7000001A"}, fakeEntry, system(c.withSysfs));
        ASSERT_TRUE(line) << c.step;
        for (const std::string& part : c.parts) EXPECT_NE(line->find(part), std::string::npos) << *line;
        EXPECT_EQ(fake.askedFor, boardLocation);
        // Without this the tree written for the busy case would still be there for the next one,
        // which expects a line made without sysfs.
        std::filesystem::remove_all("sys");
    }
}

TEST_F(OpenDiagnosis, ADriverThatSysfsNamesIsNamed) {
    FixtureDevice board = tarnBoardAt23();
    // Replaces the whole map, so interface B is left without a driver too. The tree is written by
    // hand because system() would bind interface A to usbfs.
    board.drivers = {{0, "ftdi_sio"}};
    writeSysfsFixture("sys", board);
    answer(TARNFLASH_OPEN_STEP_DETACH, accessDenied);
    const auto detach = boardaccess::failedOpenLine({boardLocation, "TA7000001A"}, fakeEntry, {"sys", "root"});
    ASSERT_TRUE(detach);
    EXPECT_NE(detach->find("the kernel driver ftdi_sio could not be detached"), std::string::npos) << *detach;
    answer(TARNFLASH_OPEN_STEP_CLAIM, busy);
    const auto held = boardaccess::failedOpenLine({boardLocation, "TA7000001A"}, fakeEntry, {"sys", "root"});
    ASSERT_TRUE(held);
    EXPECT_NE(held->find("the kernel driver ftdi_sio holds interface A"), std::string::npos) << *held;
}

TEST_F(OpenDiagnosis, AnInstalledRuleIsNamedByItsPath) {
    answer(TARNFLASH_OPEN_STEP_OPEN, accessDenied);
    for (const char* folder : {"etc/udev/rules.d", "usr/lib/udev/rules.d"}) {
        // Clears the rule of the previous pass; otherwise the one under etc would still be
        // installed when the usr/lib folder is tried.
        std::filesystem::remove_all("root");
        const auto line = boardaccess::failedOpenLine({boardLocation, "TA7000001A"}, fakeEntry, system(false, folder));
        ASSERT_TRUE(line);
        const std::string installed = std::string("the udev rule /") + folder + "/60-tarnflash.rules is installed";
        EXPECT_NE(line->find(installed), std::string::npos) << *line;
        // With the rule installed, the advice to install it from the packaging folder must be
        // gone.
        EXPECT_EQ(line->find("packaging/"), std::string::npos) << *line;
    }
}

// Nor does a device that failed after it was opened and claimed: that is the device's failure.
TEST_F(OpenDiagnosis, WithoutAnAnswerTheCallerKeepsItsOwnLine) {
    // Three ways to get no line: no entry point at all, a failure at a step other than open, claim
    // or detach, and an entry point that returns 0.
    EXPECT_FALSE(boardaccess::failedOpenLine({boardLocation, "TA7000001A"}, nullptr, system(false)));
    answer(TARNFLASH_OPEN_STEP_OTHER, 0);
    EXPECT_FALSE(boardaccess::failedOpenLine({boardLocation, "TA7000001A"}, fakeEntry, system(false)));
    fake.knows = false;
    EXPECT_FALSE(boardaccess::failedOpenLine({boardLocation, "TA7000001A"}, fakeEntry, system(false)));
}

TEST_F(OpenDiagnosis, AnUnnamedDeviceIsNamedFromSysfsWhenItCanBe) {
    answer(TARNFLASH_OPEN_STEP_OPEN, accessDenied);
    // The serial is empty here, so the name has to come from sysfs: TA7000001 there plus the
    // letter of interface A gives TA7000001A.
    const auto named = boardaccess::unnamedDeviceLine({boardLocation, ""}, fakeEntry, system(true));
    ASSERT_TRUE(named);
    // rfind with position 0 can match only at the start, so this checks how the line begins.
    EXPECT_EQ(named->rfind("The board TA7000001A (USB bus 1, port 2.3) cannot be opened: permission denied", 0), 0u)
        << *named;
    std::filesystem::remove_all("sys");
    const auto unknown = boardaccess::unnamedDeviceLine({boardLocation, ""}, fakeEntry, system(false));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->rfind("An FTDI device that may be a Tarn board (USB bus 1, port 2.3) cannot be opened", 0), 0u)
        << *unknown;
}

TEST_F(OpenDiagnosis, AnUnnamedDeviceThatSysfsNamesOtherwiseIsNoBoard) {
    answer(TARNFLASH_OPEN_STEP_OPEN, accessDenied);
    FixtureDevice other = tarnBoardAt23();
    // Vendor and product numbers stay 0403:6010 as on a Tarn board, so the product string alone
    // rules the device out, with or without the entry point.
    other.files["product"] = "Dual RS232-HS";
    writeSysfsFixture("sys", other);
    EXPECT_FALSE(boardaccess::unnamedDeviceLine({boardLocation, ""}, fakeEntry, {"sys", "root"}));
    EXPECT_FALSE(boardaccess::unnamedDeviceLine({boardLocation, ""}, nullptr, {"sys", "root"}));
}

TEST_F(OpenDiagnosis, WithoutTheEntryPointAnUnnamedDeviceInUseMayBeTheBoard) {
    const auto line = boardaccess::unnamedDeviceLine({boardLocation, ""}, nullptr, system(false));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("An FTDI device that is in use may be the board (USB bus 1, port 2.3): close the program "
                          "that holds it, or check that this user may open it",
                          0),
              0u)
        << *line;
    EXPECT_EQ(fake.askedFor, 0xFFFFFFFFu);  // nothing to ask
}

TEST_F(OpenDiagnosis, AnUnnamedDeviceTheLibraryKnowsNothingOfIsNotTold) {
    // An entry point that returns 0 gives no line, unlike a null one, which still yields the hint
    // that the device may be the board.
    fake.knows = false;
    EXPECT_FALSE(boardaccess::unnamedDeviceLine({boardLocation, ""}, fakeEntry, system(false)));
}

}  // namespace
