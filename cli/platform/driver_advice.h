// What to do when the D2XX library cannot be loaded, as the platform installs it.
#ifndef TARNFLASH_CLI_PLATFORM_DRIVER_ADVICE_H
#define TARNFLASH_CLI_PLATFORM_DRIVER_ADVICE_H

namespace driveradvice {

const char* whenMissing();

}  // namespace driveradvice

#endif
