// The POSIX ways of the image-file tests: a hole by ftruncate, names as UTF-8 bytes, mprotect.
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>

#include "image_files.h"

bool writeFileEndingWith(const char* name, std::uint64_t size, const std::vector<unsigned char>& tail) {
    const int fd = open(name, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    const bool written = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                         pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                             static_cast<ssize_t>(tail.size());
    close(fd);
    return written;
}

const wchar_t nonAsciiName[] = L"Bild-\u00E9\u4E2D\U0001F600.bin";

bool writeNonAsciiNamedFile(const std::vector<unsigned char>& bytes) {
    std::ofstream file("Bild-\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80.bin", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

Undo openElsewhereForWriting(const char* name) {
    const int fd = open(name, O_WRONLY);
    return fd < 0 ? Undo() : Undo([fd] { close(fd); });
}

Undo makeUnwritable(const void* address) {
    const std::uintptr_t pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(address) + pageSize - 1) / pageSize *
                                         pageSize);
    if (mprotect(page, pageSize, PROT_READ) != 0) return Undo();
    return Undo([page, pageSize] { mprotect(page, pageSize, PROT_READ | PROT_WRITE); });
}

// read() copies up to the page and returns that much; the next read() starts on it and fails.
const std::uint32_t unwritableMemoryError = EFAULT;

// A folder opens for reading here, and fails at the read.
std::vector<FailedLoad> failedLoads() {
    return {
        {"missing file", L"no-such-file.bin", ENOENT, "Unable to open the selected file...", nullptr},
        {"missing folder", L"nowhere/x.bin", ENOENT, "Unable to open the selected file...", nullptr},
        {"a folder", L"folder", EISDIR, "Unable to read the selected file...", nullptr},
    };
}
