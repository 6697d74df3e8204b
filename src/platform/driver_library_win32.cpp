// Windows: Ftd2xx.dll from the safe default folders only (the program's own folder, System32 and
// folders added by the process). The current directory, often a document folder, is not searched,
// so a copy planted beside an image file is never loaded.
#include "platform/driver_library.h"

#include <windows.h>

#include <cstddef>

namespace platform {

const char* driverLibraryName() { return "Ftd2xx.dll"; }

void* loadDriverLibrary() {
    return LoadLibraryExW(L"Ftd2xx.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

LibrarySymbol findSymbol(void* library, const char* name) {
    return reinterpret_cast<LibrarySymbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string libraryPath(void* library) {
    if (library == nullptr) return {};
    wchar_t wide[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(library), wide, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &path[0], bytes, nullptr, nullptr);
    return path;
}

}  // namespace platform
