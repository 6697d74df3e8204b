/*
 * Makes seeded byte strings and reads whole files unchanged.
 */
#include "test_bytes.h"

#include <fstream>
#include <iterator>
#include <random>

Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    // Keeps the low eight bits of each output; the C++ standard fixes mt19937's sequence.
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator());
    return bytes;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
