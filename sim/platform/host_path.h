// File paths of the host, for the configuration file and the flash files it names.
//
// One source per platform implements this header; sim/CMakeLists.txt picks it.
#ifndef TARNSIM_PLATFORM_HOST_PATH_H
#define TARNSIM_PLATFORM_HOST_PATH_H

#include <string>

namespace tarnsim {
namespace host_path {

// The folder part of path, without its last separator; empty when path names no folder.
std::string folder_of(const std::string& path);

// path as seen from folder: path itself when it is absolute or folder is empty.
std::string resolve(const std::string& path, const std::string& folder);

}  // namespace host_path
}  // namespace tarnsim

#endif
