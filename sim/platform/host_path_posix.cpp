// POSIX: one separator, '/'; a path is absolute when it starts with it.
#include "host_path.h"

namespace tarnsim {
namespace host_path {

std::string folder_of(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string resolve(const std::string& path, const std::string& folder) {
    if (path.empty() || path[0] == '/' || folder.empty()) return path;
    return folder + "/" + path;
}

}  // namespace host_path
}  // namespace tarnsim
