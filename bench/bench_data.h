// The bytes of a benchmark run: the image to program and the other data the flash holds before.
// Both are random with fixed seeds, so every run, ours or a peer's, starts from the same state.
#ifndef TARNBENCH_BENCH_DATA_H
#define TARNBENCH_BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t imageSeed = 20240601;
constexpr std::uint32_t otherDataSeed = 19700101;

Bytes randomBytes(std::size_t count, std::uint32_t seed);
inline Bytes imageBytes(std::size_t count) { return randomBytes(count, imageSeed); }
// What the flash holds before a run: nothing of it is the image, so every block needs erasing.
inline Bytes otherData(std::size_t count) { return randomBytes(count, otherDataSeed); }

}  // namespace bench

#endif
