#include "commands/output_file.h"

#include <cerrno>
#include <cstring>

#include "platform/native_text.h"

OutputFile::OutputFile(const std::string& path) : path(path), file(native::openFile(path, "wb")) {
    if (file == nullptr) why = path + ": cannot be written: " + std::strerror(errno);
}

OutputFile::~OutputFile() {
    if (file != nullptr) std::fclose(file);
}

bool OutputFile::writeAndClose(const std::vector<std::uint8_t>& bytes) {
    if (file == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int saveErrno = errno;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (written && closed) return true;
    why = path + ": writing failed: " + std::strerror(written ? errno : saveErrno);
    return false;
}
