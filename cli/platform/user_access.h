// What the system tells about the user running the tool: the groups they are in, whether they
// may open a USB device node, and whether device permissions come from udev rules at all.
#ifndef TARNFLASH_CLI_PLATFORM_USER_ACCESS_H
#define TARNFLASH_CLI_PLATFORM_USER_ACCESS_H

#include <string>
#include <vector>

namespace useraccess {

// True where udev rules decide who may open a USB device (Linux).
bool systemUsesUdev();
// The names of the user's groups, the primary one first; empty where the system has none.
std::vector<std::string> groups();
// True when this user may read and write the file.
bool mayReadWrite(const std::string& path);

}  // namespace useraccess

#endif
