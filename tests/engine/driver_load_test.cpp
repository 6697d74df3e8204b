// Driver loading in a process of its own: which library is found, and what a library that is
// missing or incomplete does to the scan and the open. The probe links no simulator; the library
// it gets is decided by LD_LIBRARY_PATH and by the folders beside it.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

struct ProbeReport {
    std::map<std::string, long> facts;
    std::vector<std::string> log;
};

// Runs the probe with LD_LIBRARY_PATH set to libraryPath, or unset when it is null.
ProbeReport runProbe(const std::string& probe, const char* libraryPath) {
    std::string command = libraryPath != nullptr
                              ? "LD_LIBRARY_PATH='" + std::string(libraryPath) + "' "
                              : std::string("env -u LD_LIBRARY_PATH ");
    command += "'" + probe + "'";
    ProbeReport report;
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return report;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::string::size_type blank = text.find(' ');
        const std::string key = text.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : text.substr(blank + 1);
        if (key == "log")
            report.log.push_back(value);
        else
            report.facts[key] = std::stol(value);
    }
    EXPECT_EQ(pclose(out), 0) << command;
    return report;
}

std::string variant(const char* function) {
    return std::string(TARNFLASH_SIM_VARIANTS_DIR) + "/no-" + function;
}

const char notLoadedScan[] = "The D2XX driver library is not loaded, no device can be found...";
const char notLoadedOpen[] = "The D2XX driver library is not loaded, no device can be opened...";

}  // namespace

TEST(DriverLoading, MissingLibraryIsNamedAndScanAndOpenRefuse) {
    const std::filesystem::path empty = std::filesystem::current_path() / "no-driver-here";
    std::filesystem::create_directory(empty);
    const ProbeReport report = runProbe(TARNFLASH_PROBE_ISOLATED, empty.c_str());
    EXPECT_EQ(report.facts.at("load"), 1157);
    EXPECT_EQ(report.facts.at("loaded"), 0);
    EXPECT_NE(report.facts.at("scan"), 0);
    EXPECT_NE(report.facts.at("open"), 0);
    EXPECT_THAT(report.log, ElementsAre("Error : Unable to load libftd2xx.so..", notLoadedScan, notLoadedOpen));
}

// A library that lacks one entry point counts as no library: the scan and the open call nothing.
TEST(DriverLoading, IncompleteLibraryStopsAtTheMissingEntryAndIsNotUsed) {
    struct Case {
        const char* function;
        const char* line;
        int writeSlot;  // FT_Write comes right after FT_Read in the load order
    };
    const Case cases[] = {
        {"FT_Read", "Error : Could not get proc address for FT_Read..", 0},
        {"FT_SetBitMode", "Error : Could not get proc address for FT_SetBitmode..", 1},
        {"FT_SetLatencyTimer", "Error : Could not get proc address for FT_SetLatencyTimer..", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const ProbeReport report = runProbe(TARNFLASH_PROBE_ISOLATED, variant(c.function).c_str());
        EXPECT_EQ(report.facts.at("load"), 1114);
        EXPECT_EQ(report.facts.at("loaded"), 0);
        EXPECT_EQ(report.facts.at("write-slot"), c.writeSlot);
        EXPECT_NE(report.facts.at("scan"), 0);
        EXPECT_NE(report.facts.at("open"), 0);
        EXPECT_EQ(report.facts.at("calls"), 0);
        EXPECT_THAT(report.log, ElementsAre(c.line, notLoadedScan, notLoadedOpen));
    }
}

TEST(DriverLoading, TheSystemLoaderIsAskedFirst) {
    const ProbeReport report = runProbe(TARNFLASH_PROBE_ISOLATED, TARNFLASH_SIM_LIBRARY_DIR);
    EXPECT_EQ(report.facts.at("load"), 0);
    EXPECT_EQ(report.facts.at("scan"), 0);
    EXPECT_EQ(report.facts.at("open"), 0);
    EXPECT_GT(report.facts.at("calls"), 0);
    EXPECT_THAT(report.log, testing::IsEmpty());
}

// Without a library on the loader's path, the copy in <program>/../lib/tarnflash/ is used; a
// variant found through LD_LIBRARY_PATH still wins over it.
TEST(DriverLoading, ThePrivateFolderIsTheFallback) {
    const ProbeReport fallback = runProbe(TARNFLASH_PROBE_PRIVATE, nullptr);
    EXPECT_EQ(fallback.facts.at("load"), 0);
    EXPECT_EQ(fallback.facts.at("open"), 0);
    EXPECT_THAT(fallback.log, testing::IsEmpty());

    const ProbeReport first = runProbe(TARNFLASH_PROBE_PRIVATE, variant("FT_Read").c_str());
    EXPECT_EQ(first.facts.at("load"), 1114);
}

// The current directory is not searched, even when it holds a library of that name.
TEST(DriverLoading, TheCurrentDirectoryIsNotSearched) {
    namespace fs = std::filesystem;
    fs::copy_file(fs::path(TARNFLASH_SIM_LIBRARY_DIR) / "libftd2xx.so", "libftd2xx.so",
                  fs::copy_options::overwrite_existing);
    const fs::path empty = fs::current_path() / "still-no-driver";
    fs::create_directory(empty);
    const ProbeReport report = runProbe(TARNFLASH_PROBE_ISOLATED, empty.c_str());
    EXPECT_EQ(report.facts.at("load"), 1157);
}
