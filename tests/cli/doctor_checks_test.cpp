// The doctor's checks that need no board: what the system says about USB access, read from a
// fixture tree, and the write test's refusals, erase unit and pattern.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "doctor/driver_library_check.h"
#include "doctor/usb_system_checks.h"
#include "doctor/write_test.h"
#include "exit_codes.h"
#include "sysfs_fixture.h"

namespace {

using doctor::Outcome;

// One state of a machine and the outcomes expected from it. Each case needs a root of its own: the
// trees are written to disk and checksOf does not clear them, so a board or rule left by one case
// would show up in another that shared its root.
struct SystemCase {
    const char* name;
    const char* root;     // the fixture tree: sysfs under root/sys, the udev rule under root/files
    bool withBoard;       // a Tarn board in sysfs
    bool mayOpen;         // this user may open its node
    bool ruleInstalled;
    std::vector<std::string> groups;
    // Boards the tool itself found, given separately from sysfs so that the two can disagree, as
    // they do with simulated boards.
    std::size_t boardsListed;
    std::vector<Outcome> outcomes;  // usb_devices, udev_rule, groups
};

// Builds the case's tree under the working directory, then runs the checks with that tree and the
// case's answers in place of the real system's.
std::vector<doctor::Check> checksOf(const SystemCase& c) {
    const std::string root = c.root;
    // Created even without a board: an empty device directory means that nothing is plugged in,
    // while a missing one makes the checks not applicable.
    std::filesystem::create_directories(root + "/sys/bus/usb/devices");
    if (c.withBoard) writeSysfsFixture(root + "/sys", tarnBoardAt23());
    if (c.ruleInstalled) {
        std::filesystem::create_directories(root + "/files/etc/udev/rules.d");
        std::ofstream(root + "/files/etc/udev/rules.d/60-tarnflash.rules") << "# rule\n";
    }
    doctor::UsbSystem system;
    system.view = {root + "/sys", root + "/files"};
    const bool mayOpen = c.mayOpen;
    // Gives the same answer for whatever path is asked about, so no case needs a real device node
    // or particular permissions.
    system.mayOpen = [mayOpen](const std::string&) { return mayOpen; };
    system.groups = c.groups;
    return doctor::usbSystemChecks(system, c.boardsListed);
}

TEST(DoctorUsbSystem, EachSituationGetsItsOutcomes) {
    using O = Outcome;
    // The outcomes depend on combinations. A missing rule is a failure when the node is closed,
    // but just a note when the user can open it anyway, and then the missing plugdev group does
    // not matter either. With rule and group in place and the node still closed, the device check
    // alone fails. No device in sysfs fails if no board is listed; if one is listed all the same,
    // sysfs has nothing to say about it and all three checks step aside.
    const SystemCase cases[] = {
        {"all well", "well", true, true, true, {"dev", "plugdev"}, 1, {O::passed, O::passed, O::passed}},
        {"no rule, no group", "closed", true, false, false, {"dev"}, 0, {O::failed, O::failed, O::failed}},
        {"rule installed, not replugged", "stale", true, false, true, {"dev", "plugdev"}, 0,
         {O::failed, O::passed, O::passed}},
        {"no rule but the node is open to the user", "open", true, true, false, {"dev"}, 1,
         {O::passed, O::note, O::passed}},
        {"no FTDI device and no board", "empty", false, true, true, {"dev"}, 0, {O::failed, O::passed, O::passed}},
        {"boards listed that sysfs does not show", "simulated", false, true, false, {"dev"}, 1,
         {O::notApplicable, O::notApplicable, O::notApplicable}},
    };
    for (const SystemCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<doctor::Check> checks = checksOf(c);
        // Fatal, since the loop below indexes three checks.
        ASSERT_EQ(checks.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(checks[i].outcome, c.outcomes[i]) << checks[i].id << ": " << checks[i].line;
            // Advice and exit code are required of failed checks; for the other outcomes this test
            // leaves them open.
            if (checks[i].outcome != Outcome::failed) continue;
            EXPECT_FALSE(checks[i].advice.empty()) << checks[i].id;
            EXPECT_EQ(checks[i].exitCode, exitNoBoard) << checks[i].id;
        }
    }
}

TEST(DoctorUsbSystem, TheDevicesLineNamesEachDeviceAndTheAdviceTheRule) {
    // The expected outcomes stay empty because checksOf does not read them; this test looks at the
    // texts. Checks are picked by position: 0 is the devices, 2 the groups.
    const std::vector<doctor::Check> checks =
        checksOf({"closed", "named", true, false, false, {"dev"}, 0, {}});
    ASSERT_EQ(checks[0].details.size(), 1u);
    EXPECT_NE(checks[0].details[0].find("serial TA7000001, USB bus 1, port 2.3"), std::string::npos);
    EXPECT_NE(checks[0].advice.find("60-tarnflash.rules"), std::string::npos) << checks[0].advice;
    EXPECT_NE(checks[2].advice.find("usermod -aG plugdev"), std::string::npos) << checks[2].advice;
}

TEST(DoctorUsbSystem, DoesNotApplyWithoutSysfsOrUdev) {
    doctor::UsbSystem system;
    system.view = {"no-sys-here", "no-files-here"};
    // Neither directory exists, so the result must be the same whether or not the system uses
    // udev.
    for (bool udev : {true, false}) {
        system.usesUdev = udev;
        for (const doctor::Check& check : doctor::usbSystemChecks(system, 0))
            EXPECT_EQ(check.outcome, Outcome::notApplicable) << check.id;
    }
}

// An identity the write test accepts, which the tests below alter one property at a time. They
// reach into sources by index, so the order matters: 0 is the size, 1 the 4 KiB erase, 2 the
// status write time.
fastflash::Identity knownChip() {
    fastflash::Identity identity;
    identity.size = 16u << 20;
    identity.chip.size = identity.size;
    identity.chip.smallErase = {0x20, 4096, 45000, 400000, 0};
    identity.chip.blockErase = {0xD8, 65536, 150000, 2000000, 0};
    // The last figure comes from an ID shared by several chips, yet this chip is accepted: such
    // doubt leads to refusal when it concerns the erase unit, not this time limit.
    identity.sources = {{"size", "16 MiB", fastflash::Source::sfdp, "SFDP"},
                        {"erase_0x20", "4 KiB", fastflash::Source::sfdp, "SFDP"},
                        {"write_status_max", "15 ms", fastflash::Source::sharedId, "what is safe"}};
    return identity;
}

// Only a chip whose erase unit is known for certain and that protects nothing is written.
TEST(DoctorWriteTest, RefusesWhatItCannotWriteSafely) {
    // Each change breaks one condition, so a refusal has a single cause. Address 16u << 20 is
    // 16777216, the first one past the end. The protected range covers the chip from 0xFC0000 up,
    // while the address tested is 0: protection anywhere refuses the test, not just at the unit to
    // be written.
    const struct {
        const char* name;
        void (*change)(fastflash::Identity&);
        std::uint32_t address;
        const char* refusal;  // empty: allowed
    } cases[] = {
        {"known chip", [](fastflash::Identity&) {}, 0x10000, ""},
        {"beyond the chip", [](fastflash::Identity&) {}, 16u << 20, "is beyond the 16777216-byte flash"},
        {"erase unit shared by several chips",
         [](fastflash::Identity& i) { i.sources[1].source = fastflash::Source::sharedId; }, 0, "several chips"},
        {"unknown chip", [](fastflash::Identity& i) { i.sources[2].source = fastflash::Source::unknownChip; }, 0,
         "not one the tool knows"},
        {"stated size", [](fastflash::Identity& i) { i.sources[0].source = fastflash::Source::stated; }, 0,
         "not one the tool knows"},
        {"protected", [](fastflash::Identity& i) { i.protectedRange = {0xFC0000, 0x1000000}; }, 0,
         "protection bits are set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that one case's change does not reach the next.
        fastflash::Identity identity = knownChip();
        c.change(identity);
        const std::string refusal = doctor::writeTestRefusal(identity, c.address);
        // An empty text is found in every string, so the allowed case needs an exact comparison; a
        // search would pass even on a refusal.
        if (std::string(c.refusal).empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

// The unit begins at the address rounded down to a multiple of its size: 0x12345 gives 0x12000 for
// 4096 bytes and 0x10000 for 65536. An opcode of 0 marks the small erase as absent, which leaves
// the block erase. The pattern is the complement of the data, so 0xA5 becomes 0x5A and each bit
// has to change.
TEST(DoctorWriteTest, TheUnitIsTheSmallestEraseAndThePatternTurnsEveryBit) {
    fastflash::ChipInfo chip = knownChip().chip;
    EXPECT_EQ(doctor::eraseUnitAt(chip, 0x12345).begin, 0x12000u);
    EXPECT_EQ(doctor::eraseUnitAt(chip, 0x12345).size, 4096u);
    chip.smallErase.opcode = 0;  // a chip that erases 64 KiB at least
    EXPECT_EQ(doctor::eraseUnitAt(chip, 0x12345).begin, 0x10000u);
    EXPECT_EQ(doctor::eraseUnitAt(chip, 0x12345).size, 65536u);
    EXPECT_EQ(doctor::testPattern({0x00, 0xFF, 0xA5}), (std::vector<std::uint8_t>{0xFF, 0x00, 0x5A}));
}

TEST(DoctorWriteTest, TheSavedCopyNeverReplacesAFile) {
    // The slash is dropped from the serial so that it cannot act as a directory separator, and the
    // address is padded to six hex digits. This name is expected where no such file exists yet, so
    // the working directory must not hold one from an earlier run.
    const std::string first = doctor::freshSaveName("TA70/01A", 0x10000);
    EXPECT_EQ(first, "tarnflash-saved-TA7001A-0x010000.bin");
    // The file has to exist before the second call, as its presence is what leads to the suffix
    // -2.
    std::ofstream(first) << "kept";
    EXPECT_EQ(doctor::freshSaveName("TA70/01A", 0x10000), "tarnflash-saved-TA7001A-0x010000-2.bin");
}

TEST(DoctorDriverLibrary, VersionReadsAsFtdiWritesIt) {
    // Each byte's hex digits are read as they stand, not converted: 0x15 gives 15, not 21. The
    // major number loses its leading zero, while the other two keep two digits.
    EXPECT_EQ(doctor::libraryVersionText(0x00030115), "3.01.15");
    EXPECT_EQ(doctor::libraryVersionText(0x00010427), "1.04.27");
}

}  // namespace
