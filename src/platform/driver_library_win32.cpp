// Windows: Ftd2xx.dll from the safe default folders only (the program's own folder, System32 and
// folders added by the process). The current directory, often a document folder, is not searched,
// so a copy planted beside an image file is never loaded.
#include "platform/driver_library.h"

#include <windows.h>

namespace platform {

const char* driverLibraryName() { return "Ftd2xx.dll"; }

void* loadDriverLibrary() {
    return LoadLibraryExW(L"Ftd2xx.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

LibrarySymbol findSymbol(void* library, const char* name) {
    return reinterpret_cast<LibrarySymbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace platform
