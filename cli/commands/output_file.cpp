/*
 * Opens the destination at construction, then fills it either in one go through writeAndClose or
 * piece by piece through writeAt, which close must follow. Whether the stream can seek, probed
 * once after opening, decides if pieces go straight to the file or are held in memory until close
 * hands them to writeAndClose. The closing paths reset the handle to null, so the destructor
 * closes only what is still open.
 */
#include "commands/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/native_text.h"

OutputFile::OutputFile(const std::string& path) : path(path), file(native::openFile(path, "wb")) {
    if (file == nullptr) {
        why = path + ": cannot be written: " + std::strerror(errno);
        return;
    }
    seekable = std::fseek(file, 0, SEEK_SET) == 0;
}

OutputFile::~OutputFile() {
    if (file != nullptr) std::fclose(file);
}

bool OutputFile::fail(int error) {
    why = path + ": writing failed: " + std::strerror(error);
    return false;
}

bool OutputFile::writeAndClose(const std::vector<std::uint8_t>& bytes) {
    if (file == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose may overwrite errno, so the write's error is set aside first; a failed write is then
    // reported with its own cause.
    const int saveErrno = errno;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (written && closed) return true;
    return fail(written ? errno : saveErrno);
}

void OutputFile::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    if (file == nullptr || writeError != 0) return;
    if (!seekable) {
        // Gaps between held pieces read as 0xFF: a first piece of 4 bytes at offset 8 makes 12
        // bytes, of which the first 8 are 0xFF.
        if (held.size() < offset + count) held.resize(offset + count, 0xFF);
        std::copy_n(bytes, count, held.begin() + static_cast<std::ptrdiff_t>(offset));
        return;
    }
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 || std::fwrite(bytes, 1, count, file) != count)
        writeError = errno != 0 ? errno : EIO;
}

bool OutputFile::close(bool whole) {
    if (file == nullptr) return false;
    if (!whole) {
        // Nothing whole was read: the file is emptied, as a run that read nothing leaves it.
        std::fclose(file);
        file = native::openFile(path, "wb");
        if (file != nullptr) std::fclose(file);
        file = nullptr;
        return true;
    }
    if (!seekable) return writeAndClose(held);
    const bool closed = std::fclose(file) == 0;
    const int closeErrno = errno;
    file = nullptr;
    if (writeError != 0) return fail(writeError);
    return closed || fail(closeErrno);
}
