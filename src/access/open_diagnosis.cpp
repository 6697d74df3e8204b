/*
 * Explains in one sentence which board could not be opened, why, and what the user can do. The two
 * public line functions ask the library's entry point for the failed step and libusb code, collect
 * what the location id and sysfs tell into Facts, and join who() with reasonLine(). A failure
 * after the device was reached gives no line. Where a fact is absent, the helpers fall back to
 * vaguer wording, so a line can be made without sysfs.
 */
#include "access/open_diagnosis.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "access/usb_sysfs.h"

namespace boardaccess {
namespace {

// libusb's codes (libusb.h), which the tool itself does not link.
constexpr int errorIo = -1, errorAccess = -3, errorNoDevice = -4, errorNotFound = -5, errorBusy = -6;

// Looked for inside the sysfs product string, which describes the whole device and so has no
// interface letter at its end.
const char productMatchText[] = "Tarn Artix 7 FPGA Module";

// sysfs is filled only when place is, because the device's folder is found through its place.
struct Facts {
    std::optional<UsbPlace> place;
    std::optional<SysfsUsbDevice> sysfs;
};

Facts factsOf(const DeviceSeen& device, const SystemView& view) {
    Facts facts;
    facts.place = placeOfLocation(device.locId);
    if (facts.place) facts.sysfs = readSysfsDevice(view.sysfsRoot, *facts.place);
    return facts;
}

// Interface 0 is A and 1 is B; A is also the answer when the place is unknown.
char interfaceLetter(const Facts& facts) {
    return static_cast<char>('A' + (facts.place ? facts.place->interface : 0));
}

// "The board TA7000001A (USB bus 1, port 2)", naming the board by sysfs when the list could not.
std::string who(const DeviceSeen& device, const Facts& facts) {
    std::string serial = device.serial;
    // The sysfs serial belongs to the whole device, so the letter is added to match the form in
    // DeviceSeen: "TA7000001" with interface 0 becomes "TA7000001A".
    if (serial.empty() && facts.sysfs && !facts.sysfs->serial.empty())
        serial = facts.sysfs->serial + interfaceLetter(facts);
    const std::string where = facts.place ? " (" + placeText(*facts.place) + ")" : "";
    if (!serial.empty()) return "The board " + serial + where;
    if (facts.sysfs && !facts.sysfs->productName.empty()) return "A Tarn board" + where;
    return "An FTDI device that may be a Tarn board" + where;
}

// A device number of 0 means sysfs did not tell it, so words take the place of a path that would
// name no device.
std::string deviceNode(const Facts& facts) {
    if (!facts.place || !facts.sysfs || facts.sysfs->deviceNumber == 0) return "its /dev/bus/usb node";
    char path[40];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", facts.place->bus, facts.sysfs->deviceNumber);
    return path;
}

// A rule file that is already there only has to be applied to the plugged-in board; otherwise it
// has to be copied first. Joining the group is offered either way. The text starts in lower case
// and has no full stop because callers set it inside their own sentence.
std::string permissionAdvice(const SystemView& view) {
    const std::string group = "or join the group plugdev (sudo usermod -aG plugdev $USER, then log in again)";
    const std::string installed = installedUdevRule(view);
    if (!installed.empty())
        return "the udev rule " + installed +
               " is installed: unplug the board and plug it in again (or sudo udevadm control --reload-rules && "
               "sudo udevadm trigger), " + group;
    return std::string("install the udev rule ") + udevRuleName +
           " (sudo cp packaging/" + udevRuleName + " /etc/udev/rules.d/ from the source tree, or from "
           "<prefix>/lib/udev/rules.d after an install to a prefix of your own), then unplug the board and plug "
           "it in again, " + group;
}

// usbfs is the driver sysfs shows when a program has claimed the interface through libusb, so it
// points to a program and not to a kernel driver. With no driver name the holder is put down as
// another program.
std::string busyLine(const Facts& facts, const std::string& code) {
    const std::string driver = facts.sysfs ? facts.sysfs->interfaceDriver : "";
    const std::string iface = std::string("interface ") + interfaceLetter(facts);
    std::string holder = "another program holds " + iface;
    if (driver == "usbfs")
        holder = "another program holds " + iface + " through libusb (usbfs)";
    else if (!driver.empty())
        holder = "the kernel driver " + driver + " holds " + iface;
    return "busy: " + holder + " (" + code + "); close that program (sudo lsof " + deviceNode(facts) +
           " names it) and try again";
}

std::string detachLine(const Facts& facts, const std::string& code) {
    const bool named = facts.sysfs && !facts.sysfs->interfaceDriver.empty();
    // The kernel's driver for FTDI serial ports, unless sysfs names another.
    const std::string driver = named ? facts.sysfs->interfaceDriver : "ftdi_sio";
    const std::string whose = named ? "the kernel driver " + driver : "the kernel's serial driver";
    std::string interfaceName = "its interface";
    // The unbind file takes the interface's sysfs name: bus 1, port 2, interface 0 give "1-2:1.0".
    if (facts.place) interfaceName = deviceFolderName(*facts.place) + ":1." + std::to_string(facts.place->interface);
    return whose + " could not be detached from interface " + interfaceLetter(facts) + " (" + code +
           "); unbind it (echo -n " + interfaceName + " | sudo tee /sys/bus/usb/drivers/" + driver +
           "/unbind) or unload it (sudo rmmod " + driver + "), then try again";
}

// The code is looked at before the step, because a refused or vanished device needs the same
// advice at more than one step.
std::string reasonLine(const TarnflashOpenFailure& failure, const Facts& facts, const SystemView& view) {
    const std::string code = libusbErrorName(failure.libusb);
    // Detaching works on a device that is already open, so a refusal there is not answered with
    // advice about the node's permissions but goes on to detachLine.
    if (failure.libusb == errorAccess && failure.step != TARNFLASH_OPEN_STEP_DETACH)
        return "permission denied (" + code + "); " + permissionAdvice(view);
    if (failure.libusb == errorNoDevice) return "it is gone (" + code + "); plug it in again";
    switch (failure.step) {
    case TARNFLASH_OPEN_STEP_CLAIM: return busyLine(facts, code);
    case TARNFLASH_OPEN_STEP_DETACH: return detachLine(facts, code);
    default: break;
    }
    // Left for the open step with a code other than access denied or no device.
    return "its USB device could not be opened (" + code + "); unplug it and plug it in again";
}

// The device itself could not be reached (opened, freed from its driver, claimed); a failure
// after that is the device's, not the user's situation.
bool reachingFailed(const TarnflashOpenFailure& failure) {
    return failure.step == TARNFLASH_OPEN_STEP_OPEN || failure.step == TARNFLASH_OPEN_STEP_DETACH ||
           failure.step == TARNFLASH_OPEN_STEP_CLAIM;
}

// Only a known, different name rules a device out; an absent or empty one leaves it a possible
// board.
bool namedAsAnotherProduct(const Facts& facts) {
    return facts.sysfs && !facts.sysfs->productName.empty() &&
           facts.sysfs->productName.find(productMatchText) == std::string::npos;
}

}  // namespace

std::string installedUdevRule(const SystemView& view) {
    // The first folder that holds the rule wins. The names have no leading slash because joining
    // an absolute path would discard filesRoot; the slash is put back in the result, which
    // therefore never shows filesRoot.
    for (const char* folder : {"etc/udev/rules.d", "usr/lib/udev/rules.d", "lib/udev/rules.d"}) {
        std::error_code error;
        // The error code form makes a folder that cannot be looked into count as one without the
        // rule, where the other form would throw.
        if (std::filesystem::is_regular_file(std::filesystem::path(view.filesRoot) / folder / udevRuleName, error))
            return std::string("/") + folder + "/" + udevRuleName;
    }
    return {};
}

std::string libusbErrorName(int code) {
    switch (code) {
    case errorIo: return "LIBUSB_ERROR_IO";
    case errorAccess: return "LIBUSB_ERROR_ACCESS";
    case errorNoDevice: return "LIBUSB_ERROR_NO_DEVICE";
    case errorNotFound: return "LIBUSB_ERROR_NOT_FOUND";
    case errorBusy: return "LIBUSB_ERROR_BUSY";
    default: break;
    }
    return "libusb error " + std::to_string(code);
}

std::optional<std::string> failedOpenLine(const DeviceSeen& device, PFN_tarnflash_open_failure entry,
                                          const SystemView& view) {
    TarnflashOpenFailure failure{};
    // The order matters: the pointer is tested before the call, and a location of 0 identifies no
    // device to ask about. The failure is used only when the entry point answers 1.
    if (entry == nullptr || device.locId == 0 || entry(device.locId, &failure) != 1) return std::nullopt;
    if (!reachingFailed(failure)) return std::nullopt;
    const Facts facts = factsOf(device, view);
    return who(device, facts) + " cannot be opened: " + reasonLine(failure, facts, view);
}

std::optional<std::string> unnamedDeviceLine(const DeviceSeen& device, PFN_tarnflash_open_failure entry,
                                             const SystemView& view) {
    const Facts facts = factsOf(device, view);
    // Tested before the entry point is looked at, so another product stays unmentioned whether or
    // not the library can explain failures.
    if (namedAsAnotherProduct(facts)) return std::nullopt;
    // With neither step nor code to go by, the line offers both remedies: closing the holder and
    // gaining permission.
    if (entry == nullptr) {
        std::string line = "An FTDI device that is in use may be the board";
        if (facts.place) line += " (" + placeText(*facts.place) + ")";
        return line + ": close the program that holds it, or check that this user may open it (" +
               permissionAdvice(view) + ")";
    }
    TarnflashOpenFailure failure{};
    if (device.locId == 0 || entry(device.locId, &failure) != 1 || !reachingFailed(failure)) return std::nullopt;
    return who(device, facts) + " cannot be opened: " + reasonLine(failure, facts, view);
}

}  // namespace boardaccess
