// Windows: device access is the driver's matter (FTDI's installer), not the user's groups.
#include "platform/user_access.h"

namespace useraccess {

bool systemUsesUdev() { return false; }

std::vector<std::string> groups() { return {}; }

bool mayReadWrite(const std::string&) { return false; }

}  // namespace useraccess
