// The texts of progress: byte counts, rates, durations and the bar drawn on a terminal.
#ifndef TARNFLASH_CLI_OUTPUT_PROGRESS_TEXT_H
#define TARNFLASH_CLI_OUTPUT_PROGRESS_TEXT_H

#include <cstdint>
#include <string>

namespace progress {

// "512 B", "64.0 KiB", "2.00 MiB": three significant digits from KiB on.
std::string bytes(std::uint64_t count);
// "850 KiB/s", "3.20 MiB/s"; "-" when nothing can be told yet.
std::string rate(std::uint64_t count, double seconds);
// "0:07", "1:02:03".
std::string duration(double seconds);

// One line of a phase in progress, fitted to `width` columns:
//   "program  [##########..........]  50%  1.00 MiB/2.00 MiB  3.20 MiB/s  0:01 left"
std::string barLine(const std::string& phase, std::uint64_t done, std::uint64_t total, double elapsed,
                    unsigned int width);
// The line that ends a phase, on a terminal and in plain output alike:
//   "program  2.00 MiB in 0:02 (1.00 MiB/s)"
std::string phaseDoneLine(const std::string& phase, std::uint64_t total, double elapsed);

}  // namespace progress

#endif
