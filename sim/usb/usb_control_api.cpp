// The USB front's additions to the control API (tarnsim_usb.h), and the configuration file of
// out-of-process runs, read when the library is loaded.
#include <cstdlib>
#include <mutex>

#include "simulator.h"
#include "tarnsim_usb.h"
#include "usb_state.h"

using tarnsim::Board;
using tarnsim::Simulator;
using tarnsim::usb::UsbBus;

namespace {

// Gives null for an unknown board or an interface outside 0 to channel_count() - 1. The sign is
// tested before the cast, which would turn -1 into a huge index.
Board* known_board(int board, int interface) {
    Board* b = Simulator::instance().board(board);
    if (b == nullptr || interface < 0 || static_cast<size_t>(interface) >= b->channel_count()) return nullptr;
    return b;
}

__attribute__((constructor)) void load_environment_config() {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    // Every board of this front hangs off the one high-speed bus of the host.
    Simulator::instance().share_bus();
    // Registered before the configuration is loaded, so that a reset from then on makes the bus's
    // device objects stale.
    Simulator::instance().on_reset([] { UsbBus::instance().forget_boards(); });
    const char* path = std::getenv("TARNSIM_CONFIG");
    if (path != nullptr && *path != '\0') Simulator::instance().load_config(path);
}

// Runs when the library is unloaded or the process exits. The UsbBus object outlives it, as it is
// never destroyed.
__attribute__((destructor)) void finish_boards() {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    Simulator::instance().shutdown();
}

}  // namespace

extern "C" {

// Returns 1 while the driver is bound, 0 once it is detached and -1 for an unknown board or
// interface.
int tsim_usb_kernel_driver_bound(int board, int interface) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    if (known_board(board, interface) == nullptr) return -1;
    return UsbBus::instance().kernel_driver_bound(board, static_cast<unsigned>(interface)) ? 1 : 0;
}

// Handles opened before the last reset do not count as claimants, so an old claim reads as 0.
int tsim_usb_interface_claimed(int board, int interface) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    if (known_board(board, interface) == nullptr) return -1;
    return UsbBus::instance().claimant(board, static_cast<unsigned>(interface)) != nullptr ? 1 : 0;
}

int tsim_usb_open_handles(int board) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    if (Simulator::instance().board(board) == nullptr) return -1;
    return UsbBus::instance().open_handles(board);
}

// Any nonzero value hangs the chip. Setting the state it already has returns 0 and changes
// nothing, since the bus ignores a repeat.
int tsim_usb_set_hung(int board, int on) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    if (Simulator::instance().board(board) == nullptr) return -1;
    UsbBus::instance().set_hung(board, on != 0);
    return 0;
}

}  // extern "C"
