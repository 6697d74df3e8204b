// Which Ftd2xx.dll the tool loads on Windows, each case in a process of its own: the driver-loading
// probe (tests/engine/driver_probe.cpp), copied into a folder of its own, is started with a chosen
// working directory and PATH. LoadLibraryExW with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS looks in the
// program's folder and the system folders only, never in the working directory or on PATH.
#include <windows.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

struct ProbeReport {
    std::map<std::string, long> facts;
    std::vector<std::string> log;
    DWORD exitCode = 1;
};

ProbeReport parseReport(const std::string& output) {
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

// The environment of this process with extraPath put first on PATH (when not empty).
std::wstring environmentWithPath(const std::wstring& extraPath) {
    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        if (!extraPath.empty() && _wcsnicmp(entry, L"PATH=", 5) == 0)
            text = L"PATH=" + extraPath + L";" + text.substr(5);
        block += text;
        block += L'\0';
    }
    FreeEnvironmentStringsW(own);
    block += L'\0';
    return block;
}

// Runs program in workingDir and collects what it prints; every wait is bounded.
ProbeReport runProbe(const fs::path& program, const fs::path& workingDir,
                     const std::wstring& extraPath = L"") {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    std::wstring environment = environmentWithPath(extraPath);
    const BOOL started =
        CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, &environment[0], workingDir.c_str(), &startup, &process);
    CloseHandle(writeEnd);
    ProbeReport report;
    if (!started) {
        ADD_FAILURE() << "cannot start " << program.string() << ": error " << GetLastError();
        CloseHandle(readEnd);
        return report;
    }
    std::string output;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(readEnd);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        ADD_FAILURE() << program.string() << " did not end";
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    report = parseReport(output);
    report.exitCode = exitCode;
    return report;
}

// A folder holding a copy of the probe and, when given, a driver library beside it.
fs::path installProbe(const std::string& folder, const fs::path& library = {}) {
    const fs::path dir = fs::current_path() / folder;
    fs::create_directories(dir);
    fs::copy_file(TARNFLASH_PROBE, dir / "engine_driver_probe.exe", fs::copy_options::overwrite_existing);
    if (!library.empty()) fs::copy_file(library, dir / "Ftd2xx.dll", fs::copy_options::overwrite_existing);
    return dir / "engine_driver_probe.exe";
}

fs::path simulatorLibrary() { return fs::path(TARNFLASH_SIM_LIBRARY_DIR) / "Ftd2xx.dll"; }

fs::path variantLibrary(const char* function) {
    return fs::path(TARNFLASH_SIM_VARIANTS_DIR) / (std::string("no-") + function) / "Ftd2xx.dll";
}

const char notLoadedScan[] = "The D2XX driver library is not loaded, no device can be found...";
const char notLoadedOpen[] = "The D2XX driver library is not loaded, no device can be opened...";

}  // namespace

TEST(DriverSearchWin32, MissingLibraryIsNamedAndScanAndOpenRefuse) {
    const fs::path probe = installProbe("alone");
    const ProbeReport report = runProbe(probe, probe.parent_path());
    EXPECT_EQ(report.exitCode, 0u);
    EXPECT_EQ(report.facts.at("load"), 1157);  // ERROR_DLL_NOT_FOUND
    EXPECT_EQ(report.facts.at("loaded"), 0);
    EXPECT_NE(report.facts.at("scan"), 0);
    EXPECT_NE(report.facts.at("open"), 0);
    EXPECT_THAT(report.log, ElementsAre("Error : Unable to load Ftd2xx.dll..", notLoadedScan, notLoadedOpen));
}

TEST(DriverSearchWin32, TheLibraryBesideTheProgramIsLoadedAndDrivesTheBoard) {
    const fs::path probe = installProbe("beside", simulatorLibrary());
    const ProbeReport report = runProbe(probe, fs::current_path());
    EXPECT_EQ(report.exitCode, 0u);
    EXPECT_EQ(report.facts.at("load"), 0);
    EXPECT_EQ(report.facts.at("loaded"), 1);
    EXPECT_EQ(report.facts.at("scan"), 0);
    EXPECT_EQ(report.facts.at("open"), 0);
    EXPECT_GT(report.facts.at("calls"), 0);
    EXPECT_THAT(report.log, testing::IsEmpty());
}

// A library planted in the working directory (say, beside a downloaded image) or in a folder on
// PATH is not loaded: the probe sees no library at all.
TEST(DriverSearchWin32, NeitherTheWorkingDirectoryNorPathIsSearched) {
    const fs::path probe = installProbe("alone");
    const fs::path planted = fs::current_path() / "planted";
    fs::create_directories(planted);
    fs::copy_file(simulatorLibrary(), planted / "Ftd2xx.dll", fs::copy_options::overwrite_existing);

    const ProbeReport inWorkingDir = runProbe(probe, planted);
    EXPECT_EQ(inWorkingDir.facts.at("load"), 1157);
    EXPECT_EQ(inWorkingDir.facts.at("calls"), -1);

    const ProbeReport onPath = runProbe(probe, probe.parent_path(), planted.wstring());
    EXPECT_EQ(onPath.facts.at("load"), 1157);
    EXPECT_EQ(onPath.facts.at("calls"), -1);
}

// A library that lacks one entry point counts as no library: the scan and the open call nothing.
TEST(DriverSearchWin32, IncompleteLibraryStopsAtTheMissingEntryAndIsNotUsed) {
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
        const fs::path probe = installProbe(std::string("no-") + c.function, variantLibrary(c.function));
        const ProbeReport report = runProbe(probe, probe.parent_path());
        EXPECT_EQ(report.facts.at("load"), 1114);  // ERROR_DLL_INIT_FAILED
        EXPECT_EQ(report.facts.at("loaded"), 0);
        EXPECT_EQ(report.facts.at("write-slot"), c.writeSlot);
        EXPECT_NE(report.facts.at("scan"), 0);
        EXPECT_NE(report.facts.at("open"), 0);
        EXPECT_EQ(report.facts.at("calls"), 0);
        EXPECT_THAT(report.log, ElementsAre(c.line, notLoadedScan, notLoadedOpen));
    }
}
