/*
 * Loads the D2XX library and turns what it finds into one check. A library that cannot be loaded
 * fails at once; otherwise the path, version and entry points are gathered first, and a missing
 * entry point is then the one thing that fails the check. An unknown version, or a library that
 * cannot tell why an open failed, is reported without changing the outcome.
 */
#include "doctor/driver_library_check.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "d2xx/ftd2xx_api.h"
#include "d2xx/open_failure.h"
#include "exit_codes.h"
#include "platform/driver_advice.h"
#include "platform/driver_library.h"

namespace doctor {
namespace {

const char* const title = "D2XX library";

struct EntryPoints {
    unsigned found = 0, total = 0;
    std::vector<std::string> missing;
};

// The count comes from expanding TARNFLASH_D2XX_FUNCTIONS with a macro that looks each name up, so
// a function added to that list is checked here with no further change. A name goes to found or to
// missing, so found plus missing.size() equals total.
EntryPoints entryPointsOf(void* library) {
    EntryPoints entries;
// Expands to several statements, so it must stand directly in a function body and not under an
// unbraced if.
#define TARNFLASH_DOCTOR_COUNT(name, params)                       \
    ++entries.total;                                               \
    if (platform::findSymbol(library, #name) != nullptr)           \
        ++entries.found;                                           \
    else                                                           \
        entries.missing.push_back(#name);
    TARNFLASH_D2XX_FUNCTIONS(TARNFLASH_DOCTOR_COUNT)
#undef TARNFLASH_DOCTOR_COUNT
    return entries;
}

std::string versionOf(void* library) {
    // The cast comes before the null test below, which keeps a library without this function from
    // being called through null.
    const auto get = reinterpret_cast<PFN_FT_GetLibraryVersion>(platform::findSymbol(library, "FT_GetLibraryVersion"));
    FT_DWORD version = 0;
    if (get == nullptr || get(&version) != FT_OK) return "unknown";
    return libraryVersionText(version);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::string libraryVersionText(std::uint32_t version) {
    char text[24];
    // The hex digits are shown as they stand: the last byte 0x15 prints as 15, not 21. The top
    // byte is dropped.
    std::snprintf(text, sizeof text, "%X.%02X.%02X", (version >> 16) & 0xFFu, (version >> 8) & 0xFFu, version & 0xFFu);
    return text;
}

Check driverLibraryCheck() {
    const std::string name = platform::driverLibraryName();
    void* library = platform::loadDriverLibrary();
    if (library == nullptr)
        return failed("d2xx_library", title, name + " could not be loaded, so no board can be reached",
                      driveradvice::whenMissing(), exitNoBoard);
    std::string path = std::filesystem::path(platform::libraryPath(library)).lexically_normal().string();
    if (path.empty()) path = name + " (its folder not told)";
    const std::string version = versionOf(library);
    const EntryPoints entries = entryPointsOf(library);
    // Looked up apart from the counted entry points: a library without it still passes when
    // nothing is missing.
    const bool tellsWhy = platform::findSymbol(library, TARNFLASH_OPEN_FAILURE_ENTRY) != nullptr;
    const std::string summary = path + ", version " + version + ", " + std::to_string(entries.found) + " of " +
                                std::to_string(entries.total) + " entry points";
    Check check = entries.missing.empty()
                      ? passed("d2xx_library", title, summary)
                      : failed("d2xx_library", title, summary + "; missing: " + joined(entries.missing),
                               "this library cannot drive the board: remove it from the loader's path, or install "
                               "a complete D2XX library",
                               exitNoBoard);
    check.details.push_back(tellsWhy ? "tells why a device cannot be opened (libusb's reason)"
                                     : "does not tell why a device cannot be opened (not the tool's own library)");
    check.data = {{"path", path},
                  {"version", version},
                  {"entry_points", entries.found},
                  {"entry_points_needed", entries.total},
                  {"missing", entries.missing},
                  {"tells_open_failure", tellsWhy}};
    return check;
}

}  // namespace doctor
