/*
 * Brackets one libusb call: the constructor enters the simulator, locks and charges the cost,
 * done() records the result at most once, and the destructor unlocks before it lets wall time
 * catch up.
 */
#include "usb_call.h"

namespace tarnsim::usb {

// The comma expression runs enter_call before this guard takes the mutex, so waiting for a turn
// does not happen under its lock.
UsbCall::UsbCall(const char* function, Ps cost, const void* handle)
    : lock_((Simulator::instance().enter_call(handle), Simulator::instance().mutex())) {
    Simulator& sim = Simulator::instance();
    sim.begin_call(cost);
    fault_ = sim.take_fault(function);
    record_.function = function;
    record_.board = -1;
    record_.channel = -1;
}

UsbCall::~UsbCall() {
    // A call that never reached done() is still recorded, with status 0, and still gets its
    // end_call.
    if (!recorded_) done(0);
    lock_.unlock();
    Simulator::instance().leave_call();
    if (paced_) Simulator::instance().pace();
}

bool UsbCall::injected_error(int* result) const {
    if (fault_.kind != CallFault::Kind::Fail) return false;
    *result = static_cast<int>(static_cast<int32_t>(fault_.value));
    return true;
}

int UsbCall::done(int result) {
    if (recorded_) return result;
    recorded_ = true;
    Simulator& sim = Simulator::instance();
    record_.status = static_cast<uint32_t>(static_cast<int32_t>(result));
    sim.record_call(record_, data_, length_);
    sim.end_call(record_.board);
    return result;
}

}  // namespace tarnsim::usb
