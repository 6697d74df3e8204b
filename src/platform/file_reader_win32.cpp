// Windows: one ReadFile of the whole capacity; for a disk file it delivers everything up to the
// end. The file is shared for writing only, so another program cannot read it meanwhile.
#include "platform/file_reader.h"

#include <windows.h>

namespace platform {

FileReadResult readWholeFile(const wchar_t* path, unsigned char* buffer, std::uint32_t capacity) {
    FileReadResult result;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.outcome = FileReadResult::OpenFailed;
        result.error = GetLastError();
        return result;
    }
    DWORD got = 0;
    if (!ReadFile(file, buffer, capacity, &got, nullptr)) {
        result.outcome = FileReadResult::ReadFailed;
        result.error = GetLastError();
        CloseHandle(file);
        return result;
    }
    result.length = got;
    CloseHandle(file);
    return result;
}

std::uint32_t outOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

}  // namespace platform
