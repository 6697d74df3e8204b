// The benchmark's tables: simulated time of each phase against its physical limit, the flash
// commands each run sent, and where our runs spend their simulated time.
#ifndef TARNBENCH_TABLE_H
#define TARNBENCH_TABLE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "limit.h"
#include "record.h"

namespace bench {

struct TableRow {
    std::string label;
    Record record;
    Limit limit;  // the limit of this row's work at its SPI clock
};

struct LimitRow {
    std::string label;
    Limit limit;
};

// The runs of one image size on one chip profile.
struct TableGroup {
    std::uint32_t imageBytes = 0;
    std::string chip;
    std::vector<LimitRow> limits;
    std::vector<TableRow> rows;
    // The fast engine's runs at 30 MHz, each against the limit of its own work.
    std::vector<LimitRow> fastLimits;
    std::vector<TableRow> fastRows;
};

// One gang run: this many boards at once through one front.
struct GangRow {
    std::string front;  // "D2XX", "libftdi"
    unsigned boards = 0;
    Record record;
};

std::string sizeText(std::uint64_t bytes);

// How late the fast engine's full-write rows saw the end of each erase and page program
// (late.* of their records), mean and maximum per kind.
void printLatenessTable(std::ostream& out, const std::vector<TableGroup>& groups);

void printTimeTable(std::ostream& out, const std::vector<TableGroup>& groups);
void printCommandTable(std::ostream& out, const std::vector<TableGroup>& groups);
// The fast engine's rows: reading before writing, erase, program and verify against their limits.
void printFastTable(std::ostream& out, const std::vector<TableGroup>& groups);
// Wall time, host CPU and sleeps of runs paced to wall time.
void printPacedTable(std::ostream& out, const TableGroup& group);
// The gang runs: the slowest board's time, its ratio to one board's on the same front, the USB
// traffic and the share of the bus it took.
void printGangTable(std::ostream& out, const std::vector<GangRow>& rows);
// Peak resident memory of the command line's program on several boards at once (GangRow records
// of memoryRun): the simulator's flash arrays apart, what is left over the image, and what each
// board past the first adds.
void printMemoryTable(std::ostream& out, const std::vector<GangRow>& rows);
// The D2XX functions that take the simulated time of each phase of one of our runs.
void printProfile(std::ostream& out, const std::string& title, const Record& record);

}  // namespace bench

#endif
