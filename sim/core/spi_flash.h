// SPI NOR flash at pin level: chip select, clock, data in and data out, SPI mode 0 (or 3).
//
// The chip samples its input on rising clock edges and changes its output on falling edges.
// Commands that change the array (program, erase, write status) take effect when chip select
// rises, and only when the write-enable latch was set and the command was clocked in whole bytes;
// the chip is then busy for the profile's typical time and ignores everything but status reads.
// Page buffer, erase sizes, status register commands and SFDP are the profile's.
#ifndef TARNSIM_CORE_SPI_FLASH_H
#define TARNSIM_CORE_SPI_FLASH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "protection_rows.h"
#include "sim_time.h"
#include "tarnsim.h"

namespace tarnsim {

// The memory array. It is kept inverted, so that an erased chip is memory the system hands out
// zeroed and maps only when touched: boards are cheap to create and a 16 MiB chip that is mostly
// erased costs little.
class FlashArray {
public:
    explicit FlashArray(uint32_t size);
    // False when the memory could not be had.
    bool ok() const { return bits_ != nullptr; }
    uint32_t size() const { return size_; }
    uint8_t get(uint32_t address) const { return static_cast<uint8_t>(~bits_.get()[address]); }
    // Programming can only clear bits.
    void program(uint32_t address, uint8_t value) { bits_.get()[address] |= static_cast<uint8_t>(~value); }
    void erase(uint32_t address, uint32_t count);
    void read(uint32_t address, uint8_t* out, size_t count) const;
    void write(uint32_t address, const uint8_t* data, size_t count);
    void fill(uint8_t value);

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    uint32_t size_;
    std::unique_ptr<uint8_t, Free> bits_;
};

class SpiFlash {
public:
    explicit SpiFlash(const tsim_chip& chip);

    const tsim_chip& chip() const { return chip_; }

    // Pin levels as the board drives them; edges are found by comparing with the last call.
    void set_pins(bool cs, bool sck, bool mosi, Ps t);
    // Level on the chip's data output: high when not driven (pulled up).
    bool miso() const { return miso_; }
    // Exchanges one whole byte in mode 0, as eight clocks would, when the chip is selected, the
    // clock is low and the chip sits at a byte boundary; returns false (nothing done) otherwise.
    bool exchange_byte(uint8_t mosi, Ps t, uint8_t* miso);

    // Level of PROG_B, recorded with each command.
    void set_prog_b(int level) { prog_b_ = level; }

    uint8_t status(Ps t);
    // Status registers as a board comes with them; the first's busy and write-enable bits are
    // the chip's own.
    void set_status_registers(uint8_t status1, uint8_t status2);
    uint8_t status1() const { return status_bits_; }
    uint8_t status2() const { return status2_; }
    void set_write_protect_pin(bool level) { wp_low_ = !level; }
    // The register that selects per-block locks (status 3, a security register) where the
    // profile's protection table names one; 0 otherwise.
    void set_lock_select_register(uint8_t value) { lock_select_ = has_lock_select() ? value : 0; }
    uint8_t lock_select_register() const { return lock_select_; }
    // Read ID answers these bytes instead of the profile's (empty: the profile's).
    void set_id(const std::vector<uint8_t>& id) { id_ = id; }
    void set_max_read_hz(uint32_t hz) { max_read_hz_ = hz; }
    // Read SFDP answers this table instead of the profile's; an empty one: no SFDP at all.
    void set_sfdp(const std::vector<uint8_t>& table) {
        sfdp_ = table;
        sfdp_replaced_ = true;
    }
    void restore_sfdp() { sfdp_replaced_ = false; }

    FlashArray& memory() { return memory_; }
    const FlashArray& memory() const { return memory_; }
    bool dirty() const { return dirty_; }
    void mark_dirty() { dirty_ = true; }
    void mark_clean() { dirty_ = false; }

    const std::vector<tsim_flash_op>& ops() const { return ops_; }
    void clear_ops() { ops_.clear(); }
    void log_ops(bool on) { log_ops_ = on; }

    // Faults.
    void set_stuck_busy(bool on, Ps now);
    void set_read_error(uint32_t address, uint8_t xor_mask);
    // Bits of the byte at address that programming no longer clears (a worn cell): they read 1
    // after an erase and stay 1. A mask of 0 mends them.
    void set_stuck_bits(uint32_t address, uint8_t mask);
    void clear_faults(Ps now);

private:
    void select(Ps t);
    void deselect(Ps t);
    void rising_edge(bool mosi, Ps t);
    void falling_edge();
    void byte_in(uint8_t b, Ps t);
    void settle(Ps t);
    bool busy(Ps t);
    uint8_t read_array(uint32_t address) const;
    uint32_t header_bytes() const;
    void finish_command(Ps t);
    bool execute(uint32_t nbytes, Ps t);
    void start_busy(uint32_t duration_us, Ps t);
    void erase(uint32_t address, uint32_t size);
    void program_latch();
    uint8_t stuck_mask(uint32_t address) const;
    bool write_status(uint32_t nbytes, Ps t);
    bool write_status2(uint32_t nbytes, Ps t);
    void store_status2(uint8_t value);
    bool status_writes_locked() const;
    bool has_lock_select() const { return protection_ != nullptr && protection_->lock_select_read != 0; }
    bool lock_select_on() const { return has_lock_select() && (lock_select_ & protection_->lock_select_mask) != 0; }
    // The protected part of the array, [begin, end), as the status registers set it.
    void protected_range(uint32_t* begin, uint32_t* end) const;
    bool touches_protected(uint32_t address, uint32_t size) const;
    uint8_t id_byte(uint64_t index) const;
    uint8_t sfdp_byte(uint32_t address) const;
    bool has_sfdp() const;
    bool status_write_accepted(uint32_t nbytes) const;

    tsim_chip chip_;
    const ProtectionTable* protection_;
    FlashArray memory_;
    bool dirty_ = false;

    // Pins.
    bool cs_ = true;
    bool sck_ = false;
    bool miso_ = true;
    int prog_b_ = 1;

    // Status register: bit 0 write in progress, bit 1 write enable latch, the rest stored.
    bool wel_ = false;
    uint8_t status_bits_ = 0;  // bits 2..7
    uint8_t status2_ = 0;      // status register 2 or configuration register, by the profile
    uint8_t lock_select_ = 0;
    bool wp_low_ = false;
    std::vector<uint8_t> id_;
    uint32_t max_read_hz_ = 0;
    std::vector<uint8_t> sfdp_;
    bool sfdp_replaced_ = false;
    Ps last_byte_t_ = 0;
    Ps busy_until_ = 0;
    bool busy_pending_ = false;  // an operation runs until busy_until_
    bool stuck_armed_ = false;

    // The command being clocked in.
    bool selected_ = false;
    bool ignored_ = false;  // the chip was busy when it was selected
    uint64_t bits_ = 0;
    uint8_t shift_in_ = 0;
    uint8_t opcode_ = 0;
    uint32_t address_ = 0;
    uint32_t read_address_ = 0;
    uint8_t response_ = 0xFF;  // what the chip shifts out during the next byte
    uint8_t out_byte_ = 0xFF;  // what it shifts out now
    uint8_t status_value_ = 0;
    uint8_t status_value2_ = 0;
    uint32_t data_bytes_ = 0;
    // The page buffer: a program wraps inside it, as the chip's own does.
    std::vector<uint8_t> latch_;
    std::vector<uint8_t> latch_loaded_;  // 1 where the command gave the byte

    std::map<uint32_t, uint8_t> read_errors_;
    std::map<uint32_t, uint8_t> stuck_bits_;
    std::vector<tsim_flash_op> ops_;
    bool log_ops_ = true;
};

}  // namespace tarnsim

#endif
