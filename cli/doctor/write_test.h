// The doctor's write test on one board: the erase unit holding an address is saved to a file
// first, then erased, programmed with a pattern and verified, and written back and verified
// again whatever happened meanwhile (a failed verify, Ctrl-C). Only a chip the engine knows for
// certain and that protects nothing is tested. When the unit cannot be written back (the board
// went away), the report says what may be lost and where the saved copy is.
#ifndef TARNFLASH_CLI_DOCTOR_WRITE_TEST_H
#define TARNFLASH_CLI_DOCTOR_WRITE_TEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "doctor/check_report.h"
#include "doctor/line_collector.h"
#include "engine.h"

namespace doctor {

// Why the chip may not be write-tested; empty when it may.
std::string writeTestRefusal(const fastflash::Identity& identity, std::uint32_t address);

// The unit of the smallest erase the chip offers that holds address.
struct EraseUnit {
    std::uint32_t begin = 0, size = 0;
};
EraseUnit eraseUnitAt(const fastflash::ChipInfo& chip, std::uint32_t address);

// Every bit of the saved bytes turned: each cell is erased and programmed on the way.
std::vector<std::uint8_t> testPattern(const std::vector<std::uint8_t>& saved);

// A file name in the working directory that names nothing yet.
std::string freshSaveName(const std::string& serial, std::uint32_t address);

void runWriteTest(const BoardInfo& board, std::uint32_t address, const fastflash::Identity& identity,
                  const fastflash::Options& options, fastflash::Engine& engine, LineCollector& lines,
                  CheckReport& report);

}  // namespace doctor

#endif
