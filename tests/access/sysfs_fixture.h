// A small sysfs-like tree in the working directory: a USB device's attribute files and the
// driver link of each interface, as Linux shows them under bus/usb/devices.
#ifndef TARNFLASH_TESTS_ACCESS_SYSFS_FIXTURE_H
#define TARNFLASH_TESTS_ACCESS_SYSFS_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

struct FixtureDevice {
    std::string folder;                         // "1-2.3"
    std::map<std::string, std::string> files;   // attribute name -> its first line
    std::map<int, std::string> drivers;         // interface number -> bound driver's name
};

// Writes the device under root/bus/usb/devices and returns root.
inline std::string writeSysfsFixture(const std::string& root, const FixtureDevice& device) {
    namespace fs = std::filesystem;
    const fs::path devices = fs::path(root) / "bus" / "usb" / "devices";
    const fs::path folder = devices / device.folder;
    fs::create_directories(folder);
    for (const auto& [name, value] : device.files) std::ofstream(folder / name) << value << "\n";
    for (const auto& [number, driver] : device.drivers) {
        const fs::path interfaceFolder = folder / (device.folder + ":1." + std::to_string(number));
        fs::create_directories(interfaceFolder);
        fs::create_directories(fs::path(root) / "bus" / "usb" / "drivers" / driver);
        fs::create_directory_symlink("../../../../bus/usb/drivers/" + driver, interfaceFolder / "driver");
    }
    return root;
}

// A Tarn board at bus 1, ports 2.3: device number 7, interface A held through usbfs, B by ftdi_sio.
inline FixtureDevice tarnBoardAt23() {
    return {"1-2.3",
            {{"idVendor", "0403"},
             {"idProduct", "6010"},
             {"product", "Tarn Artix 7 FPGA Module"},
             {"serial", "TA7000001"},
             {"devnum", "7"},
             {"bConfigurationValue", "1"}},
            {{0, "usbfs"}, {1, "ftdi_sio"}}};
}

#endif
