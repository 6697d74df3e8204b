// Reading a file whole into a caller's buffer.
//
// One source per platform implements this header; the build picks it.
#ifndef TARNFLASH_PLATFORM_FILE_READER_H
#define TARNFLASH_PLATFORM_FILE_READER_H

#include <cstdint>

namespace platform {

struct FileReadResult {
    enum Outcome { Read, OpenFailed, ReadFailed };
    Outcome outcome = Read;
    std::uint32_t error = 0;   // the platform's error code when the open or a read failed
    std::uint32_t length = 0;  // bytes read; on ReadFailed the buffer may be overwritten in part
};

// Reads the file at path (null-terminated) from its start into buffer, until its end or until
// capacity bytes; a longer file yields its first capacity bytes.
FileReadResult readWholeFile(const wchar_t* path, unsigned char* buffer, std::uint32_t capacity);

// The platform's error code for "not enough memory".
std::uint32_t outOfMemoryError();

}  // namespace platform

#endif
