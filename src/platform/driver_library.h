// Loading the D2XX driver library at run time and resolving its entry points by name.
//
// One source per platform implements this header; the build picks it.
#ifndef TARNFLASH_PLATFORM_DRIVER_LIBRARY_H
#define TARNFLASH_PLATFORM_DRIVER_LIBRARY_H

#include <string>

namespace platform {

// A resolved entry point, to be cast to its own prototype. void (*)() is the type that converts
// to and from any other function pointer type without a warning.
using LibrarySymbol = void (*)();

// The file name the platform loads, as the load-failure line shows it.
const char* driverLibraryName();

// Loads the driver library; null when it cannot be loaded. The handle is never released: the
// library stays loaded until the process ends.
void* loadDriverLibrary();

// The entry point of that exact name, or null when the library lacks it.
LibrarySymbol findSymbol(void* library, const char* name);

// The file the loaded library came from (UTF-8); empty when the system cannot tell.
std::string libraryPath(void* library);

}  // namespace platform

#endif
