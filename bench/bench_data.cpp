#include "bench_data.h"

namespace bench {

void RandomStream::fill(unsigned char* out, std::size_t count) {
    std::size_t i = 0;
    // Four bytes from each draw: the 16 MiB buffers are made many times per benchmark.
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t word = generator();
        out[i] = static_cast<unsigned char>(word);
        out[i + 1] = static_cast<unsigned char>(word >> 8);
        out[i + 2] = static_cast<unsigned char>(word >> 16);
        out[i + 3] = static_cast<unsigned char>(word >> 24);
    }
    if (i == count) return;
    for (const std::uint32_t word = generator(); i < count; ++i)
        out[i] = static_cast<unsigned char>(word >> (8 * (i % 4)));
}

Bytes randomBytes(std::size_t count, std::uint32_t seed) {
    Bytes bytes(count);
    RandomStream(seed).fill(bytes.data(), count);
    return bytes;
}

}  // namespace bench
