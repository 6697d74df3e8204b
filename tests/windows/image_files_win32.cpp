// The Win32 ways of the image-file tests: files extended past their end, UTF-16 names, share
// modes, VirtualProtect. LoadFile opens the file for reading with FILE_SHARE_WRITE alone.
#include <windows.h>

#include <string>

#include "image_files.h"

namespace {

HANDLE openShared(const wchar_t* path, DWORD access, DWORD disposition) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring wide(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

bool writeAt(HANDLE file, std::uint64_t offset, const void* bytes, DWORD count) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteFile(file, bytes, count, &written, nullptr) &&
           written == count;
}

bool writeWhole(const wchar_t* name, std::uint64_t offset, const std::vector<unsigned char>& bytes) {
    const HANDLE file = openShared(name, GENERIC_WRITE, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = writeAt(file, offset, bytes.data(), static_cast<DWORD>(bytes.size()));
    CloseHandle(file);
    return written;
}

Undo openElsewhere(const char* name, DWORD access) {
    const HANDLE file = openShared(wide(name).c_str(), access, OPEN_EXISTING);
    return file == INVALID_HANDLE_VALUE ? Undo() : Undo([file] { CloseHandle(file); });
}

}  // namespace

// The file is extended, not written: only its tail holds data.
bool writeFileEndingWith(const char* name, std::uint64_t size, const std::vector<unsigned char>& tail) {
    return writeWhole(wide(name).c_str(), size - tail.size(), tail);
}

// Wide paths are UTF-16 on Windows, characters outside the BMP as surrogate pairs.
const wchar_t nonAsciiName[] = L"Bild-\u00E9\u4E2D\U0001F600.bin";

bool writeNonAsciiNamedFile(const std::vector<unsigned char>& bytes) { return writeWhole(nonAsciiName, 0, bytes); }

Undo openElsewhereForWriting(const char* name) { return openElsewhere(name, GENERIC_WRITE); }

// ReadFile fails where it reaches the page, after it has filled the pages before it. (A byte-range
// lock held by another handle would fail the read on Windows too, but wine does not enforce such
// locks on ReadFile.)
Undo makeUnwritable(const void* address) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t pageSize = system.dwPageSize;
    void* page = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(address) + pageSize - 1) / pageSize *
                                         pageSize);
    DWORD previous = 0;
    if (!VirtualProtect(page, pageSize, PAGE_READONLY, &previous)) return Undo();
    return Undo([page, pageSize, previous] {
        DWORD ignored = 0;
        VirtualProtect(page, pageSize, previous, &ignored);
    });
}

const std::uint32_t unwritableMemoryError = ERROR_NOACCESS;

// A folder does not open as a file here. A program that has the file open for reading keeps the
// tool out (the tool shares it for writing only); one that is writing it does not.
std::vector<FailedLoad> failedLoads() {
    return {
        {"missing file", L"no-such-file.bin", ERROR_FILE_NOT_FOUND, "Unable to open the selected file...", nullptr},
        {"missing folder", L"nowhere\\x.bin", ERROR_PATH_NOT_FOUND, "Unable to open the selected file...", nullptr},
        {"a folder", L"folder", ERROR_ACCESS_DENIED, "Unable to open the selected file...", nullptr},
        {"open for reading elsewhere", L"held.bin", ERROR_SHARING_VIOLATION, "Unable to open the selected file...",
         [] { return openElsewhere("held.bin", GENERIC_READ); }},
    };
}
