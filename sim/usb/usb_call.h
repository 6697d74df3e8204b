// One libusb call from entry to return: takes the simulator's lock, charges the call's host cost
// to the simulated clock, looks up an injected fault, records the call in the trace and, with
// pacing on, lets wall time catch up once the lock is released.
#ifndef TARNSIM_USB_USB_CALL_H
#define TARNSIM_USB_USB_CALL_H

#include <cstdint>
#include <mutex>

#include "simulator.h"
#include "tarnsim.h"

namespace tarnsim::usb {

class UsbCall {
public:
    // `handle`, when not null: the device handle the call is about; the calling thread takes it
    // over and waits its turn among the threads that hold handles.
    UsbCall(const char* function, Ps cost, const void* handle = nullptr);
    ~UsbCall();
    UsbCall(const UsbCall&) = delete;
    UsbCall& operator=(const UsbCall&) = delete;

    void where(int board, int interface) {
        record_.board = board;
        record_.channel = interface;
    }
    void arg(int index, uint64_t value) { record_.args[index] = value; }
    void count(uint64_t n) { record_.count = static_cast<uint32_t>(n); }
    void data(const void* bytes, size_t length) {
        data_ = static_cast<const uint8_t*>(bytes);
        length_ = length;
    }
    const CallFault& fault() const { return fault_; }
    // A call that does not block on a real host (a look at the events without waiting, a
    // submission) returns without letting wall time catch up.
    void no_pacing() { paced_ = false; }
    // The libusb result an injected failure asks for (a negative LIBUSB_ERROR_* code), if one is due.
    bool injected_error(int* result) const;

    // Records the call with its result and returns the result.
    int done(int result);

private:
    std::unique_lock<std::recursive_mutex> lock_;
    CallFault fault_;
    tsim_call record_{};
    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    bool recorded_ = false;
    bool paced_ = true;
};

}  // namespace tarnsim::usb

#endif
