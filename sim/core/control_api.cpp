// The control API of tarnsim.h over the simulator core; both fronts export it.
#include <cstring>
#include <mutex>
#include <vector>

#include "chips.h"
#include "guarded.h"
#include "simulator.h"
#include "tarnsim.h"

using tarnsim::Board;
using tarnsim::CallFault;
using tarnsim::guarded;
using tarnsim::guarded_void;
using tarnsim::Simulator;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

Simulator& sim() { return Simulator::instance(); }

// A board with its channels brought up to the current time, so what it shows is current.
Board* board_now(int id) {
    // The caller must hold the simulator mutex, as the board pointer and the channel updates are
    // used under it. An unplugged board is still returned, but its channels are not advanced.
    Board* b = sim().board(id);
    if (b != nullptr) sim().meet(*b);
    if (b != nullptr && b->plugged())
        for (size_t i = 0; i < b->channel_count(); ++i) b->channel(i).advance(sim().now());
    return b;
}

// Null covers both an unknown board and a board with no flash, so the callers below need one test
// for the two cases.
tarnsim::SpiFlash* flash_of(int id) {
    Board* b = board_now(id);
    return b ? b->flash() : nullptr;
}

bool in_range(const tarnsim::SpiFlash& flash, uint32_t address, size_t count) {
    // Subtracting from the size, after the address is known not to exceed it, avoids the overflow
    // that address + count could have. With a 16 MiB chip, address 0xFFFFF0 accepts 16 bytes and
    // refuses 17; an address equal to the size accepts only a count of 0.
    return address <= flash.chip().size && count <= flash.chip().size - address;
}

}  // namespace

extern "C" {

void tsim_reset(void) {
    guarded_void([&] {
        // The lock lives inside the guarded body, so an exception releases the mutex while
        // unwinding, before the handler runs.
        Lock lock(sim().mutex());
        sim().reset();
    });
}

int tsim_add_board(const tsim_board_config* config) {
    return guarded<int>(-1, [&]() -> int {
        Lock lock(sim().mutex());
        return sim().add_board(config);
    });
}

int tsim_add_tarn_board(const char* serial) {
    tsim_board_config c{};
    c.bridge = TSIM_FT2232H;
    c.serial = serial;
    // Set explicitly because the zeroed struct would otherwise ask for pin 0. The lock and the
    // exception guard come from tsim_add_board.
    c.cs_pin = -1;
    return tsim_add_board(&c);
}

int tsim_unplug(int board) {
    return guarded<int>(-1, [&]() -> int {
        Lock lock(sim().mutex());
        return sim().unplug(board);
    });
}

int tsim_board_count(void) {
    Lock lock(sim().mutex());
    // Unplugged boards are left out, so this can be lower than the number of boards added.
    return static_cast<int>(sim().plugged_boards().size());
}

int tsim_load_config(const char* path) {
    return guarded<int>(-1, [&]() -> int {
        if (path == nullptr) return -1;
        Lock lock(sim().mutex());
        return sim().load_config(path);
    });
}

// No lock here or in tsim_chip_get: the profiles are a constant table that simulator calls do not
// change.
int tsim_chip_count(void) { return tarnsim::chip_count(); }

int tsim_chip_get(int index, tsim_chip* out) {
    const tsim_chip* chip = tarnsim::chip_at(index);
    if (chip == nullptr || out == nullptr) return -1;
    *out = *chip;
    return 0;
}

int tsim_board_chip(int board, tsim_chip* out) {
    Lock lock(sim().mutex());
    Board* b = sim().board(board);
    if (b == nullptr || b->flash() == nullptr || out == nullptr) return -1;
    *out = b->flash()->chip();
    return 0;
}

int tsim_flash_read(int board, uint32_t address, void* out, size_t count) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    // A null buffer is accepted when count is 0, and the range is checked before anything is
    // copied, so a refused call leaves the buffer untouched.
    if (flash == nullptr || (out == nullptr && count > 0) || !in_range(*flash, address, count)) return -1;
    flash->memory().read(address, static_cast<uint8_t*>(out), count);
    return 0;
}

int tsim_flash_write(int board, uint32_t address, const void* data, size_t count) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr || (data == nullptr && count > 0) || !in_range(*flash, address, count)) return -1;
    flash->memory().write(address, static_cast<const uint8_t*>(data), count);
    // Both calls that change the memory directly, this one and tsim_flash_fill, follow the change
    // with mark_dirty; keep the two steps together under one lock.
    flash->mark_dirty();
    return 0;
}

int tsim_flash_fill(int board, uint8_t value) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr) return -1;
    flash->memory().fill(value);
    flash->mark_dirty();
    return 0;
}

int tsim_set_flash_status(int board, uint8_t status1, uint8_t status2) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr) return -1;
    flash->set_status_registers(status1, status2);
    return 0;
}

int tsim_get_flash_status(int board, uint8_t* status1, uint8_t* status2) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr) return -1;
    // Either pointer may be null, so a caller can ask for just one register.
    if (status1 != nullptr) *status1 = flash->status1();
    if (status2 != nullptr) *status2 = flash->status2();
    return 0;
}

int tsim_set_flash_lock_select(int board, uint8_t value) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr) return -1;
    flash->set_lock_select_register(value);
    return 0;
}

int tsim_get_flash_lock_select(int board, uint8_t* value) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr || value == nullptr) return -1;
    *value = flash->lock_select_register();
    return 0;
}

int tsim_set_write_protect_pin(int board, int level) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    // Only 0 and 1 are levels here; other numbers are refused, unlike the on/off switches below,
    // which take any nonzero value as on.
    if (flash == nullptr || (level != 0 && level != 1)) return -1;
    flash->set_write_protect_pin(level != 0);
    return 0;
}

int tsim_set_flash_id(int board, const uint8_t* id, size_t count) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    // At most eight bytes, the same limit as flash_id in the configuration file. A count of 0 is
    // allowed, with or without a pointer, and passes on an empty list.
    if (flash == nullptr || count > 8 || (count > 0 && id == nullptr)) return -1;
    flash->set_id(std::vector<uint8_t>(id, id + count));
    return 0;
}

int tsim_set_flash_sfdp(int board, const uint8_t* table, size_t size) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr || (size > 0 && table == nullptr) || size > 0x10000) return -1;
    // A null table, valid only with size 0, restores the table, whereas a non-null pointer with
    // size 0 installs an empty one.
    if (table == nullptr)
        flash->restore_sfdp();
    else
        flash->set_sfdp(std::vector<uint8_t>(table, table + size));
    return 0;
}

int tsim_set_flash_max_read_hz(int board, uint32_t hz) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr) return -1;
    flash->set_max_read_hz(hz);
    return 0;
}

uint64_t tsim_time_ns(void) {
    Lock lock(sim().mutex());
    // Integer division drops the part below a nanosecond: 1999 ps reads as 1 ns.
    return sim().now() / tarnsim::kPsPerNs;
}

void tsim_set_pacing(double factor) {
    Lock lock(sim().mutex());
    sim().set_pacing(factor);
}

void tsim_advance_ns(uint64_t ns) {
    // enter_call, leave_call and pace run outside the locked block, so the mutex is not held by
    // this function while it paces. Keep the order: enter, advance under the lock, leave, then
    // pace.
    sim().enter_call(nullptr);
    {
        Lock lock(sim().mutex());
        sim().advance_by(static_cast<tarnsim::Ps>(ns) * tarnsim::kPsPerNs);
    }
    sim().leave_call();
    sim().pace();
}

void tsim_expect_gang(int threads) { sim().expect_gang(threads); }

size_t tsim_trace_size(void) {
    Lock lock(sim().mutex());
    return sim().trace_size();
}

int tsim_trace_get(size_t index, tsim_call* out) {
    Lock lock(sim().mutex());
    return sim().trace_get(index, out) ? 0 : -1;
}

void tsim_trace_clear(void) {
    Lock lock(sim().mutex());
    sim().trace_clear();
}

void tsim_trace_enable(int on) {
    Lock lock(sim().mutex());
    sim().trace_enable(on != 0);
}

void tsim_history_enable(int on) {
    Lock lock(sim().mutex());
    sim().history_enable(on != 0);
}

size_t tsim_gpio_history_size(int board) {
    Lock lock(sim().mutex());
    Board* b = board_now(board);
    // Only port 0 is recorded here, and an unknown board reads as an empty history.
    return b ? b->port(0).history().size() : 0;
}

int tsim_gpio_history_get(int board, size_t index, tsim_gpio_event* out) {
    Lock lock(sim().mutex());
    Board* b = board_now(board);
    // The index is checked again under this call's own lock, because the size a caller fetched
    // earlier may no longer hold: the history can change between the two calls.
    if (b == nullptr || out == nullptr || index >= b->port(0).history().size()) return -1;
    *out = b->port(0).history()[index];
    return 0;
}

size_t tsim_flash_ops_size(int board) {
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    return flash ? flash->ops().size() : 0;
}

int tsim_flash_ops_get(int board, size_t index, tsim_flash_op* out) {
    // Bringing the board up to date can run before both the size and the element are read, so a
    // loop over the log should not assume a fixed size while other threads drive the board.
    Lock lock(sim().mutex());
    tarnsim::SpiFlash* flash = flash_of(board);
    if (flash == nullptr || out == nullptr || index >= flash->ops().size()) return -1;
    *out = flash->ops()[index];
    return 0;
}

void tsim_get_stats(tsim_stats* out) {
    if (out == nullptr) return;
    Lock lock(sim().mutex());
    *out = sim().stats();
}

int tsim_fail_call(const char* function, unsigned nth, uint32_t status) {
    return guarded<int>(-1, [&]() -> int {
        Lock lock(sim().mutex());
        return sim().fail_call(function, nth, {CallFault::Kind::Fail, status});
    });
}

int tsim_short_count(const char* function, unsigned nth, uint32_t count) {
    return guarded<int>(-1, [&]() -> int {
        if (function == nullptr) return -1;
        // Only these four names can be given a short count; other functions are refused rather
        // than armed with a fault. The null test above must come first, since strcmp needs a valid
        // string.
        if (std::strcmp(function, "FT_Write") != 0 && std::strcmp(function, "FT_Read") != 0 &&
            std::strcmp(function, "libusb_bulk_transfer") != 0 && std::strcmp(function, "out_transfer") != 0)
            return -1;
        Lock lock(sim().mutex());
        return sim().fail_call(function, nth, {CallFault::Kind::Short, count});
    });
}

int tsim_unplug_after(int board, unsigned calls) {
    return guarded<int>(-1, [&]() -> int {
        Lock lock(sim().mutex());
        Board* b = sim().board(board);
        if (b == nullptr || !b->plugged()) return -1;
        // Zero unplugs at once, unlike unplug_after in the configuration, where zero means never.
        // Other values only arm the countdown and replace one already running.
        if (calls == 0) return sim().unplug(board);
        b->unplug_countdown = calls;
        return 0;
    });
}

int tsim_set_flash_stuck_busy(int board, int on) {
    Lock lock(sim().mutex());
    Board* b = sim().board(board);
    if (b == nullptr || b->flash() == nullptr) return -1;
    // The current time is passed along because this path looks the board up without advancing its
    // channels.
    b->flash()->set_stuck_busy(on != 0, sim().now());
    return 0;
}

int tsim_set_data_in_stuck_high(int board, int on) {
    Lock lock(sim().mutex());
    Board* b = sim().board(board);
    if (b == nullptr) return -1;
    // This acts on port 0 of the board, so it works on a board without flash too.
    b->port(0).set_data_in_stuck_high(on != 0);
    return 0;
}

int tsim_set_read_bit_error(int board, uint32_t address, uint8_t xor_mask) {
    Lock lock(sim().mutex());
    Board* b = sim().board(board);
    // The address must be strictly below the size, as it names one byte; in_range would let the
    // end address through with a count of 0.
    if (b == nullptr || b->flash() == nullptr || address >= b->flash()->chip().size) return -1;
    b->flash()->set_read_error(address, xor_mask);
    return 0;
}

void tsim_clear_faults(void) {
    Lock lock(sim().mutex());
    sim().clear_faults();
}

}  // extern "C"
