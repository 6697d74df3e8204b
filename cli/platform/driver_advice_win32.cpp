#include "platform/driver_advice.h"

namespace driveradvice {

// No D2XX library ships with the tool on Windows: FTDI's driver installs Ftd2xx.dll.
const char* whenMissing() {
    return "install FTDI's D2XX driver, which puts Ftd2xx.dll in the system folder, or put Ftd2xx.dll beside "
           "tarnflash-cli.exe";
}

}  // namespace driveradvice
