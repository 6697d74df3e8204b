// POSIX: open/read until end of file or until the buffer is full. A single read() may deliver
// less than asked, so the loop goes on until read() reports the end.
#include "platform/file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// File names on POSIX are bytes; the tool's paths are wide text, written out as UTF-8.
std::string utf8Path(const wchar_t* path) {
    static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32 on POSIX");
    std::string out;
    for (; *path != L'\0'; ++path) appendUtf8(out, static_cast<char32_t>(*path));
    return out;
}

std::uint32_t lastError() { return errno != 0 ? static_cast<std::uint32_t>(errno) : EIO; }

}  // namespace

FileReadResult readWholeFile(const wchar_t* path, unsigned char* buffer, std::uint32_t capacity) {
    FileReadResult result;
    const int fd = open(utf8Path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.outcome = FileReadResult::OpenFailed;
        result.error = lastError();
        return result;
    }
    while (result.length < capacity) {
        const ssize_t got = read(fd, buffer + result.length, capacity - result.length);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            result.outcome = FileReadResult::ReadFailed;
            result.error = lastError();
            break;
        }
        result.length += static_cast<std::uint32_t>(got);
    }
    close(fd);
    return result;
}

std::uint32_t outOfMemoryError() { return ENOMEM; }

}  // namespace platform
