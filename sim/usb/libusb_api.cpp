// The libusb-1.0 API over the simulated bus: every function that Debian's libftdi1, flashrom
// (linked with immediate binding, so each of its imports must exist) and its libraries import,
// and the few more that libusb clients commonly use. Each call is recorded in the simulator's
// trace and charged to its clock.
#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <libusb.h>

#include "control_requests.h"
#include "cost_model.h"
#include "descriptors.h"
#include "simulator.h"
#include "transfers.h"
#include "usb_call.h"
#include "usb_costs.h"
#include "usb_state.h"

using tarnsim::Board;
using tarnsim::Ps;
using tarnsim::Simulator;
using tarnsim::usb::UsbBus;
using tarnsim::usb::UsbCall;
namespace cost = tarnsim::cost;
namespace usb_cost = tarnsim::usb_cost;

namespace {

// The two process-wide objects the calls below share: the simulator with its clock and boards, and
// the bus with its contexts, handles and driver bindings.
Simulator& sim() { return Simulator::instance(); }
UsbBus& bus() { return UsbBus::instance(); }

// A null context stands for the default one, as libusb allows.
libusb_context* resolve(libusb_context* context) { return context != nullptr ? context : bus().default_context(); }

// A blocking event wait without a timeout returns after this long, as libusb's does.
constexpr Ps kBlockingEventWait = 60 * tarnsim::kPsPerS;
// libusb reads string descriptors with this timeout.
constexpr unsigned kStringTimeoutMs = 1000;

// A null pointer or negative parts give 0, a wait that only polls. Each field is clamped by
// itself, so {1, 500000} gives one and a half seconds and {-1, 500000} gives half a second.
Ps to_ps(const timeval* tv) {
    if (tv == nullptr) return 0;
    const auto seconds = std::max<long>(tv->tv_sec, 0);
    const auto micros = std::max<long>(tv->tv_usec, 0);
    return static_cast<Ps>(seconds) * tarnsim::kPsPerS + static_cast<Ps>(micros) * tarnsim::kPsPerUs;
}

// The sign is tested before the cast, which would turn -1 into a huge number. handle must already
// be known to be valid, since it is followed here.
bool valid_interface(libusb_device_handle* handle, int interface) {
    return interface >= 0 && static_cast<unsigned>(interface) < handle->device->facts.interfaces;
}

// Board of an open handle for a call about one of its interfaces; an error when there is none.
int board_for(libusb_device_handle* handle, int interface, UsbCall& call, Board** board) {
    // The order decides which error a caller sees: a bad handle, then an interface the chip lacks,
    // then a board that is gone. *board is left alone on a bad handle, so callers start it at
    // null; after the other errors it may be null or set, and only a result of 0 promises a board.
    if (handle == nullptr || !bus().known(handle)) return LIBUSB_ERROR_INVALID_PARAM;
    *board = bus().board_of(handle);
    // Recorded before the checks that follow, so the trace shows what a refused call was about.
    if (*board != nullptr) call.where((*board)->id(), interface);
    call.arg(0, static_cast<uint64_t>(interface));
    if (!valid_interface(handle, interface)) return LIBUSB_ERROR_NOT_FOUND;
    if (*board == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    return 0;
}

// Interface A of a board configured as held by another program: claimed through usbfs, so no
// kernel driver is bound to it and no claim of ours succeeds.
bool held_elsewhere(const Board& board, int interface) { return interface == 0 && board.usb_refusals.interface_busy; }

// The test for another holder comes first and overrides the bus's record, so such an interface
// reports no driver even when the bus has one marked as bound.
bool kernel_driver_on(const Board& board, int interface) {
    return !held_elsewhere(board, interface) && bus().kernel_driver_bound(board.id(), static_cast<unsigned>(interface));
}

// Null means the device has no such string, which the caller turns into a stall. Index 0 ends
// there as well, since it is the language list and not a text.
const char* string_of(Board& board, uint8_t index) {
    switch (index) {
    case tarnsim::usb::kManufacturerString:
        return "FTDI";
    case tarnsim::usb::kProductString:
        return board.setup().product.c_str();
    case tarnsim::usb::kSerialString:
        return board.setup().serial.c_str();
    default:
        return nullptr;
    }
}

}  // namespace

extern "C" {

// ---- Library and contexts ---------------------------------------------------------------------

int libusb_init(libusb_context** context) {
    UsbCall call("libusb_init", 0);
    // A null pointer asks for the shared default context. It counts its users, so each such
    // libusb_init needs a libusb_exit(NULL) of its own.
    if (context == nullptr) {
        ++bus().default_context()->default_users;
        return call.done(0);
    }
    *context = bus().new_context();
    return call.done(0);
}

void libusb_exit(libusb_context* context) {
    UsbCall call("libusb_exit", 0);
    if (context == nullptr) {
        libusb_context* shared = bus().default_context();
        // After two inits the first exit leaves the count at 1 and the context in place, and the
        // second deletes it. The comparison also covers an exit that would take the count below 0.
        if (--shared->default_users <= 0) bus().delete_context(shared);
        return;
    }
    // A pointer the bus does not list as a context is ignored, so a repeated exit does not delete
    // twice.
    if (bus().known(context)) bus().delete_context(context);
}

// Options are traced and accepted but change nothing, and the variable arguments are not read.
int libusb_set_option(libusb_context*, enum libusb_option option, ...) {
    UsbCall call("libusb_set_option", 0);
    call.arg(0, static_cast<uint64_t>(option));
    return call.done(LIBUSB_SUCCESS);
}

const struct libusb_version* libusb_get_version(void) {
    // Static, because the caller keeps the pointer after the return.
    static const libusb_version version = {1, 0, 26, 0, "", "tarnsim"};
    return &version;
}

// Hotplug is among the capabilities answered with 0, so a client that asks first has to find
// devices by listing them.
int libusb_has_capability(uint32_t capability) {
    return capability == LIBUSB_CAP_HAS_CAPABILITY || capability == LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER;
}

const char* libusb_error_name(int code) {
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

// Gives the constant's name, not a sentence as libusb's own function does.
const char* libusb_strerror(int code) { return libusb_error_name(code); }

// ---- Devices --------------------------------------------------------------------------------

ssize_t libusb_get_device_list(libusb_context* context, libusb_device*** list) {
    UsbCall call("libusb_get_device_list", cost::kEnumerateBus);
    if (list == nullptr) return call.done(LIBUSB_ERROR_INVALID_PARAM);
    libusb_context* ctx = resolve(context);
    const std::vector<Board*> boards = sim().plugged_boards();
    // One slot more than there are boards, for the null that ends the list;
    // libusb_free_device_list and the search by vendor and product both walk up to it. The array
    // is released there with delete[], so it must come from new[].
    libusb_device** devices = new libusb_device*[boards.size() + 1];
    for (size_t i = 0; i < boards.size(); ++i) {
        devices[i] = bus().device_for(ctx, *boards[i]);
        // Comes on top of the fixed cost and grows with the channels: a two-channel and a
        // four-channel board add six times the interface cost.
        sim().advance_by(cost::kEnumeratePerInterface * boards[i]->channel_count());
    }
    devices[boards.size()] = nullptr;
    *list = devices;
    call.count(boards.size());
    return call.done(static_cast<int>(boards.size()));
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (list == nullptr) return;
    UsbCall call("libusb_free_device_list", 0);
    // With unref_devices at 0 the references stay with the caller, who has to drop each of them
    // with libusb_unref_device.
    if (unref_devices)
        for (libusb_device** device = list; *device != nullptr; ++device) bus().unref(*device);
    delete[] list;
}

libusb_device* libusb_ref_device(libusb_device* device) {
    // No UsbCall is made here, so the mutex is taken directly: the reference count must not be
    // changed by two threads at once.
    std::lock_guard<std::recursive_mutex> lock(sim().mutex());
    if (device != nullptr) ++device->references;
    return device;
}

void libusb_unref_device(libusb_device* device) {
    std::lock_guard<std::recursive_mutex> lock(sim().mutex());
    bus().unref(device);
}

// Every board hangs off port board id + 1 of the root hub of bus 1 (address 1).
uint8_t libusb_get_bus_number(libusb_device*) { return 1; }

uint8_t libusb_get_device_address(libusb_device* device) {
    // Address 1 is the root hub's, so boards start at 2. The modulo keeps the result within USB's
    // limit of 127: board 125 gets 127, and board 126 wraps round to 2.
    return device != nullptr ? static_cast<uint8_t>(2 + device->board % 126) : 0;
}

int libusb_get_port_numbers(libusb_device* device, uint8_t* ports, int length) {
    if (device == nullptr || ports == nullptr || length < 1) return LIBUSB_ERROR_OVERFLOW;
    // Port numbers start at 1, and the modulo keeps them in a byte without reaching 0: board 254
    // gets 255 and board 255 gets 1 again. The path has one entry, so 1 is returned as its length.
    ports[0] = static_cast<uint8_t>(1 + device->board % 255);
    return 1;
}

int libusb_get_device_speed(libusb_device* device) {
    return device != nullptr ? device->facts.speed : LIBUSB_SPEED_UNKNOWN;
}

// Descriptors are cached when a device is first listed, as libusb does; no bus traffic.
int libusb_get_device_descriptor(libusb_device* device, struct libusb_device_descriptor* descriptor) {
    if (device == nullptr || descriptor == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    *descriptor = tarnsim::usb::device_descriptor(device->facts);
    return 0;
}

// Each call builds a new block that the caller owns and hands back through
// libusb_free_config_descriptor. The device has one configuration, so index 0 is the only one
// found.
int libusb_get_config_descriptor(libusb_device* device, uint8_t index, struct libusb_config_descriptor** config) {
    if (device == nullptr || config == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    *config = tarnsim::usb::new_config_descriptor(device->facts);
    return *config != nullptr ? 0 : LIBUSB_ERROR_NO_MEM;
}

// With a single configuration, the active one is the one at index 0.
int libusb_get_active_config_descriptor(libusb_device* device, struct libusb_config_descriptor** config) {
    return libusb_get_config_descriptor(device, 0, config);
}

void libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (config != nullptr) tarnsim::usb::free_config_descriptor(config);
}

// The size is the same for all endpoints of a chip, so the lookup only tells whether the endpoint
// exists: 0x83 is not found on a bridge with one interface.
int libusb_get_max_packet_size(libusb_device* device, unsigned char endpoint) {
    if (device == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (tarnsim::usb::interface_of_endpoint(endpoint, device->facts.interfaces) < 0) return LIBUSB_ERROR_NOT_FOUND;
    return device->facts.packet_size;
}

// ---- Handles --------------------------------------------------------------------------------

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    UsbCall call("libusb_open", usb_cost::kUsbfsOpen);
    if (device == nullptr || handle == nullptr) return call.done(LIBUSB_ERROR_INVALID_PARAM);
    Board* board = bus().board_of(device);
    // A device can still be referenced when its board is no longer there to open.
    if (board == nullptr) return call.done(LIBUSB_ERROR_NO_DEVICE);
    call.where(board->id(), -1);
    int injected = 0;
    // Injected errors and the board's own refusal are both settled before a handle is made, so a
    // failed open leaves nothing to close.
    if (call.injected_error(&injected)) return call.done(injected);
    if (board->usb_refusals.open) return call.done(LIBUSB_ERROR_ACCESS);
    *handle = bus().open(device);
    return call.done(0);
}

libusb_device_handle* libusb_open_device_with_vid_pid(libusb_context* context, uint16_t vendor, uint16_t product) {
    libusb_device** list = nullptr;
    if (libusb_get_device_list(context, &list) < 0) return nullptr;
    libusb_device_handle* handle = nullptr;
    for (libusb_device** device = list; *device != nullptr; ++device) {
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(*device, &descriptor);
        if (descriptor.idVendor == vendor && descriptor.idProduct == product) {
            // Only the first match is tried. If it does not open, the result is null even when
            // another board has the same ids.
            if (libusb_open(*device, &handle) != 0) handle = nullptr;
            break;
        }
    }
    // Gives back the list and its references. The open handle therefore relies on libusb_open
    // having kept the device alive for it.
    libusb_free_device_list(list, 1);
    return handle;
}

// Closing the file gives up the claims without putting a detached kernel driver back; that is
// what releasing an interface does. The bridge carries out what it was sent, and the flash goes
// to its file, so that a run can be checked from outside while the client still runs.
void libusb_close(libusb_device_handle* handle) {
    UsbCall call("libusb_close", usb_cost::kUsbfsClose, handle);
    // A handle the bus does not know is ignored, so a second close has no effect on a board.
    if (handle == nullptr || !bus().known(handle)) return;
    // Traced as a bit mask: 3 means that interfaces 0 and 1 were still claimed.
    call.arg(0, handle->claimed);
    // usbfs discards the file's transfers in flight before it lets the interfaces go.
    bus().drop_all([](libusb_transfer* t, const void* h) { return t->dev_handle == h; }, handle);
    // When the board is gone there is nothing to drain or save, but the handle is closed all the
    // same.
    if (Board* board = bus().board_of(handle)) {
        call.where(board->id(), -1);
        // Goes by used rather than claimed, so a channel whose interface was released before the
        // close is drained too. Draining has to come before the save, or work still queued in a
        // channel would be absent from the flash file.
        for (unsigned i = 0; i < handle->device->facts.interfaces; ++i)
            if (handle->used & (1u << i)) board->channel(i).drain();
        board->save_flash_file();
    }
    // Comes last, because the steps above still read the handle.
    bus().close(handle);
}

libusb_device* libusb_get_device(libusb_device_handle* handle) {
    return handle != nullptr ? handle->device : nullptr;
}

int libusb_get_configuration(libusb_device_handle* handle, int* configuration) {
    UsbCall call("libusb_get_configuration", usb_cost::kUsbfsIoctl, handle);
    if (handle == nullptr || configuration == nullptr || !bus().known(handle))
        return call.done(LIBUSB_ERROR_INVALID_PARAM);
    if (bus().board_of(handle) == nullptr) return call.done(LIBUSB_ERROR_NO_DEVICE);
    *configuration = tarnsim::usb::kConfigurationValue;  // configured by the kernel at enumeration
    return call.done(0);
}

int libusb_set_configuration(libusb_device_handle* handle, int configuration) {
    UsbCall call("libusb_set_configuration", cost::kControlTransfer, handle);
    if (handle == nullptr || !bus().known(handle)) return call.done(LIBUSB_ERROR_INVALID_PARAM);
    Board* board = bus().board_of(handle);
    if (board == nullptr) return call.done(LIBUSB_ERROR_NO_DEVICE);
    call.where(board->id(), -1);
    call.arg(0, static_cast<uint64_t>(configuration));
    // libusb takes -1 as a request for the unconfigured state. It is accepted here, but neither
    // value changes anything on the board.
    if (configuration != tarnsim::usb::kConfigurationValue && configuration != -1)
        return call.done(LIBUSB_ERROR_NOT_FOUND);
    for (unsigned i = 0; i < handle->device->facts.interfaces; ++i) {
        // A configuration belongs to the whole device, so one interface that another handle has
        // claimed or a kernel driver holds is enough to refuse. The caller's own claims do not
        // count against it.
        const libusb_device_handle* owner = bus().claimant(board->id(), i);
        if ((owner != nullptr && owner != handle) || bus().kernel_driver_bound(board->id(), i))
            return call.done(LIBUSB_ERROR_BUSY);
    }
    // Counted only now, since a refused call puts nothing on the bus.
    ++sim().counters().transfers;
    return call.done(0);
}

int libusb_claim_interface(libusb_device_handle* handle, int interface) {
    UsbCall call("libusb_claim_interface", usb_cost::kUsbfsIoctl, handle);
    Board* board = nullptr;
    const int usable = board_for(handle, interface, call, &board);
    if (usable != 0) return call.done(usable);
    int injected = 0;
    if (call.injected_error(&injected)) return call.done(injected);
    // One bit for each interface, so interface 1 is 0x2. claimed, used and auto_detached share
    // this layout.
    const unsigned bit = 1u << interface;
    // Claiming again is not an error. This has to come before the search for an owner, which would
    // find this very handle and report it as busy.
    if (handle->claimed & bit) return call.done(0);
    const libusb_device_handle* owner = bus().claimant(board->id(), static_cast<unsigned>(interface));
    if (owner != nullptr || held_elsewhere(*board, interface)) return call.done(LIBUSB_ERROR_BUSY);
    // Without auto-detach a bound driver blocks the claim. With it the driver is unbound and the
    // bit is kept in auto_detached, which tells the release to bind it again.
    if (kernel_driver_on(*board, interface)) {
        if (!handle->auto_detach) return call.done(LIBUSB_ERROR_BUSY);
        if (board->usb_refusals.detach) return call.done(LIBUSB_ERROR_ACCESS);
        bus().set_kernel_driver(board->id(), static_cast<unsigned>(interface), false);
        handle->auto_detached |= bit;
        call.arg(1, 1);  // the kernel driver was detached by this claim
    }
    handle->claimed |= bit;
    // Releasing the interface clears claimed but not this bit, so libusb_close still knows that
    // the channel has to be drained.
    handle->used |= bit;
    return call.done(0);
}

int libusb_release_interface(libusb_device_handle* handle, int interface) {
    UsbCall call("libusb_release_interface", usb_cost::kUsbfsIoctl, handle);
    Board* board = nullptr;
    const int usable = board_for(handle, interface, call, &board);
    // LIBUSB_ERROR_NO_DEVICE is let through on purpose: the claim is given up even when the board
    // is gone, and the error is reported after that.
    if (usable == LIBUSB_ERROR_INVALID_PARAM || usable == LIBUSB_ERROR_NOT_FOUND) return call.done(usable);
    const unsigned bit = 1u << interface;
    if ((handle->claimed & bit) == 0) return call.done(LIBUSB_ERROR_NOT_FOUND);
    handle->claimed &= ~bit;
    if (board == nullptr) return call.done(LIBUSB_ERROR_NO_DEVICE);
    // Only a driver that a claim of this handle detached is put back. One removed by
    // libusb_detach_kernel_driver has no bit here and stays off until the client attaches it.
    if (handle->auto_detached & bit) {
        handle->auto_detached &= ~bit;
        bus().set_kernel_driver(board->id(), static_cast<unsigned>(interface), true);
        call.arg(1, 1);  // the kernel driver was attached again by this release
    }
    return call.done(0);
}

int libusb_set_interface_alt_setting(libusb_device_handle* handle, int interface, int alternate) {
    UsbCall call("libusb_set_interface_alt_setting", cost::kControlTransfer, handle);
    Board* board = nullptr;
    const int usable = board_for(handle, interface, call, &board);
    if (usable != 0) return call.done(usable);
    // The descriptors offer one setting for each interface, so 0 is the only alternate there is,
    // and the interface must be claimed by this handle first.
    if ((handle->claimed & (1u << interface)) == 0 || alternate != 0) return call.done(LIBUSB_ERROR_NOT_FOUND);
    return call.done(0);
}

int libusb_kernel_driver_active(libusb_device_handle* handle, int interface) {
    UsbCall call("libusb_kernel_driver_active", usb_cost::kUsbfsIoctl, handle);
    Board* board = nullptr;
    const int usable = board_for(handle, interface, call, &board);
    if (usable != 0) return call.done(usable);
    // An interface held by another program answers 0 here, although claiming it fails as busy.
    return call.done(kernel_driver_on(*board, interface) ? 1 : 0);
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int interface) {
    UsbCall call("libusb_detach_kernel_driver", usb_cost::kUsbfsIoctl, handle);
    Board* board = nullptr;
    const int usable = board_for(handle, interface, call, &board);
    if (usable != 0) return call.done(usable);
    // The check for a bound driver precedes the refusal, so a board set to refuse detaching still
    // reports not found when there is nothing to detach.
    if (!kernel_driver_on(*board, interface)) return call.done(LIBUSB_ERROR_NOT_FOUND);
    if (board->usb_refusals.detach) return call.done(LIBUSB_ERROR_ACCESS);
    // auto_detached is left alone, so a later release does not undo this; the client has to attach
    // the driver itself.
    bus().set_kernel_driver(board->id(), static_cast<unsigned>(interface), false);
    return call.done(0);
}

int libusb_attach_kernel_driver(libusb_device_handle* handle, int interface) {
    UsbCall call("libusb_attach_kernel_driver", usb_cost::kUsbfsIoctl, handle);
    Board* board = nullptr;
    const int usable = board_for(handle, interface, call, &board);
    if (usable != 0) return call.done(usable);
    // Any claim blocks the driver, the caller's own included, so the interface must be released
    // before this call.
    if (bus().kernel_driver_bound(board->id(), static_cast<unsigned>(interface)) ||
        bus().claimant(board->id(), static_cast<unsigned>(interface)) != nullptr)
        return call.done(LIBUSB_ERROR_BUSY);
    bus().set_kernel_driver(board->id(), static_cast<unsigned>(interface), true);
    return call.done(0);
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
    UsbCall call("libusb_set_auto_detach_kernel_driver", 0, handle);
    if (handle == nullptr || !bus().known(handle)) return call.done(LIBUSB_ERROR_INVALID_PARAM);
    if (Board* board = bus().board_of(handle)) call.where(board->id(), -1);
    call.arg(0, static_cast<uint64_t>(enable));
    // Takes effect at the next claim. Turning it off keeps the bits in auto_detached, so a driver
    // detached earlier still comes back on release.
    handle->auto_detach = enable != 0;
    return call.done(LIBUSB_SUCCESS);
}

// ---- Synchronous transfers ------------------------------------------------------------------

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length) {
    UsbCall call("libusb_get_string_descriptor_ascii", 2 * cost::kControlTransfer, handle);
    // Index 0 is rejected because it holds the language list and not a text. length must leave
    // room for at least the terminator.
    if (handle == nullptr || !bus().known(handle) || data == nullptr || length <= 0 || index == 0)
        return call.done(LIBUSB_ERROR_INVALID_PARAM);
    Board* board = bus().board_of(handle);
    if (board == nullptr) return call.done(LIBUSB_ERROR_NO_DEVICE);
    call.where(board->id(), -1);
    call.arg(0, index);
    int injected = 0;
    if (call.injected_error(&injected)) return call.done(injected);
    // A hung board does not answer, so the wait is added to the clock and the call times out. This
    // stands before the counter, which leaves unanswered requests out of the transfer count.
    if (bus().hung(board->id())) {
        sim().advance_by(tarnsim::usb::unanswered_wait(kStringTimeoutMs));
        return call.done(LIBUSB_ERROR_TIMEOUT);
    }
    sim().counters().transfers += 2;  // the language list, then the string
    const char* text = string_of(*board, index);
    if (text == nullptr) return call.done(LIBUSB_ERROR_PIPE);
    // length includes the terminator: "FTDI" fits in 5 bytes, while 4 bytes give "FTD" and a
    // result of 3. A text that is too long is cut without an error.
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(length - 1));
    std::memcpy(data, text, n);
    data[n] = '\0';
    call.data(data, n);
    return call.done(static_cast<int>(n));
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout) {
    UsbCall call("libusb_control_transfer", cost::kControlTransfer, handle);
    call.arg(0, request_type);
    call.arg(1, request);
    call.arg(2, value);
    call.arg(3, index);
    // A null data pointer is accepted only for a request without a data stage.
    if (handle == nullptr || !bus().known(handle) || (length > 0 && data == nullptr))
        return call.done(LIBUSB_ERROR_INVALID_PARAM);
    Board* board = bus().board_of(handle);
    if (board == nullptr) return call.done(LIBUSB_ERROR_NO_DEVICE);
    // Serves the trace only, as control_request looks the channel up by itself. It is also applied
    // to standard requests, so a string read with language 0x0409 is recorded with channel -1.
    call.where(board->id(), tarnsim::usb::channel_of_request(index, board->channel_count()));
    int injected = 0;
    if (call.injected_error(&injected)) return call.done(injected);
    if (bus().hung(board->id())) {
        sim().advance_by(tarnsim::usb::unanswered_wait(timeout));
        return call.done(LIBUSB_ERROR_TIMEOUT);
    }
    ++sim().counters().transfers;
    const tarnsim::usb::ControlSetup setup{request_type, request, value, index, length};
    const int result = tarnsim::usb::control_request(*board, setup, data, sim().now());
    // The trace gets the bytes of the data stage. A read is cut to the result, while a write is
    // recorded at its full length because the result of a vendor write is 0 or an error, never a
    // count.
    if (result > 0) call.data(data, static_cast<size_t>(result));
    else if ((request_type & LIBUSB_ENDPOINT_IN) == 0 && length > 0) call.data(data, length);
    return call.done(result);
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int timeout) {
    UsbCall call("libusb_bulk_transfer", 0, handle);
    // The call record goes along, so that bulk_transfer can fill in what is known only while the
    // transfer runs.
    return tarnsim::usb::bulk_transfer(handle, endpoint, data, length, transferred, timeout, call);
}

// FTDI's bridges have no interrupt endpoints.
int libusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char*, int,
                              int* transferred, unsigned int) {
    UsbCall call("libusb_interrupt_transfer", 0, handle);
    call.arg(0, endpoint);
    // Set before the checks, so the caller reads a defined count although the call fails in any
    // case.
    if (transferred != nullptr) *transferred = 0;
    if (handle == nullptr || !bus().known(handle)) return call.done(LIBUSB_ERROR_INVALID_PARAM);
    return call.done(LIBUSB_ERROR_NOT_FOUND);
}

// ---- Asynchronous transfers -----------------------------------------------------------------

struct libusb_transfer* libusb_alloc_transfer(int iso_packets) {
    return tarnsim::usb::new_transfer(iso_packets);
}

void libusb_free_transfer(struct libusb_transfer* transfer) {
    if (transfer == nullptr) return;
    // Makes no UsbCall, so it takes the mutex itself before it touches the bus.
    std::lock_guard<std::recursive_mutex> lock(sim().mutex());
    // With this flag the transfer owns its buffer, which must have come from malloc to match the
    // free here.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) std::free(transfer->buffer);
    // A transfer freed in flight would be completed into freed memory: take it off the bus.
    bus().drop(transfer);
    tarnsim::usb::delete_transfer(transfer);
}

int libusb_submit_transfer(struct libusb_transfer* transfer) {
    // transfer may be null, so its handle is read only behind the test, and the null itself is
    // passed on to submit_transfer.
    UsbCall call("libusb_submit_transfer", 0, transfer != nullptr ? transfer->dev_handle : nullptr);
    // As in libusb, success means that the transfer was accepted, not that it has finished; the
    // outcome comes through its callback.
    return tarnsim::usb::submit_transfer(transfer, call);
}

int libusb_cancel_transfer(struct libusb_transfer* transfer) {
    UsbCall call("libusb_cancel_transfer", usb_cost::kUsbfsIoctl, transfer != nullptr ? transfer->dev_handle : nullptr);
    // Cancelling is a request: by libusb's rules the client keeps the transfer until its callback
    // has reported the end.
    return tarnsim::usb::cancel_transfer(transfer, call);
}

// A null tv becomes a wait of 0. completed is the caller's own flag, by which libusb lets a wait
// end once the awaited transfer is done.
int libusb_handle_events_timeout_completed(libusb_context* context, struct timeval* tv, int* completed) {
    UsbCall call("libusb_handle_events_timeout_completed", usb_cost::kEventPoll);
    return tarnsim::usb::handle_events(resolve(context), to_ps(tv), completed, call);
}

int libusb_handle_events_timeout(libusb_context* context, struct timeval* tv) {
    UsbCall call("libusb_handle_events_timeout", usb_cost::kEventPoll);
    // Without a completed flag, only events or the timeout end the wait.
    return tarnsim::usb::handle_events(resolve(context), to_ps(tv), nullptr, call);
}

int libusb_handle_events_completed(libusb_context* context, int* completed) {
    UsbCall call("libusb_handle_events_completed", usb_cost::kEventPoll);
    // The wait is long but limited, so a caller has to test its flag and call again until it is
    // set.
    return tarnsim::usb::handle_events(resolve(context), kBlockingEventWait, completed, call);
}

int libusb_handle_events(libusb_context* context) {
    UsbCall call("libusb_handle_events", usb_cost::kEventPoll);
    return tarnsim::usb::handle_events(resolve(context), kBlockingEventWait, nullptr, call);
}

}  // extern "C"
