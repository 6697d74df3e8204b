// Windows: '\' and '/' both separate; a path with a drive ("Z:\", "Z:/") or one that starts with
// a separator (a UNC path or the current drive's root) does not depend on the folder.
#include "host_path.h"

namespace tarnsim {
namespace host_path {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(const std::string& path) {
    const unsigned char letter = static_cast<unsigned char>(path.size() > 1 ? path[0] : 0);
    return ((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z') && path[1] == ':';
}

}  // namespace

std::string folder_of(const std::string& path) {
    const std::string::size_type separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string resolve(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty() || is_separator(path[0]) || has_drive(path)) return path;
    return folder + "\\" + path;
}

}  // namespace host_path
}  // namespace tarnsim
