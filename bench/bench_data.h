// The bytes of a benchmark run: the image to program and the other data the flash holds before.
// Both are random with fixed seeds, so every run, ours or a peer's, starts from the same state.
#ifndef TARNBENCH_BENCH_DATA_H
#define TARNBENCH_BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t imageSeed = 20240601;
constexpr std::uint32_t otherDataSeed = 19700101;

// The bytes of randomBytes(count, seed) a piece at a time, for buffers the size of a flash that
// need not be held whole; pieces other than the last a multiple of 4 bytes.
class RandomStream {
public:
    explicit RandomStream(std::uint32_t seed) : generator(seed) {}
    void fill(unsigned char* out, std::size_t count);

private:
    std::mt19937 generator;
};

Bytes randomBytes(std::size_t count, std::uint32_t seed);
inline Bytes imageBytes(std::size_t count) { return randomBytes(count, imageSeed); }
// What the flash holds before a run: nothing of it is the image, so every block needs erasing.
inline Bytes otherData(std::size_t count) { return randomBytes(count, otherDataSeed); }

}  // namespace bench

#endif
