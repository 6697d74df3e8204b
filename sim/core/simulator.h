// The simulated bus: boards, the host's clocks, the call trace, statistics, injected faults and
// pacing. One instance per process, shared by the fronts; every access holds its mutex.
//
// Each thread that calls the simulator has its own host clock, so boards driven from threads of
// their own run side by side in simulated time. Calls of threads that hold open handles are
// carried out in the order of their clocks (ties: the lower board first), so that what the boards
// share sees the same order whatever the operating system's scheduling.
#ifndef TARNSIM_CORE_SIMULATOR_H
#define TARNSIM_CORE_SIMULATOR_H

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board.h"
#include "bus_ledger.h"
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

    // The calling thread's host clock. A thread's first call starts it at the clock of the first
    // thread that used the simulator since the last reset.
    Ps now() const { return clock().now.load(std::memory_order_relaxed); }
    void advance_by(Ps d) { set_now(now() + d); }
    void advance_to(Ps t) {
        if (t > now()) set_now(t);
    }
    // Causality: a thread that calls on a board first brings its clock up to the time the board
    // was last used, so that it never sees the board run backwards.
    void meet(const Board& board) { advance_to(board.touched); }

    // Order of calls between threads; without the mutex held. enter_call() waits (bounded in
    // wall time) until no other thread that holds handles has an earlier clock; `handle`, when
    // not null, becomes the calling thread's. leave_call() after releasing the mutex.
    void enter_call(const void* handle);
    void leave_call();
    // Open handles and the board each stands for; the thread that last used one holds it.
    void hold_handle(const void* handle, int board);
    void drop_handle(const void* handle);
    // A gang of this many threads is expected: until as many hold handles, calls of those that
    // do wait for the others (within the same wall-time bound). 0: no gang expected.
    void expect_gang(int threads);
    // Waits that ran out of wall time (a thread held handles and did not call).
    uint64_t order_timeouts() const { return order_timeouts_.load(); }

    // The one high-speed bus of the USB front, or null while channels keep their own timing.
    BusLedger* shared_bus() { return shared_bus_ ? &bus_ : nullptr; }
    void share_bus() { shared_bus_ = true; }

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
    void end_call(int board);  // counts a call on the board towards its unplug_after

    // Observation.
    size_t trace_size() const { return trace_.size(); }
    bool trace_get(size_t index, tsim_call* out) const;
    void trace_clear() { trace_.clear(); }
    void trace_enable(bool on) { trace_on_ = on; }
    void history_enable(bool on);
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
    Simulator();
    ~Simulator();
    struct ThreadClock {
        uint64_t serial = 0;
        std::atomic<Ps> now{0};
        int handles = 0;    // open handles it holds
        int key = INT_MAX;  // the lowest board among them
        bool stalled = false;  // held others up past the wall-time bound; cleared by its next call
        // Each waiting thread has its own condition, so that the end of a call wakes only the
        // thread whose turn is next, not every thread of a gang.
        bool waiting = false;
        std::condition_variable turn;
    };
    struct HandleOwner {
        uint64_t serial;
        int board;
    };
    ThreadClock& clock() const;
    ThreadClock& attach_thread() const;  // order_mutex_ held
    void set_now(Ps t);
    void rekey(ThreadClock& c);
    bool others_first(const ThreadClock& me) const;
    // True when clock a goes before clock b in the order of calls.
    static bool goes_before(const ThreadClock& a, const ThreadClock& b);
    // Wakes every waiting thread (handles or the gang changed), or only those whose turn it is
    // (a call ended); order_mutex_ held.
    void wake_all();
    void wake_next();
    int participants() const;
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

    // Thread clocks and handle holders, under order_mutex_; a thread's own clock is written by it
    // alone and read by others for ordering.
    mutable std::mutex order_mutex_;
    mutable std::map<uint64_t, std::unique_ptr<ThreadClock>> clocks_;
    mutable uint64_t origin_ = 0;  // serial of the first thread since the last reset
    std::atomic<uint64_t> generation_;  // thread slots of another generation are stale
    std::map<const void*, HandleOwner> owners_;
    int expected_gang_ = 0;
    std::atomic<uint64_t> order_timeouts_{0};
    std::atomic<bool> count_cpu_{false};
    std::atomic<uint64_t> sim_cpu_ns_{0};

    bool shared_bus_ = false;
    BusLedger bus_;

    std::vector<std::unique_ptr<Board>> boards_;
    int serial_counter_ = 0;
    std::vector<std::function<void()>> reset_listeners_;

    bool trace_on_ = true;
    bool history_on_ = true;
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
