// The simulated bus: boards, the host's clock, the call trace, statistics, injected faults and
// pacing. One instance per process, shared by the fronts; every access holds its mutex.
#ifndef TARNSIM_CORE_SIMULATOR_H
#define TARNSIM_CORE_SIMULATOR_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board.h"
#include "channel.h"
#include "sim_time.h"
#include "tarnsim.h"

namespace tarnsim {

// What an injected fault does to the call it hits.
struct CallFault {
    enum class Kind { None, Fail, Short } kind = Kind::None;
    uint32_t value = 0;  // the status (Fail) or the byte count (Short)
};

class Simulator {
public:
    static Simulator& instance();
    // Ends the instance when the library is unloaded; a later call of instance() makes a new one.
    static void destroy_instance();

    std::recursive_mutex& mutex() { return mutex_; }

    // Host clock.
    Ps now() const { return now_; }
    void advance_by(Ps d) { now_ += d; }
    void advance_to(Ps t) {
        if (t > now_) now_ = t;
    }

    // Boards. Unplugged boards stay known (their handles fail) until reset.
    int add_board(const tsim_board_config* config);
    Board* board(int id);
    std::vector<Board*> plugged_boards();
    int unplug(int id);
    void reset();
    // Called on reset, so that a front can drop its handles.
    void on_reset(std::function<void()> listener) { reset_listeners_.push_back(std::move(listener)); }
    // Finishes what the bridges hold and writes flash files back (process exit).
    void shutdown();

    // Calls of a front's API.
    void begin_call(Ps cost);
    CallFault take_fault(const char* function);
    void record_call(const tsim_call& call, const uint8_t* data, size_t len);
    void end_call();  // counts the call towards unplug_after

    // Observation.
    size_t trace_size() const { return trace_.size(); }
    bool trace_get(size_t index, tsim_call* out) const;
    void trace_clear() { trace_.clear(); }
    void trace_enable(bool on) { trace_on_ = on; }
    UsbCounters& counters() { return counters_; }
    tsim_stats stats() const;

    // Faults.
    int fail_call(const char* function, unsigned nth, CallFault fault);
    void clear_faults();

    // Pacing: simulated time follows wall time. Each call first brings the clock up to the wall
    // clock (the host's own work and sleeps between calls take time), and a call that waited in
    // simulated time sleeps until wall time has caught up. pace(): without the mutex held.
    void set_pacing(double factor);
    void pace();

    int load_config(const std::string& path);

private:
    Simulator() = default;
    struct TraceEntry {
        tsim_call call;
        std::vector<uint8_t> data;
    };
    struct ArmedFault {
        std::string function;
        unsigned remaining;
        CallFault fault;
    };
    std::string next_serial();
    void follow_wall_clock();

    std::recursive_mutex mutex_;
    Ps now_ = 0;
    std::vector<std::unique_ptr<Board>> boards_;
    int serial_counter_ = 0;
    std::vector<std::function<void()>> reset_listeners_;

    bool trace_on_ = true;
    std::deque<TraceEntry> trace_;
    uint64_t calls_ = 0;
    UsbCounters counters_;
    std::vector<ArmedFault> faults_;

    double pacing_ = 0;
    std::chrono::steady_clock::time_point pacing_wall_start_;
    Ps pacing_sim_start_ = 0;
};

}  // namespace tarnsim

#endif
