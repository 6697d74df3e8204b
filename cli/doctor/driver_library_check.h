// The D2XX library the tool would load: where it came from, its version, whether it has all 41
// entry points the tool uses, and whether it can tell why a device could not be opened.
#ifndef TARNFLASH_CLI_DOCTOR_DRIVER_LIBRARY_CHECK_H
#define TARNFLASH_CLI_DOCTOR_DRIVER_LIBRARY_CHECK_H

#include <cstdint>
#include <string>

#include "doctor/check_report.h"

namespace doctor {

Check driverLibraryCheck();

// FT_GetLibraryVersion's 0x00MMmmbb as "M.mm.bb" (0x00030115: "3.01.15").
std::string libraryVersionText(std::uint32_t version);

}  // namespace doctor

#endif
