// The objects behind libusb's opaque handles, and the state of the simulated bus as USB sees it:
// which interfaces a kernel driver holds, which handle claimed which interface, transfers in
// flight. Everything here is touched only with the simulator's mutex held.
#ifndef TARNSIM_USB_USB_STATE_H
#define TARNSIM_USB_USB_STATE_H

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <libusb.h>

#include "board.h"
#include "descriptors.h"
#include "sim_time.h"

struct libusb_context {
    // Device objects of this context by board id; each lives while referenced.
    std::map<int, libusb_device*> devices;
    bool is_default = false;
    int default_users = 0;
};

struct libusb_device {
    libusb_context* context;
    int board;
    unsigned generation;  // a reset of the simulator leaves older objects pointing nowhere
    int references;
    tarnsim::usb::BridgeFacts facts;
};

struct libusb_device_handle {
    libusb_device* device;
    unsigned claimed = 0;        // bit n: interface n claimed through this handle
    unsigned used = 0;           // bit n: interface n was claimed at some time
    unsigned auto_detached = 0;  // bit n: the kernel driver of interface n was detached by a claim
    bool auto_detach = false;
};

namespace tarnsim::usb {

// What the front keeps per transfer, in front of the libusb_transfer it hands out.
struct TransferState {
    libusb_context* context = nullptr;
    bool in_flight = false;
    bool cancelled = false;
    Ps submitted = 0;
    // An IN transfer whose result an injected fault decided: it completes at `ready_at`.
    bool forced = false;
    Ps ready_at = kNever;
    int result_status = LIBUSB_TRANSFER_COMPLETED;
    int result_length = 0;
    // An OUT transfer is in flight in its channel's queue under this id (0: none).
    OutTransferId out_id = 0;
    unsigned interface = 0;
    int out_failure = LIBUSB_TRANSFER_COMPLETED;  // its status when it fails part way
};

libusb_transfer* new_transfer(int iso_packets);
TransferState& state_of(libusb_transfer* transfer);
void delete_transfer(libusb_transfer* transfer);

class UsbBus {
public:
    static UsbBus& instance();

    libusb_context* default_context();
    bool known(libusb_context* context) const { return contexts_.count(context) != 0; }
    libusb_context* new_context();
    void delete_context(libusb_context* context);

    // The device object of a board in a context, with one more reference.
    libusb_device* device_for(libusb_context* context, Board& board);
    void unref(libusb_device* device);

    // The board a device stands for, while it is plugged in and the simulator was not reset.
    Board* board_of(const libusb_device* device);
    Board* board_of(const libusb_device_handle* handle) { return board_of(handle->device); }

    bool known(libusb_device_handle* handle) const { return handles_.count(handle) != 0; }
    libusb_device_handle* open(libusb_device* device);
    void close(libusb_device_handle* handle);
    int open_handles(int board) const;

    // The kernel's serial driver, bound to every interface when a board is plugged in.
    bool kernel_driver_bound(int board, unsigned interface) const;
    void set_kernel_driver(int board, unsigned interface, bool bound);
    // The handle that claimed an interface, or null.
    libusb_device_handle* claimant(int board, unsigned interface) const;

    // A hung chip answers nothing: every transfer to it times out.
    bool hung(int board) const { return hung_.count(board) != 0; }
    void set_hung(int board, bool on);

    // When the chip last sent an IN packet on a channel: empty packets keep the latency rhythm.
    Ps last_in_packet(int board, unsigned interface) const;
    void set_last_in_packet(int board, unsigned interface, Ps t);

    std::vector<libusb_transfer*>& in_flight() { return in_flight_; }
    // Takes a transfer off the bus without completing it (its handle closes, its context ends or
    // it is freed): its bytes that have not moved never reach the bridge.
    void drop(libusb_transfer* transfer);
    void drop_all(bool (*matches)(libusb_transfer*, const void*), const void* what);

    // Called on a reset of the simulator: every device object and handle goes stale.
    void forget_boards();

private:
    UsbBus() = default;
    static uint64_t key(int board, unsigned interface) {
        return static_cast<uint64_t>(board) << 8 | interface;
    }

    std::set<libusb_context*> contexts_;
    libusb_context* default_context_ = nullptr;
    std::set<libusb_device_handle*> handles_;
    std::set<uint64_t> detached_;  // kernel driver taken off (board, interface)
    std::set<int> hung_;
    std::map<uint64_t, Ps> last_in_packet_;
    std::vector<libusb_transfer*> in_flight_;  // submission order
    unsigned generation_ = 0;
};

}  // namespace tarnsim::usb

#endif
