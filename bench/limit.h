// The physical limit of one programming run: what the flash itself needs (its program and erase
// times) plus the SPI clocking of every byte that must cross the bus, with no USB overhead.
#ifndef TARNBENCH_LIMIT_H
#define TARNBENCH_LIMIT_H

#include <cstdint>

namespace bench {

// The figures of a chip profile that the limit depends on.
struct ChipFigures {
    std::uint32_t size = 0;             // bytes
    std::uint32_t pageSize = 0;         // bytes of one page program
    std::uint32_t sectorSize = 0;       // bytes of one 64 KiB block erase
    std::uint32_t subsectorSize = 4096; // bytes of one 4 KiB erase
    std::uint64_t pageProgramNs = 0;
    std::uint64_t sectorEraseNs = 0;
    std::uint64_t subsectorEraseNs = 0;
    std::uint64_t chipEraseNs = 0;
};

struct Limit {
    std::uint64_t readNs = 0;  // reading before writing (the fast engine's incremental runs)
    std::uint64_t eraseNs = 0;
    std::uint64_t programNs = 0;
    std::uint64_t verifyNs = 0;
    std::uint64_t totalNs() const { return readNs + eraseNs + programNs + verifyNs; }
};

// Bytes on the bus around each program or erase: Write Enable (1), the command with its 24-bit
// address (4), and one status read that sees the flash ready (2).
constexpr std::uint32_t writeEnableBytes = 1;
constexpr std::uint32_t commandBytes = 4;
constexpr std::uint32_t statusReadBytes = 2;

// SPI clock of the tool: divide-by-5 on, divisor 0: 12 MHz / 2.
constexpr double toolSpiHz = 6e6;

std::uint64_t clockingNs(std::uint64_t bytes, double spiHz);

// Erasing the image's range [0, imageBytes) the cheapest way the chip allows: whole 64 KiB blocks,
// the tail in 4 KiB blocks when that is cheaper, or one chip erase when the image fills the chip
// and that is cheaper still.
std::uint64_t eraseLimitNs(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz);
// Every page programmed once, its command and data clocked while the flash is idle.
std::uint64_t programLimitNs(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz);
// One read command and every byte of the image clocked in.
std::uint64_t verifyLimitNs(std::uint32_t imageBytes, double spiHz);

Limit physicalLimit(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz);

// The fast engine's runs at its 30 MHz clock. An unchanged image: one read of its range. An image
// that differs in one 64 KiB block: that read, and the erase and programming of the block.
constexpr double fastEngineSpiHz = 30e6;
Limit unchangedImageLimit(std::uint32_t imageBytes, double spiHz);
Limit oneBlockChangedLimit(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz);

// A high-speed USB bus carries at most 13 bulk packets of 512 bytes per 125 us microframe.
constexpr double busBulkBytesPerSecond = 13.0 * 512.0 / 125e-6;
// The share of that capacity taken by this many payload bytes over this simulated time.
double busLoad(std::uint64_t bytes, std::uint64_t ns);

}  // namespace bench

#endif
