#include "access/open_failure_entry.h"

#include "platform/driver_library.h"

namespace boardaccess {

// Loading again finds the library the adapter loaded (the loader counts references), so the
// entry point belongs to the same library as the device list.
PFN_tarnflash_open_failure openFailureEntry() {
    void* library = platform::loadDriverLibrary();
    if (library == nullptr) return nullptr;
    return reinterpret_cast<PFN_tarnflash_open_failure>(platform::findSymbol(library, TARNFLASH_OPEN_FAILURE_ENTRY));
}

}  // namespace boardaccess
