/*
 * Allocates transfers with their private state in front, and keeps the contexts, device objects,
 * handles and in-flight transfers of the simulated bus. A device object is shared within its
 * context by reference count, and an open handle holds one of the references. A generation number,
 * raised on a reset, makes older objects resolve to no board. Closing a handle or deleting a
 * context drops its transfers first, while the objects they point to still exist.
 */
#include "usb_state.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "simulator.h"

namespace tarnsim::usb {
namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
// Rounded up to a multiple of kAlign so that the libusb_transfer behind the state is aligned too:
// with kAlign 16, a state of 72 bytes takes (72 + 15) / 16 * 16 = 80.
constexpr size_t kHeaderSize = (sizeof(TransferState) + kAlign - 1) / kAlign * kAlign;

}  // namespace

libusb_transfer* new_transfer(int iso_packets) {
    if (iso_packets < 0) return nullptr;
    // One block holds the state, the transfer and then its iso packet descriptors, which libusb
    // declares as a trailing array of the transfer.
    const size_t size = kHeaderSize + sizeof(libusb_transfer) +
                        static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    char* raw = static_cast<char*>(std::calloc(1, size));
    if (raw == nullptr) return nullptr;
    new (raw) TransferState();
    libusb_transfer* transfer = reinterpret_cast<libusb_transfer*>(raw + kHeaderSize);
    transfer->num_iso_packets = iso_packets;
    return transfer;
}

// Steps back over the header, so it works only on transfers that came from new_transfer.
TransferState& state_of(libusb_transfer* transfer) {
    return *reinterpret_cast<TransferState*>(reinterpret_cast<char*>(transfer) - kHeaderSize);
}

void delete_transfer(libusb_transfer* transfer) {
    if (transfer == nullptr) return;
    TransferState& state = state_of(transfer);
    state.~TransferState();
    // The state lies at the start of the block, so its address is the one calloc returned.
    std::free(&state);
}

UsbBus& UsbBus::instance() {
    static UsbBus* bus = new UsbBus();  // never destroyed: clients may call in at exit
    return *bus;
}

libusb_context* UsbBus::default_context() {
    if (default_context_ == nullptr) {
        default_context_ = new_context();
        default_context_->is_default = true;
    }
    return default_context_;
}

libusb_context* UsbBus::new_context() {
    libusb_context* context = new libusb_context();
    contexts_.insert(context);
    return context;
}

void UsbBus::drop(libusb_transfer* transfer) {
    auto found = std::find(in_flight_.begin(), in_flight_.end(), transfer);
    // A transfer that is not listed is left alone, which makes dropping it twice harmless.
    if (found == in_flight_.end()) return;
    in_flight_.erase(found);
    TransferState& state = state_of(transfer);
    state.in_flight = false;
    if (state.out_id == 0) return;
    // With the board unplugged or reset there is no queue to cancel in, and only the id is
    // cleared.
    if (Board* board = board_of(transfer->dev_handle)) {
        Channel& channel = board->channel(state.interface);
        const Ps now = Simulator::instance().now();
        channel.cancel_out(state.out_id, now);
        channel.release_out(state.out_id, now);
    }
    state.out_id = 0;
}

void UsbBus::drop_all(bool (*matches)(libusb_transfer*, const void*), const void* what) {
    // Collected first, because drop() erases from in_flight_ and would invalidate the iterator of
    // a loop over it.
    std::vector<libusb_transfer*> dropped;
    for (libusb_transfer* t : in_flight_)
        if (matches(t, what)) dropped.push_back(t);
    for (libusb_transfer* t : dropped) drop(t);
}

void UsbBus::delete_context(libusb_context* context) {
    // Transfers still in flight in it are dropped; their owner may not use them any more.
    drop_all([](libusb_transfer* t, const void* c) { return state_of(t).context == c; }, context);
    // Device objects can outlive their context while references remain. The null pointer keeps
    // unref from searching the deleted map.
    for (auto& [board, device] : context->devices) device->context = nullptr;
    contexts_.erase(context);
    if (context == default_context_) default_context_ = nullptr;
    delete context;
}

libusb_device* UsbBus::device_for(libusb_context* context, Board& board) {
    auto found = context->devices.find(board.id());
    if (found != context->devices.end() && found->second->generation == generation_) {
        ++found->second->references;
        return found->second;
    }
    // Starts with one reference, the caller's. The map itself holds none, so the object goes when
    // its last user releases it.
    libusb_device* device = new libusb_device{context, board.id(), generation_, 1, facts_of(board.setup().bridge)};
    if (found != context->devices.end()) found->second->context = nullptr;  // stale, freed by its last user
    context->devices[board.id()] = device;
    return device;
}

void UsbBus::unref(libusb_device* device) {
    if (device == nullptr || --device->references > 0) return;
    if (device->context != nullptr) {
        auto found = device->context->devices.find(device->board);
        // The map may already hold a newer object for the same board after a reset, and that entry
        // must stay.
        if (found != device->context->devices.end() && found->second == device)
            device->context->devices.erase(found);
    }
    delete device;
}

Board* UsbBus::board_of(const libusb_device* device) {
    if (device == nullptr || device->generation != generation_) return nullptr;
    Board* board = Simulator::instance().board(device->board);
    if (board == nullptr || !board->plugged()) return nullptr;
    Simulator::instance().meet(*board);
    return board;
}

libusb_device_handle* UsbBus::open(libusb_device* device) {
    // The handle's own reference keeps the device alive if the caller releases its one before
    // closing. close() gives it back.
    ++device->references;
    libusb_device_handle* handle = new libusb_device_handle{device};
    handles_.insert(handle);
    Simulator::instance().hold_handle(handle, device->board);
    return handle;
}

void UsbBus::close(libusb_device_handle* handle) {
    // Must come before the handle is deleted, since dropping a transfer looks up the board through
    // its dev_handle.
    drop_all([](libusb_transfer* t, const void* h) { return t->dev_handle == h; }, handle);
    handles_.erase(handle);
    Simulator::instance().drop_handle(handle);
    unref(handle->device);
    delete handle;
}

int UsbBus::open_handles(int board) const {
    int count = 0;
    for (const libusb_device_handle* handle : handles_)
        if (handle->device->board == board && handle->device->generation == generation_) ++count;
    return count;
}

bool UsbBus::kernel_driver_bound(int board, unsigned interface) const {
    // Only detached interfaces are stored, so one that was never touched counts as bound.
    return detached_.count(key(board, interface)) == 0;
}

void UsbBus::set_kernel_driver(int board, unsigned interface, bool bound) {
    if (bound)
        detached_.erase(key(board, interface));
    else
        detached_.insert(key(board, interface));
}

libusb_device_handle* UsbBus::claimant(int board, unsigned interface) const {
    for (libusb_device_handle* handle : handles_)
        if (handle->device->board == board && handle->device->generation == generation_ &&
            (handle->claimed & (1u << interface)) != 0)
            return handle;
    return nullptr;
}

// Returns 0 for a channel that has sent no packet since the last reset.
Ps UsbBus::last_in_packet(int board, unsigned interface) const {
    auto found = last_in_packet_.find(key(board, interface));
    return found == last_in_packet_.end() ? 0 : found->second;
}

void UsbBus::set_last_in_packet(int board, unsigned interface, Ps t) { last_in_packet_[key(board, interface)] = t; }

void UsbBus::set_hung(int board, bool on) {
    // A repeated setting must not halt or resume the channels a second time.
    if (on == hung(board)) return;
    if (on)
        hung_.insert(board);
    else
        hung_.erase(board);
    // Bytes in flight stop where they are and go on only once the chip answers again.
    Board* b = Simulator::instance().board(board);
    if (b == nullptr) return;
    const Ps now = Simulator::instance().now();
    for (size_t i = 0; i < b->channel_count(); ++i) {
        if (on)
            b->channel(i).halt_out(now);
        else
            b->channel(i).resume_out(now);
    }
}

void UsbBus::forget_boards() {
    // Objects from before the reset now fail the generation test in board_of, though their memory
    // stays until they are closed or released.
    ++generation_;
    detached_.clear();
    hung_.clear();
    last_in_packet_.clear();
    // Transfers in flight stay listed: the next event handling finds their device gone.
}

}  // namespace tarnsim::usb
