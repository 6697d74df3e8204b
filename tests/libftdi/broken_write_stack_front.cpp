// The broken-write table (tests/engine/broken_write_test.cpp) on the stack a board owner runs: our
// D2XX library over libftdi, on the simulator's libusb. Each write is one OUT transfer, submitted
// and left in flight, so a broken one is reported by a later call, and nothing queued behind it
// may reach the flash.
#include <libusb.h>

#include "broken_write_table.h"
#include "sim_readers.h"
#include "tarnsim.h"

namespace {

constexpr std::uint64_t kOutEndpoint = 0x02;

std::vector<std::size_t> outTransferLengths() {
    std::vector<std::size_t> lengths;
    for (const SimCall& call : callsOf("libusb_submit_transfer"))
        if (call.args[0] == kOutEndpoint) lengths.push_back(call.args[1]);
    return lengths;
}

const WriteFront stackFront{"LibftdiStack", "out_transfer", static_cast<std::uint32_t>(LIBUSB_TRANSFER_ERROR),
                            outTransferLengths, true};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Front, BrokenWrite, testing::Values(&stackFront),
                         [](const testing::TestParamInfo<const WriteFront*>& info) { return info.param->name; });
