#include "bench_data.h"

#include <random>

namespace bench {

Bytes randomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    std::size_t i = 0;
    // Four bytes from each draw: the 16 MiB buffers are made many times per benchmark.
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t word = generator();
        bytes[i] = static_cast<unsigned char>(word);
        bytes[i + 1] = static_cast<unsigned char>(word >> 8);
        bytes[i + 2] = static_cast<unsigned char>(word >> 16);
        bytes[i + 3] = static_cast<unsigned char>(word >> 24);
    }
    for (const std::uint32_t word = generator(); i < count; ++i)
        bytes[i] = static_cast<unsigned char>(word >> (8 * (i % 4)));
    return bytes;
}

}  // namespace bench
