// The D2XX front: libftd2xx.so over the simulator core.
//
// Each entry point takes the simulator's lock, charges its host-side cost to the simulated clock,
// applies an injected fault when one is due, does its work on the board's channel, records itself
// in the trace and, with pacing on, lets wall time catch up after releasing the lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#define TARNFLASH_D2XX_IMPLEMENTATION
#include "d2xx/ftd2xx_api.h"

#include "cost_model.h"
#include "guarded.h"
#include "simulator.h"
#include "tarnsim.h"

namespace {

using tarnsim::Board;
using tarnsim::CallFault;
using tarnsim::Channel;
using tarnsim::guarded;
using tarnsim::guarded_void;
using tarnsim::Ps;
using tarnsim::Simulator;
namespace cost = tarnsim::cost;

constexpr FT_DWORD kDriverVersion = 0x00010000;  // 1.0.0
constexpr FT_DWORD kLibraryVersion = 0x00010000;

Simulator& sim() { return Simulator::instance(); }

// An open interface. Timeouts belong to the handle, the rest of the state to the device.
struct Handle {
    // An id and an index rather than pointers: the board is looked up again on use, so a handle
    // outlives an unplug and then answers FT_IO_ERROR.
    int board;
    int channel;
    // In milliseconds. Zero, the value after opening, makes deadline_after use its fixed cap.
    FT_ULONG read_timeout_ms = 0;
    FT_ULONG write_timeout_ms = 0;
};

// One interface as the device list saw it. Its position in the list is the index that FT_Open and
// FT_GetDeviceInfoDetail take.
struct ListEntry {
    int board;
    int channel;
};

// Open handles and the device list of the last FT_CreateDeviceInfoList; both under the lock.
struct FrontState {
    // Owns the Handle objects. Membership here is also the test of whether a pointer passed in by
    // the program is an open handle.
    std::unordered_set<Handle*> handles;
    std::vector<ListEntry> list;
    // Tells a list that was never built from one that was built and came out empty; the indexed
    // calls build it only in the first case.
    bool list_built = false;
};

FrontState* g_front = nullptr;  // ended with the simulator when the library is unloaded

FrontState& front() {
    // Created on first use, so code that runs while the library loads does not depend on the order
    // of static initialisation.
    if (g_front == nullptr) g_front = new FrontState();
    return *g_front;
}

// Frees the handles and drops the list, so pointers the program still holds fail the lookup in
// open_channel. It runs as the simulator's reset callback and at unload, under the lock in the
// latter case.
void forget_handles() {
    for (Handle* h : front().handles) delete h;
    front().handles.clear();
    front().list.clear();
    front().list_built = false;
}

// Takes a snapshot of the plugged boards, one entry per channel in board order. Two boards with
// two channels give indexes 0 to 3, and index 2 is the first channel of the second board. A later
// unplug does not shift the indexes until the list is built again.
void build_list() {
    front().list.clear();
    for (Board* b : sim().plugged_boards())
        for (size_t i = 0; i < b->channel_count(); ++i) front().list.push_back({b->id(), static_cast<int>(i)});
    front().list_built = true;
}

// An interface has at most one open handle, since open_entry refuses a second, so the first match
// is the answer. Null means it is closed.
Handle* handle_of(int board, int channel) {
    for (Handle* h : front().handles)
        if (h->board == board && h->channel == channel) return h;
    return nullptr;
}

// Board and channel are stored plus one in the low digits: board 0, channel 0 gives 0x10011, and
// board 1, channel 1 gives 0x10022. FT_OpenEx compares against the same formula, so a reported
// location can be used to open the interface.
FT_DWORD location_of(int board, int channel) {
    return 0x10000u | (static_cast<FT_DWORD>(board + 1) << 4) | static_cast<FT_DWORD>(channel + 1);
}

// Cuts the text to fit and ends it with a zero: a size of 16 holds at most 15 characters. A null
// destination is skipped, which lets callers leave out optional strings; size must be at least 1.
void copy_text(char* dest, size_t size, const std::string& text) {
    if (dest == nullptr) return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// One D2XX call from entry to return.
class Call {
public:
    // For calls without a handle. It passes null on to the constructor below, so both kinds share
    // one path of entry.
    explicit Call(const char* function, Ps cost = cost::kD2xxCall) : Call(function, nullptr, cost) {}
    // A call on an open handle: it waits its turn among the threads that hold handles.
    Call(const char* function, FT_HANDLE handle, Ps cost = cost::kD2xxCall)
        : lock_((sim().enter_call(handle), sim().mutex())) {
        // The entry cost is charged before the fault is fetched and before the call's own work, so
        // that work sees the clock with the cost included. The record names no board or channel
        // until open_channel finds them.
        sim().begin_call(cost);
        fault_ = sim().take_fault(function);
        record_.function = function;
        record_.board = -1;
        record_.channel = -1;
    }
    // Unlocking comes first, so that pacing does not hold up other threads with the simulator's
    // mutex. It also runs when an exception leaves the call early, in which case done may not have
    // recorded anything.
    ~Call() {
        lock_.unlock();
        sim().leave_call();
        sim().pace();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The index has to fit the record's argument array; FT_SetChars goes highest here, with 3.
    void arg(int index, uint64_t value) { record_.args[index] = value; }
    // The call used this board (opened it); the trace entry keeps naming none.
    void touch(int board) { touched_ = board; }
    // Bytes or list entries, depending on the call; the trace keeps the low 32 bits.
    void count(uint64_t n) { record_.count = static_cast<uint32_t>(n); }
    // Keeps the pointer without copying, so the buffer must stay valid until done hands it to the
    // trace.
    void data(const void* bytes, size_t len) {
        data_ = static_cast<const uint8_t*>(bytes);
        len_ = len;
    }
    // FT_Read and FT_Write look here for a Short fault, which trims the byte count instead of
    // failing the call.
    const CallFault& fault() const { return fault_; }

    // True when an injected failure is due; *status gets its status.
    bool injected_failure(FT_STATUS* status) const {
        // Other kinds of fault leave *status untouched and let the call go on.
        if (fault_.kind != CallFault::Kind::Fail) return false;
        *status = fault_.value;
        return true;
    }

    // Resolves an open handle to its channel; false with *status set when the call cannot go on.
    bool open_channel(FT_HANDLE ft_handle, FT_STATUS* status) {
        // The pointer is looked up before it is followed, so a closed or made-up handle ends as
        // FT_INVALID_HANDLE instead of being read as a Handle.
        Handle* h = static_cast<Handle*>(ft_handle);
        if (front().handles.count(h) == 0) h = nullptr;
        if (h != nullptr) {
            // Filled in before the failure checks, so the trace of a failed call still names the
            // board and channel of a known handle.
            record_.board = h->board;
            record_.channel = h->channel;
        }
        // An injected failure wins over a bad handle and over an unplugged board.
        if (injected_failure(status)) return false;
        if (h == nullptr) {
            *status = FT_INVALID_HANDLE;
            return false;
        }
        // Unplugging leaves the handle registered, so this case has its own status, which FT_Close
        // relies on to tell it from a bad handle.
        board_ = sim().board(h->board);
        if (board_ == nullptr || !board_->plugged()) {
            *status = FT_IO_ERROR;
            return false;
        }
        sim().meet(*board_);
        handle_ = h;
        channel_ = &board_->channel(static_cast<size_t>(h->channel));
        // Brings the channel up to the present before the entry point looks at it; otherwise queue
        // counts would miss what happened since the last call.
        channel_->advance(sim().now());
        return true;
    }

    // These three are valid only after open_channel has returned true; before that the pointers
    // are null.
    Handle& handle() { return *handle_; }
    Channel& channel() { return *channel_; }
    Board& board() { return *board_; }

    // A vendor control request on the open channel.
    void control_transfer(int requests = 1) {
        // Time passes first and the channel catches up with it, so whatever was due during the
        // request happens under the old settings. Callers therefore apply their new setting after
        // this returns.
        sim().advance_by(cost::kControlTransfer * static_cast<Ps>(requests));
        ++sim().counters().transfers;
        channel_->advance(sim().now());
    }

    // Ends the bookkeeping of a call and passes the status through, so an entry point can return
    // it directly. It belongs on each normal way out, once, while the lock is still held.
    FT_STATUS done(FT_STATUS status) {
        record_.status = status;
        sim().record_call(record_, data_, len_);
        // A board that was merely opened is reported through touched_, because its trace record
        // keeps board at -1.
        sim().end_call(touched_ >= 0 ? touched_ : record_.board);
        return status;
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    CallFault fault_;
    tsim_call record_{};
    const uint8_t* data_ = nullptr;
    size_t len_ = 0;
    int touched_ = -1;
    Handle* handle_ = nullptr;
    Board* board_ = nullptr;
    Channel* channel_ = nullptr;
};

Ps deadline_after(FT_ULONG timeout_ms) {
    // A timeout of 500 ends the wait 500 ms of simulated time from now. Zero selects the cap, so
    // that a wait for bytes that do not come still ends.
    return sim().now() + (timeout_ms == 0 ? cost::kReadWaitCap : tarnsim::ms(timeout_ms));
}

// The common end of FT_Open and FT_OpenEx. It finishes the call itself through done, so the
// callers return its result and must not call done again.
FT_STATUS open_entry(Call& call, int board, int channel, FT_HANDLE* out) {
    Board* b = sim().board(board);
    // The list may be older than an unplug, so presence is checked again here.
    if (b == nullptr || !b->plugged()) return call.done(FT_DEVICE_NOT_FOUND);
    // Set before the check for an open handle, so an attempt on an interface already in use also
    // counts as using the board.
    call.touch(board);
    sim().meet(*b);
    // An interface that is already open is refused with this status, as D2XX does.
    if (handle_of(board, channel) != nullptr) return call.done(FT_DEVICE_NOT_OPENED);
    Handle* h = new Handle{board, channel};
    // Registered in the set before the program gets the pointer; without this, later calls would
    // refuse it.
    front().handles.insert(h);
    sim().hold_handle(h, board);
    *out = h;
    return call.done(FT_OK);
}

// Reset and the two bit-bang modes work on any channel, while the others need one with an MPSSE.
// The value must be exactly one listed mode: 0x03, a mix of two modes, is refused.
bool valid_bit_mode(const Channel& ch, unsigned char mode) {
    switch (mode) {
    case FT_BITMODE_RESET:
    case FT_BITMODE_ASYNC_BITBANG:
    case FT_BITMODE_SYNC_BITBANG:
        return true;
    case FT_BITMODE_MPSSE:
    case FT_BITMODE_MCU_HOST:
    case FT_BITMODE_FAST_SERIAL:
    case FT_BITMODE_SYNC_FIFO:
        return ch.has_mpsse();
    default:
        return false;
    }
}

// Runs the library's configuration file, if the environment names one.
__attribute__((constructor)) void load_environment_config() {
    guarded_void([] {
        std::lock_guard<std::recursive_mutex> lock(sim().mutex());
        // Registered before the configuration is loaded, and also when there is none, so a reset
        // at any later time drops the front's handles and list.
        sim().on_reset(forget_handles);
        const char* path = std::getenv("TARNSIM_CONFIG");
        // An unset variable and an empty one are treated alike: no configuration is loaded.
        if (path != nullptr && *path != '\0') sim().load_config(path);
    });
}

__attribute__((destructor)) void finish_boards() {
    guarded_void([] {
        {
            // The inner block ends the lock before the instance is destroyed, because the mutex is
            // reached through that instance.
            std::lock_guard<std::recursive_mutex> lock(sim().mutex());
            sim().shutdown();
            // Must come before g_front is deleted below, since the set holds plain pointers and
            // would not free the handles.
            forget_handles();
        }
        // Comes after shutdown and outside the lock; from here on no simulator state may be used.
        Simulator::destroy_instance();
        delete g_front;
        g_front = nullptr;
    });
}

}  // namespace

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(FT_DWORD* lpdwNumDevs) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        // Enumeration has a fixed cost, charged here, and a further cost per interface, which can
        // be added only once the list is known.
        Call call("FT_CreateDeviceInfoList", cost::kEnumerateBus);
        FT_STATUS st;
        if (call.injected_failure(&st)) return call.done(st);
        if (lpdwNumDevs == nullptr) return call.done(FT_INVALID_PARAMETER);
        // Reached only after the checks, so a failed call leaves the previous list and its indexes
        // as they were.
        build_list();
        // Two boards with two channels add four times the cost per interface.
        sim().advance_by(cost::kEnumeratePerInterface * front().list.size());
        *lpdwNumDevs = static_cast<FT_DWORD>(front().list.size());
        call.count(front().list.size());
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* pDest, FT_DWORD* lpdwNumDevs) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetDeviceInfoList");
        FT_STATUS st;
        if (call.injected_failure(&st)) return call.done(st);
        if (pDest == nullptr || lpdwNumDevs == nullptr) return call.done(FT_INVALID_PARAMETER);
        // Works without a preceding FT_CreateDeviceInfoList by building the list now. An existing
        // list is not refreshed.
        if (!front().list_built) build_list();
        // Writes one node per entry; pDest must have room for the count that
        // FT_CreateDeviceInfoList reported, as no size is passed in.
        for (size_t i = 0; i < front().list.size(); ++i) {
            const ListEntry& e = front().list[i];
            const Board* b = sim().board(e.board);
            // The list fixes which interfaces appear and in what order, but the opened flag and
            // the handle show the state at this moment.
            Handle* h = handle_of(e.board, e.channel);
            FT_DEVICE_LIST_INFO_NODE& node = pDest[i];
            // Clears the node first, so the text fields have no old bytes after their terminators.
            std::memset(&node, 0, sizeof node);
            node.Flags = (h ? FT_FLAGS_OPENED : 0) | (b->high_speed() ? FT_FLAGS_HISPEED : 0);
            node.Type = b->d2xx_type();
            node.ID = b->usb_id();
            node.LocId = location_of(e.board, e.channel);
            copy_text(node.SerialNumber, sizeof node.SerialNumber, b->interface_serial(e.channel));
            copy_text(node.Description, sizeof node.Description, b->interface_description(e.channel));
            node.ftHandle = h;
        }
        *lpdwNumDevs = static_cast<FT_DWORD>(front().list.size());
        call.count(front().list.size());
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(FT_DWORD dwIndex, FT_DWORD* lpdwFlags, FT_DWORD* lpdwType,
                                        FT_DWORD* lpdwID, FT_DWORD* lpdwLocId, void* lpSerialNumber,
                                        void* lpDescription, FT_HANDLE* pftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetDeviceInfoDetail");
        call.arg(0, dwIndex);
        FT_STATUS st;
        if (call.injected_failure(&st)) return call.done(st);
        if (!front().list_built) build_list();
        // An index past the end is reported as a missing device, not as a bad parameter. With four
        // entries the last valid index is 3.
        if (dwIndex >= front().list.size()) return call.done(FT_DEVICE_NOT_FOUND);
        const ListEntry& e = front().list[dwIndex];
        const Board* b = sim().board(e.board);
        Handle* h = handle_of(e.board, e.channel);
        // The outputs are optional one by one: null pointers are skipped here and, for the two
        // strings, inside copy_text.
        if (lpdwFlags) *lpdwFlags = (h ? FT_FLAGS_OPENED : 0) | (b->high_speed() ? FT_FLAGS_HISPEED : 0);
        if (lpdwType) *lpdwType = b->d2xx_type();
        if (lpdwID) *lpdwID = b->usb_id();
        if (lpdwLocId) *lpdwLocId = location_of(e.board, e.channel);
        // The caller's buffers carry no length, so they must hold at least 16 bytes for the serial
        // number and 64 for the description.
        copy_text(static_cast<char*>(lpSerialNumber), 16, b->interface_serial(e.channel));
        copy_text(static_cast<char*>(lpDescription), 64, b->interface_description(e.channel));
        if (pftHandle) *pftHandle = h;
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_Open", cost::kOpenDevice);
        // Widened through a signed type, so -1 appears in the trace as all 64 bits set.
        call.arg(0, static_cast<uint64_t>(static_cast<int64_t>(deviceNumber)));
        FT_STATUS st;
        if (call.injected_failure(&st)) return call.done(st);
        if (pHandle == nullptr) return call.done(FT_INVALID_PARAMETER);
        *pHandle = nullptr;
        // The program's handle is cleared before this point, so a lookup that fails leaves it
        // null.
        if (!front().list_built) build_list();
        // The sign is tested first, because a negative number cast to size_t would become a huge
        // index.
        if (deviceNumber < 0 || static_cast<size_t>(deviceNumber) >= front().list.size())
            return call.done(FT_DEVICE_NOT_FOUND);
        // Copied out of the list, so the entry does not depend on the vector while the interface
        // is opened.
        const ListEntry e = front().list[static_cast<size_t>(deviceNumber)];
        return open_entry(call, e.board, e.channel, pHandle);
    });
}

FT_STATUS FT_API FT_OpenEx(void* pArg1, FT_DWORD Flags, FT_HANDLE* pHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_OpenEx", cost::kOpenDevice);
        call.arg(0, Flags);
        FT_STATUS st;
        if (call.injected_failure(&st)) return call.done(st);
        if (pHandle == nullptr) return call.done(FT_INVALID_PARAMETER);
        *pHandle = nullptr;
        // Exactly one way of searching may be given; a combination of flags equals none of the
        // three and is refused.
        if (Flags != FT_OPEN_BY_SERIAL_NUMBER && Flags != FT_OPEN_BY_DESCRIPTION && Flags != FT_OPEN_BY_LOCATION)
            return call.done(FT_INVALID_PARAMETER);
        // A location travels as the pointer's own value, so null is allowed there and simply has
        // to match. The other two ways read a string through it.
        if (Flags != FT_OPEN_BY_LOCATION && pArg1 == nullptr) return call.done(FT_INVALID_PARAMETER);
        // Searches the boards plugged in now, not the stored list, so it works before a list
        // exists and does not disturb its indexes.
        for (Board* b : sim().plugged_boards()) {
            for (size_t i = 0; i < b->channel_count(); ++i) {
                bool match = false;
                if (Flags == FT_OPEN_BY_SERIAL_NUMBER)
                    match = b->interface_serial(i) == static_cast<const char*>(pArg1);
                else if (Flags == FT_OPEN_BY_DESCRIPTION)
                    match = b->interface_description(i) == static_cast<const char*>(pArg1);
                else
                    match = location_of(b->id(), static_cast<int>(i)) ==
                            static_cast<FT_DWORD>(reinterpret_cast<uintptr_t>(pArg1));
                // The first match ends the search, even if that interface is already open; a later
                // one with the same description is not tried.
                if (match) return open_entry(call, b->id(), static_cast<int>(i), pHandle);
            }
        }
        return call.done(FT_DEVICE_NOT_FOUND);
    });
}

FT_STATUS FT_API FT_Close(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_Close", ftHandle, cost::kCloseDevice);
        FT_STATUS st;
        // Two outcomes stop the close: an injected failure, whatever its status, and an error
        // other than FT_IO_ERROR. The kind of fault is checked separately because an injected
        // FT_IO_ERROR must not pass for an unplugged board.
        if (!call.open_channel(ftHandle, &st) &&
            (call.fault().kind == CallFault::Kind::Fail || st != FT_IO_ERROR))
            return call.done(st);  // an unplugged board's handle still closes
        // Taken from the argument, because open_channel does not set its own handle when the board
        // is unplugged. Getting here means the pointer was found in the set.
        Handle* h = static_cast<Handle*>(ftHandle);
        Board* b = sim().board(h->board);
        if (b != nullptr && b->plugged()) {
            Channel& ch = b->channel(static_cast<size_t>(h->channel));
            ch.drain();  // the bridge still carries out what it was sent
            // Received data is dropped after draining, so replies to the last commands do not
            // greet whoever opens the channel next.
            ch.purge(true, false);
            // Follows the drain, so that flash changes made by the last commands are in memory
            // when the file is saved.
            b->save_flash_file();
        }
        // Leaves the set before it is freed; otherwise lookups such as handle_of would follow a
        // dangling pointer.
        front().handles.erase(h);
        sim().drop_handle(h);
        delete h;
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_Read(FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToRead,
                         FT_DWORD* lpBytesReturned) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_Read", ftHandle);
        call.arg(0, dwBytesToRead);
        // Zeroed before the checks, so the program sees no bytes read when the call fails.
        if (lpBytesReturned) *lpBytesReturned = 0;
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // A null buffer is accepted for a read of zero bytes; the count pointer is required.
        if ((lpBuffer == nullptr && dwBytesToRead > 0) || lpBytesReturned == nullptr)
            return call.done(FT_INVALID_PARAMETER);
        size_t want = dwBytesToRead;
        // Lowered before waiting, so a short read waits for the reduced amount. With a limit of 3,
        // a request for 10 waits for 3.
        if (call.fault().kind == CallFault::Kind::Short) want = std::min<size_t>(want, call.fault().value);
        Channel& ch = call.channel();
        const Ps ready = ch.wait_readable(want, sim().now(), deadline_after(call.handle().read_timeout_ms));
        // The clock moves to the end of the wait before the queue is read, so the read sees what
        // arrived meanwhile.
        sim().advance_to(ready);
        const size_t got = ch.read(static_cast<uint8_t*>(lpBuffer), want, sim().now());
        *lpBytesReturned = static_cast<FT_DWORD>(got);
        call.count(got);
        call.data(lpBuffer, got);
        // Running out of time is not an error: if 4 of 10 bytes came before the deadline, the call
        // returns FT_OK with a count of 4.
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_Write(FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToWrite,
                          FT_DWORD* lpBytesWritten) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_Write", ftHandle);
        call.arg(0, dwBytesToWrite);
        if (lpBytesWritten) *lpBytesWritten = 0;
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        if ((lpBuffer == nullptr && dwBytesToWrite > 0) || lpBytesWritten == nullptr)
            return call.done(FT_INVALID_PARAMETER);
        size_t give = dwBytesToWrite;
        // A short write offers the channel just the first bytes; the rest are left for the program
        // to send again.
        if (call.fault().kind == CallFault::Kind::Short) give = std::min<size_t>(give, call.fault().value);
        size_t accepted = 0;
        const Ps end = call.channel().write(static_cast<const uint8_t*>(lpBuffer), give, sim().now(),
                                            deadline_after(call.handle().write_timeout_ms), &accepted);
        // The write decides when it ended and how much was accepted, and the clock follows it, so
        // a write that has to wait costs simulated time.
        sim().advance_to(end);
        *lpBytesWritten = static_cast<FT_DWORD>(accepted);
        call.count(accepted);
        // Traces the accepted bytes, not the whole buffer the program offered.
        call.data(lpBuffer, accepted);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetBaudRate(FT_HANDLE ftHandle, FT_ULONG BaudRate) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetBaudRate", ftHandle);
        call.arg(0, BaudRate);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // The upper limit depends on the chip: 12 Mbaud for a high-speed board and 3 Mbaud for
        // others. A rate outside the range is refused before a request is charged.
        const FT_ULONG max_baud = call.board().high_speed() ? 12000000 : 3000000;
        if (BaudRate < 183 || BaudRate > max_baud) return call.done(FT_INVALID_BAUD_RATE);
        call.control_transfer();
        call.channel().set_baud(BaudRate);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetDivisor(FT_HANDLE ftHandle, unsigned short Divisor) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetDivisor", ftHandle);
        call.arg(0, Divisor);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        call.control_transfer();
        // The divisor applies to a 3 MHz base in whole numbers: 26 gives 115384 baud. Zero counts
        // as 1 and gives 3000000, which also avoids dividing by zero.
        call.channel().set_baud(3000000u / (Divisor == 0 ? 1u : Divisor));
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetDataCharacteristics(FT_HANDLE ftHandle, unsigned char WordLength,
                                           unsigned char StopBits, unsigned char Parity) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetDataCharacteristics", ftHandle);
        call.arg(0, WordLength);
        call.arg(1, StopBits);
        call.arg(2, Parity);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // Takes 7 or 8 data bits, the stop bit codes 0 and 2, and parity codes 0 to 4. The values
        // are checked and traced but not passed to the channel, so they change nothing else.
        if ((WordLength != 7 && WordLength != 8) || (StopBits != 0 && StopBits != 2) || Parity > 4)
            return call.done(FT_INVALID_PARAMETER);
        call.control_transfer();
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE ftHandle, FT_ULONG ReadTimeout, FT_ULONG WriteTimeout) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetTimeouts", ftHandle);
        call.arg(0, ReadTimeout);
        call.arg(1, WriteTimeout);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // Kept on the host side, so no control request is charged. The new values apply from the
        // next read or write on this handle.
        call.handle().read_timeout_ms = ReadTimeout;
        call.handle().write_timeout_ms = WriteTimeout;
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE ftHandle, unsigned short FlowControl, unsigned char XonChar,
                                   unsigned char XoffChar) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetFlowControl", ftHandle);
        call.arg(0, FlowControl);
        call.arg(1, XonChar);
        call.arg(2, XoffChar);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // The mode must be one of the four known values. The XON and XOFF characters go into the
        // trace and have no further effect.
        if (FlowControl != FT_FLOW_NONE && FlowControl != FT_FLOW_RTS_CTS && FlowControl != FT_FLOW_DTR_DSR &&
            FlowControl != FT_FLOW_XON_XOFF)
            return call.done(FT_INVALID_PARAMETER);
        call.control_transfer();
        return call.done(FT_OK);
    });
}

// DTR and RTS: modem control requests with no effect on the simulated board.
static FT_STATUS modem_control(const char* function, FT_HANDLE ftHandle) {
    // The entry points pass in their own names, so faults and trace entries still tell them apart.
    // The break calls share this path too.
    Call call(function, ftHandle);
    FT_STATUS st;
    if (!call.open_channel(ftHandle, &st)) return call.done(st);
    call.control_transfer();
    return call.done(FT_OK);
}

FT_STATUS FT_API FT_SetDtr(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return modem_control("FT_SetDtr", ftHandle);
    });
}
FT_STATUS FT_API FT_ClrDtr(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return modem_control("FT_ClrDtr", ftHandle);
    });
}
FT_STATUS FT_API FT_SetRts(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return modem_control("FT_SetRts", ftHandle);
    });
}
FT_STATUS FT_API FT_ClrRts(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return modem_control("FT_ClrRts", ftHandle);
    });
}
FT_STATUS FT_API FT_SetBreakOn(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return modem_control("FT_SetBreakOn", ftHandle);
    });
}
FT_STATUS FT_API FT_SetBreakOff(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return modem_control("FT_SetBreakOff", ftHandle);
    });
}

FT_STATUS FT_API FT_GetModemStatus(FT_HANDLE ftHandle, FT_ULONG* pModemStatus) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetModemStatus", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        if (pModemStatus == nullptr) return call.done(FT_INVALID_PARAMETER);
        *pModemStatus = 0x6000;  // line status: transmitter empty; no modem lines asserted
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE ftHandle, FT_DWORD* dwRxBytes) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetQueueStatus", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        if (dwRxBytes == nullptr) return call.done(FT_INVALID_PARAMETER);
        // open_channel has already brought the channel up to now, so a latency timer that ran out
        // before this call is reflected in the count.
        const size_t n = call.channel().readable(sim().now());
        *dwRxBytes = static_cast<FT_DWORD>(n);
        call.count(n);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetDeviceInfo(FT_HANDLE ftHandle, FT_DEVICE* lpftDevice, FT_DWORD* lpdwID,
                                  char* SerialNumber, char* Description, void* Dummy) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        (void)Dummy;
        Call call("FT_GetDeviceInfo", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // The identity comes from the open handle, not from the device list, so it is right even
        // if the list was rebuilt or not yet built.
        const size_t index = static_cast<size_t>(call.handle().channel);
        if (lpftDevice) *lpftDevice = call.board().d2xx_type();
        if (lpdwID) *lpdwID = call.board().usb_id();
        copy_text(SerialNumber, 16, call.board().interface_serial(index));
        copy_text(Description, 64, call.board().interface_description(index));
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetDriverVersion(FT_HANDLE ftHandle, FT_DWORD* lpdwVersion) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetDriverVersion", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        if (lpdwVersion == nullptr) return call.done(FT_INVALID_PARAMETER);
        *lpdwVersion = kDriverVersion;
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetLibraryVersion(FT_DWORD* lpdwVersion) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetLibraryVersion");
        FT_STATUS st;
        if (call.injected_failure(&st)) return call.done(st);
        if (lpdwVersion == nullptr) return call.done(FT_INVALID_PARAMETER);
        *lpdwVersion = kLibraryVersion;
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetComPortNumber(FT_HANDLE ftHandle, FT_LONG* lplComPortNumber) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetComPortNumber", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        if (lplComPortNumber == nullptr) return call.done(FT_INVALID_PARAMETER);
        *lplComPortNumber = -1;  // no COM port on this system
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_GetStatus(FT_HANDLE ftHandle, FT_DWORD* dwRxBytes, FT_DWORD* dwTxBytes,
                              FT_DWORD* dwEventDWord) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_GetStatus", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        if (dwRxBytes == nullptr || dwTxBytes == nullptr || dwEventDWord == nullptr)
            return call.done(FT_INVALID_PARAMETER);
        *dwRxBytes = static_cast<FT_DWORD>(call.channel().readable(sim().now()));
        *dwTxBytes = static_cast<FT_DWORD>(call.channel().unprocessed());
        *dwEventDWord = 0;
        // The trace count holds the receive side; the transmit count reaches the program alone.
        call.count(*dwRxBytes);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetEventNotification(FT_HANDLE ftHandle, FT_DWORD Mask, void* Param) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        (void)Param;
        Call call("FT_SetEventNotification", ftHandle);
        call.arg(0, Mask);
        FT_STATUS st;
        // The handle is checked first, so a bad one gets FT_INVALID_HANDLE and a good one learns
        // that events are not supported.
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        return call.done(FT_NOT_SUPPORTED);
    });
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE ftHandle, unsigned char EventChar, unsigned char EventCharEnabled,
                             unsigned char ErrorChar, unsigned char ErrorCharEnabled) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetChars", ftHandle);
        call.arg(0, EventChar);
        call.arg(1, EventCharEnabled);
        call.arg(2, ErrorChar);
        call.arg(3, ErrorCharEnabled);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // Charged as two requests, one for the event character and one for the error character.
        call.control_transfer(2);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_Purge(FT_HANDLE ftHandle, FT_ULONG Mask) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_Purge", ftHandle);
        call.arg(0, Mask);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        const bool rx = (Mask & FT_PURGE_RX) != 0;
        const bool tx = (Mask & FT_PURGE_TX) != 0;
        // One request per direction, so purging both costs twice the time of one, and a mask with
        // neither bit adds no time.
        call.control_transfer((rx ? 1 : 0) + (tx ? 1 : 0));
        // Runs after the requests have taken their time, so bytes that came in meanwhile are
        // purged as well.
        call.channel().purge(rx, tx);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_ResetDevice(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_ResetDevice", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        call.control_transfer();
        // The reset is dated after its control request, at the clock value that request moved to.
        call.channel().reset(sim().now());
        return call.done(FT_OK);
    });
}

// Entry points that the driver offers only on other systems.
static FT_STATUS unsupported_on_handle(const char* function, FT_HANDLE ftHandle) {
    // An open handle on a plugged board is needed even to be told that the function is
    // unsupported; handle errors and injected failures come first.
    Call call(function, ftHandle);
    FT_STATUS st;
    if (!call.open_channel(ftHandle, &st)) return call.done(st);
    return call.done(FT_NOT_SUPPORTED);
}

FT_STATUS FT_API FT_ResetPort(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return unsupported_on_handle("FT_ResetPort", ftHandle);
    });
}
FT_STATUS FT_API FT_CyclePort(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        return unsupported_on_handle("FT_CyclePort", ftHandle);
    });
}

FT_STATUS FT_API FT_Rescan(void) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_Rescan");
        FT_STATUS st;
        // Without a handle there is no open_channel to apply an injected failure, so it is tested
        // here directly.
        if (call.injected_failure(&st)) return call.done(st);
        return call.done(FT_NOT_SUPPORTED);
    });
}

FT_STATUS FT_API FT_Reload(unsigned short wVid, unsigned short wPid) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_Reload");
        call.arg(0, wVid);
        call.arg(1, wPid);
        FT_STATUS st;
        if (call.injected_failure(&st)) return call.done(st);
        return call.done(FT_NOT_SUPPORTED);
    });
}

FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE ftHandle, FT_DWORD dwCount) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        (void)dwCount;
        return unsupported_on_handle("FT_SetResetPipeRetryCount", ftHandle);
    });
}

FT_STATUS FT_API FT_StopInTask(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_StopInTask", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // Stops reception from the current time without charging a control request.
        // FT_RestartInTask is its counterpart.
        call.channel().stop_in(sim().now());
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_RestartInTask(FT_HANDLE ftHandle) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_RestartInTask", ftHandle);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        call.channel().restart_in(sim().now());
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetDeadmanTimeout(FT_HANDLE ftHandle, FT_ULONG ulDeadmanTimeout) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetDeadmanTimeout", ftHandle);
        call.arg(0, ulDeadmanTimeout);
        FT_STATUS st;
        // The timeout is traced and accepted, but nothing here acts on it.
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE ftHandle, unsigned char ucMask, unsigned char ucEnable) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetBitMode", ftHandle);
        call.arg(0, ucMask);
        call.arg(1, ucEnable);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // Depends on the channel as well as the mode, so it has to wait until the handle is
        // resolved. A refused mode costs no request and leaves the channel as it was.
        if (!valid_bit_mode(call.channel(), ucEnable)) return call.done(FT_INVALID_PARAMETER);
        call.control_transfer();
        // Takes effect once the request has ended, so earlier activity on the channel ran in the
        // old mode.
        call.channel().set_bit_mode(ucMask, ucEnable, sim().now());
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE ftHandle, FT_ULONG ulInTransferSize,
                                     FT_ULONG ulOutTransferSize) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetUSBParameters", ftHandle);
        call.arg(0, ulInTransferSize);
        call.arg(1, ulOutTransferSize);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // The size must be a multiple of 64 from 64 to 65536: 4096 passes and 100 does not. The
        // OUT size is traced but neither checked nor used.
        if (ulInTransferSize < 64 || ulInTransferSize > 65536 || ulInTransferSize % 64 != 0)
            return call.done(FT_INVALID_PARAMETER);
        call.channel().set_in_transfer_size(ulInTransferSize);
        return call.done(FT_OK);
    });
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE ftHandle, unsigned char ucLatency) {
    return guarded<FT_STATUS>(FT_INSUFFICIENT_RESOURCES, [&]() -> FT_STATUS {
        Call call("FT_SetLatencyTimer", ftHandle);
        call.arg(0, ucLatency);
        FT_STATUS st;
        if (!call.open_channel(ftHandle, &st)) return call.done(st);
        // Zero is refused, since the receive pipe treats a latency of 0 as no timer at all and a
        // partly filled packet could then wait without end. Values from 1 to 255 ms pass.
        if (ucLatency == 0) return call.done(FT_INVALID_PARAMETER);
        call.control_transfer();
        call.channel().set_latency_ms(ucLatency);
        return call.done(FT_OK);
    });
}

}  // extern "C"
