// Several boards programmed at once by the fast engine, one thread per board, each with its own
// engine over the one loaded driver library: the benchmark's gang rows.
#ifndef TARNBENCH_GANG_RUN_H
#define TARNBENCH_GANG_RUN_H

#include <cstdint>
#include <vector>

#include "record.h"

namespace bench {

// Writes the other data into each board's flash, then programs the image from address 0 into
// every board at once in the full mode at 30 MHz, each board on a thread of its own that reads
// its own simulated clock. Stores each board's time, the slowest one's (the gang's time), and the
// USB traffic and bus load of the whole gang. Returns whether every board completed and holds
// the image with its other data after it.
bool gangRun(const std::vector<int>& boards, std::uint32_t imageBytes, Record& record);

}  // namespace bench

#endif
