// Driver loading in a process of its own, on every platform: which library is found, and what a
// library that is missing or incomplete does to the scan and the open. The probe links no
// simulator; the library it gets is decided by the places each platform searches, which
// driver_probe_runs_*.cpp set up.
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_probe_runs.h"

using testing::ElementsAre;

namespace {

const char notLoadedScan[] = "The D2XX driver library is not loaded, no device can be found...";
const char notLoadedOpen[] = "The D2XX driver library is not loaded, no device can be opened...";
constexpr long libraryNotFound = 1157;  // ERROR_DLL_NOT_FOUND
constexpr long libraryIncomplete = 1114;  // ERROR_DLL_INIT_FAILED

}  // namespace

ProbeReport parseProbeReport(const std::string& output) {
    ProbeReport report;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string::size_type blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "log")
            report.log.push_back(value);
        else if (!key.empty())
            report.facts[key] = std::stol(value);
    }
    return report;
}

TEST(DriverLoading, MissingLibraryIsNamedAndScanAndOpenRefuse) {
    const ProbeReport report = runProbeWithoutLibrary();
    EXPECT_EQ(report.facts.at("load"), libraryNotFound);
    EXPECT_EQ(report.facts.at("loaded"), 0);
    EXPECT_NE(report.facts.at("scan"), 0);
    EXPECT_NE(report.facts.at("open"), 0);
    EXPECT_THAT(report.log, ElementsAre("Error : Unable to load " + std::string(driverLibraryName) + "..",
                                        notLoadedScan, notLoadedOpen));
}

TEST(DriverLoading, TheLibraryWhereItIsLookedForIsLoadedAndDrivesTheBoard) {
    const ProbeReport report = runProbeFinding();
    EXPECT_EQ(report.facts.at("load"), 0);
    EXPECT_EQ(report.facts.at("loaded"), 1);
    EXPECT_EQ(report.facts.at("scan"), 0);
    EXPECT_EQ(report.facts.at("open"), 0);
    EXPECT_GT(report.facts.at("calls"), 0);
    EXPECT_THAT(report.log, testing::IsEmpty());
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
        const ProbeReport report = runProbeFinding(c.function);
        EXPECT_EQ(report.facts.at("load"), libraryIncomplete);
        EXPECT_EQ(report.facts.at("loaded"), 0);
        EXPECT_EQ(report.facts.at("write-slot"), c.writeSlot);
        EXPECT_NE(report.facts.at("scan"), 0);
        EXPECT_NE(report.facts.at("open"), 0);
        EXPECT_EQ(report.facts.at("calls"), 0);
        EXPECT_THAT(report.log, ElementsAre(c.line, notLoadedScan, notLoadedOpen));
    }
}

// A library planted where the tool does not look (say, beside a downloaded image in the current
// directory) is not loaded: the probe sees no library at all.
TEST(DriverLoading, ALibraryWhereItIsNotLookedForIsNotLoaded) {
    for (const UnsearchedPlace& place : unsearchedPlaces()) {
        SCOPED_TRACE(place.name);
        const ProbeReport report = place.run();
        EXPECT_EQ(report.facts.at("load"), libraryNotFound);
        EXPECT_EQ(report.facts.at("calls"), -1);
    }
}
