#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "chips.h"
#include "config.h"
#include "thread_cpu.h"

namespace tarnsim {
namespace {

constexpr const char* kTarnProduct = "Tarn Artix 7 FPGA Module";
constexpr size_t kMaxSerial = 14;    // the D2XX serial field holds 15 characters with the letter
constexpr size_t kMaxProduct = 61;   // the description field holds 63 with " A"

const char* default_product(tsim_bridge bridge) {
    switch (bridge) {
    case TSIM_FT232R:
        return "FT232R USB UART";
    case TSIM_FT4232H:
        return "Quad RS232-HS";
    default:
        return kTarnProduct;
    }
}

}  // namespace

namespace {
// Made on first use and ended by the front's unload hook, not by static destruction, whose order
// against the front's own hooks is not defined.
Simulator* g_instance = nullptr;

// Serial numbers of threads and generations of thread slots are never reused, so a thread that
// outlives a reset (or an instance) finds its slot stale instead of another thread's clock.
std::atomic<uint64_t> g_next_serial{1};
std::atomic<uint64_t> g_next_generation{1};

struct ThreadSlot {
    uint64_t serial = 0;
    uint64_t generation = 0;
    void* clock = nullptr;
    int depth = 0;  // calls in progress on this thread (a transfer callback calls in again)
    uint64_t cpu_at_entry = 0;  // thread CPU time when the outermost call began, while counted
    bool counting_cpu = false;
};
thread_local ThreadSlot t_slot;

// How long a call waits in wall time for a thread with an earlier clock that does not call.
constexpr auto kOrderWait = std::chrono::seconds(2);
}  // namespace

Simulator::Simulator() : generation_(g_next_generation++) {}

Simulator::~Simulator() = default;

Simulator::ThreadClock& Simulator::clock() const {
    if (t_slot.clock != nullptr && t_slot.generation == generation_.load(std::memory_order_acquire))
        return *static_cast<ThreadClock*>(t_slot.clock);
    std::lock_guard<std::mutex> lock(order_mutex_);
    return attach_thread();
}

Simulator::ThreadClock& Simulator::attach_thread() const {
    if (t_slot.clock != nullptr && t_slot.generation == generation_) return *static_cast<ThreadClock*>(t_slot.clock);
    if (t_slot.serial == 0) t_slot.serial = g_next_serial++;
    auto& slot = clocks_[t_slot.serial];
    if (!slot) {
        slot = std::make_unique<ThreadClock>();
        slot->serial = t_slot.serial;
        auto origin = clocks_.find(origin_);
        if (origin == clocks_.end())
            origin_ = t_slot.serial;
        else if (origin->second.get() != slot.get())
            slot->now = origin->second->now.load(std::memory_order_relaxed);
    }
    t_slot.clock = slot.get();
    t_slot.generation = generation_;
    return *slot;
}

void Simulator::set_now(Ps t) { clock().now.store(t, std::memory_order_relaxed); }

void Simulator::rekey(ThreadClock& c) {
    c.handles = 0;
    c.key = INT_MAX;
    for (const auto& [handle, owner] : owners_) {
        if (owner.serial != c.serial) continue;
        ++c.handles;
        c.key = std::min(c.key, owner.board);
    }
}

int Simulator::participants() const {
    int n = 0;
    for (const auto& [serial, c] : clocks_)
        if (c->handles > 0) ++n;
    return n;
}

// True while a call of `me` must wait: another thread that holds handles and has not stalled is
// behind it in simulated time (or level with it on a lower board), or an expected gang is not
// complete yet.
bool Simulator::others_first(const ThreadClock& me) const {
    if (expected_gang_ > 0 && me.handles > 0 && participants() < expected_gang_) return true;
    for (const auto& [serial, c] : clocks_) {
        if (c.get() == &me || c->handles == 0 || c->stalled) continue;
        if (goes_before(*c, me)) return true;
    }
    return false;
}

bool Simulator::goes_before(const ThreadClock& a, const ThreadClock& b) {
    const Ps ta = a.now.load(std::memory_order_relaxed), tb = b.now.load(std::memory_order_relaxed);
    if (ta != tb) return ta < tb;
    if (a.key != b.key) return a.key < b.key;
    return a.serial < b.serial;
}

void Simulator::wake_all() {
    for (auto& [serial, c] : clocks_)
        if (c->waiting) c->turn.notify_one();
}

// The first thread in the order among those that hold handles goes next; a waiting thread may go
// when it is that one or goes before it. One pass over the clocks, so that a call's end costs the
// same for any gang, and no thread wakes only to wait again.
void Simulator::wake_next() {
    if (expected_gang_ > 0) {
        wake_all();
        return;
    }
    const ThreadClock* first = nullptr;
    for (const auto& [serial, c] : clocks_)
        if (c->handles > 0 && !c->stalled && (first == nullptr || goes_before(*c, *first))) first = c.get();
    for (auto& [serial, c] : clocks_)
        if (c->waiting && (first == nullptr || c.get() == first || !goes_before(*first, *c))) c->turn.notify_one();
}

void Simulator::enter_call(const void* handle) {
    if (t_slot.depth++ > 0) return;  // called back from inside a call: it is that call's part
    t_slot.counting_cpu = count_cpu_.load(std::memory_order_relaxed);
    if (t_slot.counting_cpu) t_slot.cpu_at_entry = thread_cpu_ns();
    std::unique_lock<std::mutex> lock(order_mutex_);
    ThreadClock& me = attach_thread();
    me.stalled = false;
    if (handle != nullptr) {
        auto found = owners_.find(handle);
        if (found != owners_.end() && found->second.serial != me.serial) {
            const uint64_t before = found->second.serial;
            found->second.serial = me.serial;
            auto previous = clocks_.find(before);
            if (previous != clocks_.end()) rekey(*previous->second);
            rekey(me);
            wake_all();
        }
    }
    if (!others_first(me)) return;
    // Read the wall clock only when waiting: a program may have it answer in simulated time.
    const auto deadline = std::chrono::steady_clock::now() + kOrderWait;
    me.waiting = true;
    while (others_first(me)) {
        if (me.turn.wait_until(lock, deadline) != std::cv_status::timeout) continue;
        if (!others_first(me)) break;
        // Whoever holds the others up leaves the order until it calls again.
        ++order_timeouts_;
        expected_gang_ = 0;
        const Ps mine = me.now.load(std::memory_order_relaxed);
        for (auto& [serial, c] : clocks_)
            if (c.get() != &me && c->handles > 0 && c->now.load(std::memory_order_relaxed) <= mine) c->stalled = true;
        break;
    }
    me.waiting = false;
}

void Simulator::leave_call() {
    if (--t_slot.depth > 0) return;
    {
        std::lock_guard<std::mutex> lock(order_mutex_);
        wake_next();
    }
    if (t_slot.counting_cpu) sim_cpu_ns_ += thread_cpu_ns() - t_slot.cpu_at_entry;
}

void Simulator::hold_handle(const void* handle, int board) {
    std::lock_guard<std::mutex> lock(order_mutex_);
    ThreadClock& me = attach_thread();
    owners_[handle] = {me.serial, board};
    rekey(me);
    if (expected_gang_ > 0 && participants() >= expected_gang_) expected_gang_ = 0;  // complete: it has started
    wake_all();
}

void Simulator::drop_handle(const void* handle) {
    std::lock_guard<std::mutex> lock(order_mutex_);
    auto found = owners_.find(handle);
    if (found == owners_.end()) return;
    const uint64_t serial = found->second.serial;
    owners_.erase(found);
    auto owner = clocks_.find(serial);
    if (owner != clocks_.end()) rekey(*owner->second);
    wake_all();
}

void Simulator::expect_gang(int threads) {
    std::lock_guard<std::mutex> lock(order_mutex_);
    expected_gang_ = std::max(threads, 0);
    wake_all();
}

Simulator& Simulator::instance() {
    if (g_instance == nullptr) g_instance = new Simulator();
    return *g_instance;
}

void Simulator::destroy_instance() {
    delete g_instance;
    g_instance = nullptr;
}

std::string Simulator::next_serial() {
    char text[16];
    std::snprintf(text, sizeof text, "TS%06d", ++serial_counter_);
    return text;
}

int Simulator::add_board(const tsim_board_config* config) {
    tsim_board_config defaults{};
    defaults.bridge = TSIM_FT2232H;
    defaults.cs_pin = -1;
    const tsim_board_config& c = config ? *config : defaults;
    if (c.bridge != TSIM_FT2232H && c.bridge != TSIM_FT4232H && c.bridge != TSIM_FT232R) return -1;
    BoardSetup setup;
    setup.bridge = c.bridge;
    setup.product = c.product ? c.product : default_product(c.bridge);
    setup.serial = c.serial ? c.serial : next_serial();
    setup.chip = chip_by_name(c.chip ? c.chip : "");
    setup.cs_pin = c.cs_pin <= 0 ? 3 : c.cs_pin;  // a zeroed config is a default board
    setup.flash_file = c.flash_file ? c.flash_file : "";
    if (setup.chip == nullptr || setup.cs_pin < 3 || setup.cs_pin > 6) return -1;
    if (setup.serial.size() > kMaxSerial || setup.product.size() > kMaxProduct) return -1;
    const int id = static_cast<int>(boards_.size());
    auto board = std::make_unique<Board>(id, setup, counters_, shared_bus());
    if (!board->ok()) return -1;
    if (!history_on_) board->keep_history(false);
    boards_.push_back(std::move(board));
    return id;
}

void Simulator::history_enable(bool on) {
    history_on_ = on;
    for (auto& b : boards_) b->keep_history(on);
}

Board* Simulator::board(int id) {
    if (id < 0 || id >= static_cast<int>(boards_.size())) return nullptr;
    return boards_[id].get();
}

std::vector<Board*> Simulator::plugged_boards() {
    std::vector<Board*> list;
    for (auto& b : boards_)
        if (b->plugged()) list.push_back(b.get());
    return list;
}

int Simulator::unplug(int id) {
    Board* b = board(id);
    if (b == nullptr || !b->plugged()) return -1;
    for (size_t i = 0; i < b->channel_count(); ++i) b->channel(i).advance(now());
    b->unplug();
    return 0;
}

void Simulator::reset() {
    for (auto& b : boards_) b->save_flash_file();
    boards_.clear();
    serial_counter_ = 0;
    trace_.clear();
    calls_ = 0;
    counters_ = UsbCounters{};
    faults_.clear();
    bus_.clear();
    order_timeouts_ = 0;
    sim_cpu_ns_ = 0;
    {
        // Every thread starts again at 0, this one first; handles are gone.
        std::lock_guard<std::mutex> lock(order_mutex_);
        clocks_.clear();
        owners_.clear();
        expected_gang_ = 0;
        origin_ = 0;
        generation_.store(g_next_generation++, std::memory_order_release);
        attach_thread();
        wake_all();
    }
    pacing_sim_start_ = 0;
    pacing_wall_start_ = std::chrono::steady_clock::now();
    for (auto& listener : reset_listeners_) listener();
}

void Simulator::shutdown() {
    for (auto& b : boards_) {
        if (!b->plugged()) continue;
        for (size_t i = 0; i < b->channel_count(); ++i) b->channel(i).drain();
        b->save_flash_file();
    }
}

void Simulator::begin_call(Ps cost) {
    follow_wall_clock();
    ++calls_;
    advance_by(cost);
}

void Simulator::follow_wall_clock() {
    if (pacing_ <= 0) return;
    const double wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pacing_wall_start_).count();
    advance_to(pacing_sim_start_ + static_cast<Ps>(wall_seconds / pacing_ * static_cast<double>(kPsPerS)));
}

CallFault Simulator::take_fault(const char* function) {
    CallFault hit;
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (it->function == function && --it->remaining == 0) {
            if (hit.kind == CallFault::Kind::None) hit = it->fault;
            it = faults_.erase(it);
        } else {
            ++it;
        }
    }
    return hit;
}

void Simulator::record_call(const tsim_call& call, const uint8_t* data, size_t len) {
    if (!trace_on_) return;
    trace_.push_back({call, {}});
    TraceEntry& entry = trace_.back();
    entry.call.time_ns = now() / kPsPerNs;
    if (data != nullptr && len > 0) entry.data.assign(data, data + len);
    entry.call.data = nullptr;
    entry.call.data_len = static_cast<uint32_t>(entry.data.size());
}

void Simulator::end_call(int board) {
    Board* b = this->board(board);
    if (b == nullptr) return;
    b->touched = std::max(b->touched, now());
    // Only the board's own calls count: with several boards at work the others' calls come in an
    // order that depends on their threads.
    if (b->plugged() && b->unplug_countdown > 0 && --b->unplug_countdown == 0) unplug(b->id());
}

bool Simulator::trace_get(size_t index, tsim_call* out) const {
    if (index >= trace_.size() || out == nullptr) return false;
    const TraceEntry& entry = trace_[index];
    *out = entry.call;
    out->data = entry.data.empty() ? nullptr : entry.data.data();
    return true;
}

tsim_stats Simulator::stats() const {
    tsim_stats s{};
    s.d2xx_calls = calls_;
    s.usb_transfers = counters_.transfers;
    s.usb_bytes_out = counters_.bytes_out;
    s.usb_bytes_in = counters_.bytes_in;
    s.bus_packets = bus_.packets();
    s.bus_busy_ns = bus_.busy() / kPsPerNs;
    s.order_timeouts = order_timeouts_.load();
    s.sim_cpu_ns = sim_cpu_ns_.load();
    return s;
}

int Simulator::fail_call(const char* function, unsigned nth, CallFault fault) {
    if (function == nullptr || *function == '\0' || nth == 0) return -1;
    faults_.push_back({function, nth, fault});
    return 0;
}

void Simulator::clear_faults() {
    faults_.clear();
    for (auto& b : boards_) {
        b->unplug_countdown = -1;
        for (size_t i = 0; i < b->channel_count(); ++i) b->port(i).set_data_in_stuck_high(false);
        if (b->flash()) b->flash()->clear_faults(now());
    }
}

void Simulator::set_pacing(double factor) {
    pacing_ = factor > 0 ? factor : 0;
    count_cpu_ = pacing_ > 0;
    pacing_sim_start_ = now();
    pacing_wall_start_ = std::chrono::steady_clock::now();
}

void Simulator::pace() {
    std::chrono::steady_clock::time_point target;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (pacing_ <= 0) return;
        const Ps mine = now();
        const double sim_seconds = static_cast<double>(mine > pacing_sim_start_ ? mine - pacing_sim_start_ : 0) / kPsPerS;
        target = pacing_wall_start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(sim_seconds * pacing_));
    }
    std::this_thread::sleep_until(target);
}

int Simulator::load_config(const std::string& path) {
    ConfigFile config;
    if (!read_config_file(path, &config)) {
        std::fprintf(stderr, "tarnsim: cannot read the configuration file %s\n", path.c_str());
        return -1;
    }
    for (const std::string& problem : config.problems) std::fprintf(stderr, "tarnsim: %s\n", problem.c_str());
    int added = 0;
    for (const ConfigBoard& b : config.boards) {
        const tsim_board_config c = b.as_config();
        const int id = add_board(&c);
        if (id < 0) {
            std::fprintf(stderr, "tarnsim: %s: board not added (bad setting)\n", b.where.c_str());
            continue;
        }
        ++added;
        if (b.unplug_after != 0) board(id)->unplug_countdown = b.unplug_after;
        board(id)->usb_refusals = {b.usb_open_refused == 1, b.usb_interface_busy == 1, b.usb_detach_refused == 1};
        SpiFlash* flash = board(id)->flash();
        if (flash == nullptr) continue;
        if (b.status1 >= 0 || b.status2 >= 0)
            flash->set_status_registers(static_cast<uint8_t>(std::max(b.status1, 0)),
                                        static_cast<uint8_t>(std::max(b.status2, 0)));
        if (b.write_protect_pin >= 0) flash->set_write_protect_pin(b.write_protect_pin == 1);
        if (!b.flash_id.empty()) flash->set_id(b.flash_id);
        if (b.max_read_hz != 0) flash->set_max_read_hz(b.max_read_hz);
        if (b.has_stuck_bits) flash->set_stuck_bits(b.stuck_address, b.stuck_mask);
    }
    if (config.has_pacing) set_pacing(config.pacing);
    if (!config.logs) {
        trace_enable(false);
        history_enable(false);
    }
    return added;
}

}  // namespace tarnsim
