// The probe's runs on POSIX: the loader searches LD_LIBRARY_PATH (and its usual folders), then the
// tool looks in <program>/../lib/tarnflash/; the current directory is not searched. Also the test
// of that private folder, which only this platform has.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_probe_runs.h"

namespace fs = std::filesystem;

namespace {

// Runs the probe with LD_LIBRARY_PATH set to libraryPath, or unset when it is null.
ProbeReport runProbe(const std::string& probe, const char* libraryPath) {
    std::string command = libraryPath != nullptr ? "LD_LIBRARY_PATH='" + std::string(libraryPath) + "' "
                                                 : std::string("env -u LD_LIBRARY_PATH ");
    command += "'" + probe + "'";
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return {};
    }
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) output += buffer;
    EXPECT_EQ(pclose(out), 0) << command;
    return parseProbeReport(output);
}

std::string variantFolder(const char* function) {
    return std::string(TARNFLASH_SIM_VARIANTS_DIR) + "/no-" + function;
}

// An empty folder to point LD_LIBRARY_PATH at.
fs::path emptyFolder(const char* name) {
    const fs::path folder = fs::current_path() / name;
    fs::create_directory(folder);
    return folder;
}

}  // namespace

const char driverLibraryName[] = "libftd2xx.so";

ProbeReport runProbeWithoutLibrary() {
    return runProbe(TARNFLASH_PROBE_ISOLATED, emptyFolder("no-driver-here").c_str());
}

ProbeReport runProbeFinding(const char* missingFunction) {
    return runProbe(TARNFLASH_PROBE_ISOLATED,
                    missingFunction == nullptr ? TARNFLASH_SIM_LIBRARY_DIR : variantFolder(missingFunction).c_str());
}

std::vector<UnsearchedPlace> unsearchedPlaces() {
    return {{"the current directory", [] {
                 fs::copy_file(fs::path(TARNFLASH_SIM_LIBRARY_DIR) / driverLibraryName, driverLibraryName,
                               fs::copy_options::overwrite_existing);
                 const ProbeReport report = runProbe(TARNFLASH_PROBE_ISOLATED, emptyFolder("still-no-driver").c_str());
                 fs::remove(driverLibraryName);
                 return report;
             }}};
}

// Without a library on the loader's path, the copy in <program>/../lib/tarnflash/ is used; a
// variant found through LD_LIBRARY_PATH still wins over it.
TEST(DriverLoading, ThePrivateFolderIsTheFallback) {
    const ProbeReport fallback = runProbe(TARNFLASH_PROBE_PRIVATE, nullptr);
    EXPECT_EQ(fallback.facts.at("load"), 0);
    EXPECT_EQ(fallback.facts.at("open"), 0);
    EXPECT_THAT(fallback.log, testing::IsEmpty());

    const ProbeReport first = runProbe(TARNFLASH_PROBE_PRIVATE, variantFolder("FT_Read").c_str());
    EXPECT_EQ(first.facts.at("load"), 1114);
}
