#include "platform/driver_advice.h"

namespace driveradvice {

// The tool installs its own libftd2xx.so in its private library folder.
const char* whenMissing() {
    return "install the tool again (its own libftd2xx.so belongs in <prefix>/lib/tarnflash), or put the folder of "
           "another D2XX library on LD_LIBRARY_PATH";
}

}  // namespace driveradvice
