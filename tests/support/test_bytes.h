// Byte strings for tests: reproducible images and whole files.
#ifndef TARNFLASH_TESTS_TEST_BYTES_H
#define TARNFLASH_TESTS_TEST_BYTES_H

#include <cstddef>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// count pseudo-random bytes, the same for the same seed.
Bytes randomBytes(std::size_t count, unsigned seed);
// The whole file; empty when it cannot be read.
Bytes readFile(const std::string& path);

#endif
