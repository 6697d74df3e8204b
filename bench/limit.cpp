/*
 * Builds lower bounds for a run in whole nanoseconds. clockingNs turns a byte count into bus time,
 * the erase, program and verify functions add it to the chip's own times, and the last Limit
 * functions combine those for a full, an unchanged and a partly changed image. Nothing is shared
 * between calls; the chip's block and page sizes and spiHz are divisors and must not be zero.
 */
#include "limit.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// One erase command: its clocking and the time the flash takes.
std::uint64_t eraseCostNs(std::uint64_t eraseNs, double spiHz) {
    return eraseNs + clockingNs(writeEnableBytes + commandBytes + statusReadBytes, spiHz);
}

}  // namespace

std::uint64_t clockingNs(std::uint64_t bytes, double spiHz) {
    // Eight clocks a byte: 256 bytes at 30 MHz take 68267 ns, rounded once per call.
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) * 8.0 * 1e9 / spiHz));
}

std::uint64_t eraseLimitNs(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz) {
    if (imageBytes == 0) return 0;
    const std::uint64_t sectorCost = eraseCostNs(chip.sectorEraseNs, spiHz);
    const std::uint64_t wholeSectors = imageBytes / chip.sectorSize;
    const std::uint32_t tail = imageBytes % chip.sectorSize;
    std::uint64_t tailCost = 0;
    if (tail != 0) {
        const std::uint64_t subsectorCost = eraseCostNs(chip.subsectorEraseNs, spiHz);
        // With 64 KiB sectors and 4 KiB subsectors, 70000 bytes leave a tail of 4464, so two
        // subsector erases compete with one sector erase.
        tailCost = std::min(sectorCost, ceilDiv(tail, chip.subsectorSize) * subsectorCost);
    }
    const std::uint64_t byBlocks = wholeSectors * sectorCost + tailCost;
    if (imageBytes < chip.size) return byBlocks;
    // Chip erase carries no address, so its command is 1 byte instead of commandBytes.
    const std::uint64_t chipErase = chip.chipEraseNs + clockingNs(writeEnableBytes + 1 + statusReadBytes, spiHz);
    return std::min(byBlocks, chipErase);
}

std::uint64_t programLimitNs(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz) {
    // A partly filled last page costs a whole page program, but only its real bytes are clocked.
    const std::uint64_t pages = ceilDiv(imageBytes, chip.pageSize);
    const std::uint64_t overheadBytes = pages * (writeEnableBytes + commandBytes + statusReadBytes);
    return pages * chip.pageProgramNs + clockingNs(imageBytes + overheadBytes, spiHz);
}

std::uint64_t verifyLimitNs(std::uint32_t imageBytes, double spiHz) {
    return clockingNs(static_cast<std::uint64_t>(commandBytes) + imageBytes, spiHz);
}

Limit physicalLimit(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz) {
    Limit limit;
    limit.eraseNs = eraseLimitNs(chip, imageBytes, spiHz);
    limit.programNs = programLimitNs(chip, imageBytes, spiHz);
    limit.verifyNs = verifyLimitNs(imageBytes, spiHz);
    return limit;
}

Limit unchangedImageLimit(std::uint32_t imageBytes, double spiHz) {
    Limit limit;
    limit.readNs = verifyLimitNs(imageBytes, spiHz);
    return limit;
}

Limit oneBlockChangedLimit(const ChipFigures& chip, std::uint32_t imageBytes, double spiHz) {
    Limit limit = physicalLimit(chip, chip.sectorSize, spiHz);
    // physicalLimit also counted a verify of the block, which this limit leaves out.
    limit.verifyNs = 0;
    limit.readNs = verifyLimitNs(imageBytes, spiHz);
    return limit;
}

double busLoad(std::uint64_t bytes, std::uint64_t ns) {
    if (ns == 0) return 0;
    return static_cast<double>(bytes) / (static_cast<double>(ns) / 1e9) / busBulkBytesPerSecond;
}

}  // namespace bench
