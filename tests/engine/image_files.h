// Image files for the LoadFile tests of every platform, written by an ASCII name relative to the
// working directory.
#ifndef TARNFLASH_TESTS_IMAGE_FILES_H
#define TARNFLASH_TESTS_IMAGE_FILES_H

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

// size bytes that differ from their neighbours and, by seed, from another image's.
inline std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + seed);
    return bytes;
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

#endif
