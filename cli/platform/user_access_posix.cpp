/*
 * Asks POSIX for the process's groups and file access, and turns group ids into names.
 */
#include "platform/user_access.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>

namespace useraccess {

bool systemUsesUdev() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

std::vector<std::string> groups() {
    // Slot 0 is kept for the effective group, so getgroups fills in from slot 1.
    std::vector<gid_t> ids(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    const int count = getgroups(static_cast<int>(ids.size() - 1), ids.data() + 1);
    ids.resize(static_cast<std::size_t>(std::max(count, 0)) + 1);
    ids[0] = getegid();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // getgroups may report the effective group too, which slot 0 already names.
        if (i > 0 && ids[i] == ids[0]) continue;
        const group* entry = getgrgid(ids[i]);
        names.push_back(entry != nullptr ? entry->gr_name : std::to_string(ids[i]));
    }
    return names;
}

bool mayReadWrite(const std::string& path) { return access(path.c_str(), R_OK | W_OK) == 0; }

}  // namespace useraccess
