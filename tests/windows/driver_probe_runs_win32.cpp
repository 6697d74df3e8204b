// The probe's runs on Windows: a copy of the probe in a folder of its own, started with a chosen
// working directory and PATH. LoadLibraryExW with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS looks in the
// program's folder and the system folders only, never in the working directory or on PATH.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver_probe_runs.h"

namespace fs = std::filesystem;

namespace {

// The environment of this process with extraPath put first on PATH (when not empty).
std::wstring environmentWithPath(const std::wstring& extraPath) {
    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        if (!extraPath.empty() && _wcsnicmp(entry, L"PATH=", 5) == 0) text = L"PATH=" + extraPath + L";" + text.substr(5);
        block += text;
        block += L'\0';
    }
    FreeEnvironmentStringsW(own);
    block += L'\0';
    return block;
}

// Runs program in workingDir and collects what it prints; every wait is bounded.
ProbeReport runProbe(const fs::path& program, const fs::path& workingDir, const std::wstring& extraPath = L"") {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "cannot make a pipe: error " << GetLastError();
        return {};
    }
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
    const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, &environment[0], workingDir.c_str(), &startup,
                                        &process);
    CloseHandle(writeEnd);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program.string() << ": error " << GetLastError();
        CloseHandle(readEnd);
        return {};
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
    EXPECT_EQ(exitCode, 0u) << program.string();
    return parseProbeReport(output);
}

// A folder holding a copy of the probe and, when given, a driver library beside it.
fs::path installProbe(const std::string& folder, const fs::path& library = {}) {
    const fs::path dir = fs::current_path() / folder;
    fs::create_directories(dir);
    fs::copy_file(TARNFLASH_PROBE, dir / "engine_driver_probe.exe", fs::copy_options::overwrite_existing);
    if (!library.empty()) fs::copy_file(library, dir / driverLibraryName, fs::copy_options::overwrite_existing);
    return dir / "engine_driver_probe.exe";
}

fs::path simulatorLibrary() { return fs::path(TARNFLASH_SIM_LIBRARY_DIR) / driverLibraryName; }

fs::path variantLibrary(const char* function) {
    return fs::path(TARNFLASH_SIM_VARIANTS_DIR) / (std::string("no-") + function) / driverLibraryName;
}

// A folder the probe does not look in, holding the simulator's library.
fs::path plantedLibraryFolder() {
    const fs::path planted = fs::current_path() / "planted";
    fs::create_directories(planted);
    fs::copy_file(simulatorLibrary(), planted / driverLibraryName, fs::copy_options::overwrite_existing);
    return planted;
}

}  // namespace

const char driverLibraryName[] = "Ftd2xx.dll";

ProbeReport runProbeWithoutLibrary() {
    const fs::path probe = installProbe("alone");
    return runProbe(probe, probe.parent_path());
}

// Beside the program, where an installed driver's library would be found too.
ProbeReport runProbeFinding(const char* missingFunction) {
    if (missingFunction == nullptr) return runProbe(installProbe("beside", simulatorLibrary()), fs::current_path());
    const fs::path probe = installProbe(std::string("no-") + missingFunction, variantLibrary(missingFunction));
    return runProbe(probe, probe.parent_path());
}

std::vector<UnsearchedPlace> unsearchedPlaces() {
    return {
        {"the working directory", [] { return runProbe(installProbe("alone"), plantedLibraryFolder()); }},
        {"a folder on PATH",
         [] {
             const fs::path probe = installProbe("alone");
             return runProbe(probe, probe.parent_path(), plantedLibraryFolder().wstring());
         }},
    };
}
