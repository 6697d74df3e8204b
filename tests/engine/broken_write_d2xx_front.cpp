// The broken-write table on the simulator's D2XX library, linked into the test: each FT_Write
// completes before it returns, so a broken one fails the call that made it.
#include "broken_write_table.h"

#include "sim_readers.h"
#include "tarnsim.h"

namespace {

std::vector<std::size_t> d2xxWriteLengths() {
    std::vector<std::size_t> lengths;
    for (const SimCall& call : callsOf("FT_Write")) lengths.push_back(call.data.size());
    return lengths;
}

const WriteFront d2xxFront{"SimulatorD2xx", "FT_Write", FT_IO_ERROR, d2xxWriteLengths, false};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Front, BrokenWrite, testing::Values(&d2xxFront),
                         [](const testing::TestParamInfo<const WriteFront*>& info) { return info.param->name; });
