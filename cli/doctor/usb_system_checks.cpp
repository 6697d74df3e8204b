/*
 * Builds the three USB checks from the facts in UsbSystem, with one device list and one rule path
 * shared between them. The early returns cover systems where sysfs cannot answer, and give the
 * same three ids in the same order as the full run. After that the number of devices this user may
 * not open weighs on all three: it fails the devices check, and when it is zero a missing group is
 * forgiven, as is a missing rule if a device is present.
 */
#include "doctor/usb_system_checks.h"

#include <algorithm>

#include "exit_codes.h"

namespace doctor {
namespace {

const char* const devicesTitle = "FTDI devices";
const char* const udevTitle = "udev rule";
const char* const groupsTitle = "groups";
const char* const accessGroup = "plugdev";

std::vector<Check> allNotApplicable(const std::string& why) {
    return {notApplicable("usb_devices", devicesTitle, why), notApplicable("udev_rule", udevTitle, why),
            notApplicable("groups", groupsTitle, why)};
}

std::string installRuleAdvice() {
    return std::string("sudo cp packaging/") + boardaccess::udevRuleName +
           " /etc/udev/rules.d/ from the source tree (or from <prefix>/lib/udev/rules.d after an install to a prefix "
           "of your own), then sudo udevadm control --reload-rules && sudo udevadm trigger, or unplug the board and "
           "plug it in again";
}

// Zero for an empty list as well, so a caller that must tell "no devices" from "all may be opened"
// has to test for an empty list itself.
std::size_t unopenable(const std::vector<boardaccess::FtdiDevice>& devices) {
    return static_cast<std::size_t>(
        std::count_if(devices.begin(), devices.end(), [](const boardaccess::FtdiDevice& d) { return !d.mayOpen; }));
}

// Meant for a list with at least one device; usbSystemChecks sends an empty one to noDevicesCheck.
// On failure installedRule picks the advice: with a rule in place, replugging or joining the group
// is what remains, without one the rule has to be installed first.
Check devicesCheck(const std::vector<boardaccess::FtdiDevice>& devices, const std::string& installedRule) {
    const std::size_t closed = unopenable(devices);
    const std::string count = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices");
    Check check = closed == 0 ? passed("usb_devices", devicesTitle, count + ", this user may open each")
                              : failed("usb_devices", devicesTitle,
                                       count + ", this user may not open " + std::to_string(closed) + " of them",
                                       installedRule.empty()
                                           ? "install the udev rule: " + installRuleAdvice()
                                           : "the udev rule " + installedRule +
                                                 " is installed: unplug the board and plug it in again, or join "
                                                 "the group plugdev (sudo usermod -aG plugdev $USER, then log in "
                                                 "again)",
                                       exitNoBoard);
    // Replaces the default JSON object with an array, one element a device, so that push_back
    // below appends.
    check.data = nlohmann::json::array();
    for (const boardaccess::FtdiDevice& device : devices) {
        check.details.push_back(boardaccess::describeDevice(device));
        nlohmann::json interfaces = nlohmann::json::array();
        // Interfaces are numbered from 0 and shown as letters: 0 is A, 1 is B.
        for (const boardaccess::InterfaceDriver& i : device.interfaces)
            interfaces.push_back({{"interface", std::string(1, static_cast<char>('A' + i.number))}, {"driver", i.driver}});
        // The port is what follows the first '-' in folder: "1-4.2" gives "4.2". With no '-', npos
        // + 1 wraps to 0 and the whole text is kept.
        check.data.push_back({{"vendor", device.vendor},
                              {"product", device.product},
                              {"product_name", device.productName},
                              {"serial", device.serial},
                              {"bus", device.bus},
                              {"port", device.folder.substr(device.folder.find('-') + 1)},
                              {"node", device.node},
                              {"may_open", device.mayOpen},
                              {"interfaces", interfaces}});
    }
    return check;
}

Check noDevicesCheck() {
    return failed("usb_devices", devicesTitle, "none on USB",
                  "check the cable and the port: lsusb -d 0403:6010 must show the board; try another cable (some "
                  "only charge) or a port on the computer itself rather than a hub",
                  exitNoBoard);
}

Check udevCheck(const std::string& installedRule, const std::vector<boardaccess::FtdiDevice>& devices) {
    if (!installedRule.empty()) return passed("udev_rule", udevTitle, "installed: " + installedRule);
    const std::string missing = std::string(boardaccess::udevRuleName) + " is not installed";
    // The test for an empty list is needed because unopenable is 0 there too: with no device
    // present nothing shows that access works, so the missing rule is a failure and not a note.
    if (!devices.empty() && unopenable(devices) == 0)
        return note("udev_rule", udevTitle, missing + "; this user may open every FTDI device all the same");
    return failed("udev_rule", udevTitle, missing, installRuleAdvice(), exitNoBoard);
}

Check groupsCheck(const std::vector<std::string>& groups, const std::vector<boardaccess::FtdiDevice>& devices) {
    std::string names;
    for (const std::string& group : groups) names += (names.empty() ? "" : ", ") + group;
    if (names.empty()) names = "none";
    const bool member = std::find(groups.begin(), groups.end(), accessGroup) != groups.end();
    // Membership matters only when a device is closed to this user. With no devices the count is
    // 0, so this passes even outside the group.
    Check check = member || unopenable(devices) == 0
                      ? passed("groups", groupsTitle, names)
                      : failed("groups", groupsTitle, names + " (not plugdev)",
                               "join the group plugdev, which the udev rule gives the board to (sudo usermod -aG "
                               "plugdev $USER, then log in again)",
                               exitNoBoard);
    // Only for a pass without membership; the failure above already carries its advice to join.
    if (!member && check.outcome == Outcome::passed)
        check.details.push_back("not in plugdev: the udev rule gives the board to the user at the machine's seat; "
                                "over ssh, join plugdev");
    check.data = {{"groups", groups}, {"plugdev", member}};
    return check;
}

}  // namespace

std::vector<Check> usbSystemChecks(const UsbSystem& system, std::size_t boardsListed) {
    if (!system.usesUdev) return allNotApplicable("on this system the D2XX driver decides who may open a device");
    const auto devices = boardaccess::ftdiDevices(system.view, system.mayOpen);
    // No list at all means sysfs has no USB to show; an empty list means a bus without FTDI
    // devices, which is judged below.
    if (!devices) return allNotApplicable("this system shows no USB devices in sysfs");
    // No device in sysfs but two boards listed: not applicable. No device and no board listed: the
    // run goes on and noDevicesCheck fails.
    if (devices->empty() && boardsListed > 0)
        return allNotApplicable("sysfs shows no FTDI device: the boards listed are not on this system's USB, as "
                                "simulated boards are not");
    const std::string installedRule = boardaccess::installedUdevRule(system.view);
    // The devices check stands first because the report takes its exit code from the first
    // failure.
    return {devices->empty() ? noDevicesCheck() : devicesCheck(*devices, installedRule),
            udevCheck(installedRule, *devices), groupsCheck(system.groups, *devices)};
}

}  // namespace doctor
