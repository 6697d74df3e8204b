#include "platform/native_text.h"

namespace native {

// The bytes as the system passes them: file names are bytes here, UTF-8 in every usual locale.
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

void useUtf8Console() {}

}  // namespace native
