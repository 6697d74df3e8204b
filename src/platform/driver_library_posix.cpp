// POSIX: the driver library is libftd2xx.so, found through the system loader first (so
// LD_LIBRARY_PATH and a user's installed D2XX win), then in the tool's private library folder
// beside the program's own tree. The current directory is never searched on purpose.
#include "platform/driver_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

const char libraryName[] = "libftd2xx.so";

// The folder of the running executable, or an empty string when it cannot be told.
std::string executableDirectory() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
    path.resize(static_cast<size_t>(length));
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void* openPrivateCopy() {
    const std::string dir = executableDirectory();
    if (dir.empty()) return nullptr;
    const std::string path = dir + "/../" TARNFLASH_PRIVATE_LIBDIR "/" + libraryName;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

const char* driverLibraryName() { return libraryName; }

void* loadDriverLibrary() {
    void* library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    return library != nullptr ? library : openPrivateCopy();
}

LibrarySymbol findSymbol(void* library, const char* name) {
    return reinterpret_cast<LibrarySymbol>(dlsym(library, name));
}

std::string libraryPath(void* library) {
    link_map* map = nullptr;
    if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return map->l_name;
}

}  // namespace platform
