/*
 * Models a SPI flash chip at the level of its pins. Clock edges through set_pins(), or whole bytes
 * through exchange_byte(), both end in byte_in(), which decodes the opcode, gathers address and
 * data and prepares the reply for the next byte. A command changes the array or the registers only
 * when chip select rises and finish_command() calls execute(). Busy periods need no timer: each is
 * an end time that settle() compares with the time passed in, so callers must pass times that do
 * not run backwards.
 */
#include "spi_flash.h"

#include <algorithm>
#include <cstring>

namespace tarnsim {
namespace {

// Opcodes common to all profiles; those that differ by chip come from chip_ and protection_, where
// 0 means the chip has no such command.
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kFastRead = 0x0B;
constexpr uint8_t kSubsectorErase = 0x20;
constexpr uint8_t kChipErase = 0xC7;
constexpr uint8_t kChipEraseAlt = 0x60;
constexpr uint8_t kReadId = 0x9F;
constexpr uint8_t kSectorErase = 0xD8;
constexpr uint8_t kReadSfdp = 0x5A;
constexpr uint8_t kStatusLockBit = 0x80;  // SRP / SRWD: status writes follow the WP# pin

}  // namespace

// The array holds every byte inverted, so zeroed memory from calloc reads as erased (0xFF) and a
// large chip costs little until it is written.
FlashArray::FlashArray(uint32_t size)
    : size_(size), bits_(static_cast<uint8_t*>(std::calloc(size, 1))) {}

void FlashArray::erase(uint32_t address, uint32_t count) { std::memset(bits_.get() + address, 0, count); }

void FlashArray::read(uint32_t address, uint8_t* out, size_t count) const {
    const uint8_t* in = bits_.get() + address;
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(~in[i]);
}

void FlashArray::write(uint32_t address, const uint8_t* data, size_t count) {
    uint8_t* out = bits_.get() + address;
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(~data[i]);
}

// Filling with 0xFF swaps in a new zeroed block; for other values, or if that allocation fails,
// the existing block is overwritten with the inverted value.
void FlashArray::fill(uint8_t value) {
    uint8_t* fresh = value == 0xFF ? static_cast<uint8_t*>(std::calloc(size_, 1)) : nullptr;
    if (fresh != nullptr)
        bits_.reset(fresh);  // untouched zero pages again
    else
        std::memset(bits_.get(), static_cast<uint8_t>(~value), size_);
}

SpiFlash::SpiFlash(const tsim_chip& chip)
    : chip_(chip), protection_(protection_table(chip.name)), memory_(chip.size), latch_(chip.page_size, 0xFF), latch_loaded_(chip.page_size, 0) {}

// The order matters when several pins change in one call: a falling chip select opens the command
// before the clock edge is seen, and a rising one closes it after, so that edge still counts. The
// clock level is tracked while deselected too, or the first edge after selection could be missed.
void SpiFlash::set_pins(bool cs, bool sck, bool mosi, Ps t) {
    if (!cs && cs_) {
        cs_ = false;
        select(t);
    }
    if (sck != sck_) {
        sck_ = sck;
        if (selected_) {
            if (sck)
                rising_edge(mosi, t);
            else
                falling_edge();
        }
    }
    if (cs && !cs_) {
        cs_ = true;
        deselect(t);
    }
}

// Does the work of eight clock cycles at once, all at time t. It needs a selected chip, a low
// clock and a byte boundary; otherwise it returns false with nothing changed.
bool SpiFlash::exchange_byte(uint8_t mosi, Ps t, uint8_t* miso) {
    if (!selected_ || sck_ || bits_ % 8 != 0) return false;
    *miso = out_byte_;
    bits_ += 8;
    shift_in_ = mosi;
    byte_in(mosi, t);
    // What the falling edge after the eighth bit would do, so that bit-wise and byte-wise clocking
    // can be mixed within a command.
    out_byte_ = response_;
    miso_ = (out_byte_ & 0x80) != 0;
    return true;
}

void SpiFlash::select(Ps t) {
    settle(t);
    selected_ = true;
    ignored_ = false;
    bits_ = 0;
    shift_in_ = 0;
    opcode_ = 0;
    address_ = 0;
    read_address_ = 0;
    response_ = 0xFF;
    out_byte_ = 0xFF;
    miso_ = true;
    // Only the marks are cleared; stale latch data are harmless because program_latch() skips
    // unmarked bytes.
    std::memset(latch_loaded_.data(), 0, latch_loaded_.size());
}

void SpiFlash::deselect(Ps t) {
    // Must come first: the command is judged by the bit count and opcode that the next select()
    // wipes.
    finish_command(t);
    selected_ = false;
    miso_ = true;
}

void SpiFlash::rising_edge(bool mosi, Ps t) {
    shift_in_ = static_cast<uint8_t>((shift_in_ << 1) | (mosi ? 1 : 0));
    ++bits_;
    if (bits_ % 8 == 0) byte_in(shift_in_, t);
}

// Output changes on the falling edge, highest bit first, for the host to sample on the next rise.
// After 8 bits a new byte is loaded and its bit 7 shown; after 9, bit 6.
void SpiFlash::falling_edge() {
    if (bits_ % 8 == 0) out_byte_ = bits_ == 0 ? 0xFF : response_;
    miso_ = ((out_byte_ >> (7 - bits_ % 8)) & 1) != 0;
}

// Bytes before the data: the opcode, three address bytes where the command takes them, and one
// dummy byte for fast read and SFDP.
uint32_t SpiFlash::header_bytes() const {
    switch (opcode_) {
    case kRead:
    case kPageProgram:
    case kSectorErase:
    case kSubsectorErase:
        return 4;
    case kFastRead:
    case kReadSfdp:
        return 5;
    default:
        return 1;
    }
}

// Called after each whole byte; sets what the chip shifts out during the next one.
void SpiFlash::byte_in(uint8_t b, Ps t) {
    const uint64_t k = bits_ / 8 - 1;
    // The gap between two bytes gives the clock rate for the read limit below. At a limit of 50
    // MHz a byte takes 160,000 ps; under 158,400 ps the reply is spoiled, 0x9F becoming 0xCF.
    const Ps previous_byte_t = last_byte_t_;
    last_byte_t_ = t;
    if (k == 0) {
        opcode_ = b;
        // Decided once, at the opcode: a command begun while busy stays ignored even if the chip
        // becomes ready before it ends.
        ignored_ = busy(t) && b != kReadStatus;
    } else if (k <= 3) {
        address_ = (address_ << 8) | b;
    }
    response_ = 0xFF;  // not driven
    if (ignored_) return;
    switch (opcode_) {
    case kReadId:
        response_ = id_byte(k);
        break;
    case kReadStatus:
        response_ = status(t);
        break;
    case kReadSfdp:
        if (k + 1 >= header_bytes()) {
            if (k + 1 == header_bytes()) read_address_ = address_ & 0xFFFFFF;
            response_ = sfdp_byte(read_address_);
            read_address_ = (read_address_ + 1) & 0xFFFFFF;
        }
        break;
    case kRead:
    case kFastRead:
        // True from the last header byte on, since the reply set now goes out during the next
        // byte. For a plain read that is k = 3, which also fixes the start address; later bytes
        // step on and wrap at the chip's end.
        if (k + 1 >= header_bytes()) {
            if (k + 1 == header_bytes()) read_address_ = address_ % chip_.size;
            response_ = read_array(read_address_);
            // Clocked beyond the chip's limit (with 1 % for the rounding of clock periods), the
            // data are not yet valid when sampled.
            if (max_read_hz_ != 0 && (t - previous_byte_t) * max_read_hz_ * 100 < 8 * kPsPerS * 99)
                response_ = static_cast<uint8_t>((response_ >> 1) | 0x80);
            read_address_ = (read_address_ + 1) % chip_.size;
        }
        break;
    case kPageProgram:
        if (k >= 4) {
            // Data wrap within the page: with 256-byte pages and address 0x1FE, the third byte
            // lands at offset 0x00. A later byte for the same offset replaces the earlier one. The
            // mask needs a page size that is a power of two.
            const uint32_t offset = (address_ + static_cast<uint32_t>(k - 4)) & (chip_.page_size - 1);
            latch_[offset] = b;
            latch_loaded_[offset] = 1;
        }
        break;
    case kWriteStatus:
        // Held back until execute() has checked the length and write enable. The second value also
        // serves the second-register and lock-select writes, as only one command runs at a time.
        if (k == 1) status_value_ = b;
        if (k == 2) status_value2_ = b;
        break;
    default:
        if (has_lock_select() && opcode_ == protection_->lock_select_read) response_ = lock_select_;
        if (has_lock_select() && opcode_ == protection_->lock_select_write && k == 1) status_value2_ = b;
        if (opcode_ == chip_.second_register_read && opcode_ != 0) response_ = status2_;
        if (opcode_ == chip_.second_register_write && opcode_ != 0 && k == 1) status_value2_ = b;
        break;
    }
}

void SpiFlash::finish_command(Ps t) {
    if (bits_ == 0) return;  // a chip-select pulse with no clock
    // A busy period may have run out during the command, as when the host polls the status in one
    // long read.
    settle(t);
    const uint32_t nbytes = static_cast<uint32_t>(bits_ / 8);
    const uint32_t header = header_bytes();
    tsim_flash_op op{};
    op.time_ns = t / kPsPerNs;
    // Fewer than eight clocks make no opcode, so the log shows 0 and the command is not accepted.
    // Likewise the address stays 0 until all its bytes have arrived.
    op.opcode = nbytes > 0 ? opcode_ : 0;
    op.address = header >= 4 && nbytes >= 4 ? address_ & 0xFFFFFF : 0;
    op.length = nbytes > header ? nbytes - header : 0;
    op.prog_b = prog_b_;
    op.accepted = nbytes > 0 && !ignored_ && execute(nbytes, t) ? 1 : 0;
    if (log_ops_) ops_.push_back(op);
}

// Decides whether the command just ended is carried out, and carries it out.
bool SpiFlash::execute(uint32_t nbytes, Ps t) {
    // Commands that change state must end on a byte boundary; reads may be cut off anywhere after
    // their header.
    const bool whole = bits_ % 8 == 0;
    switch (opcode_) {
    case kReadId:
    case kReadStatus:
        return true;
    case kRead:
    case kFastRead:
        return nbytes >= header_bytes();
    case kReadSfdp:
        return has_sfdp() && nbytes >= header_bytes();
    case kWriteEnable:
        if (!whole || nbytes != 1) return false;
        wel_ = true;
        return true;
    case kWriteDisable:
        if (!whole || nbytes != 1) return false;
        wel_ = false;
        return true;
    case kWriteStatus:
        return whole && write_status(nbytes, t);
    default:
        if (opcode_ == 0) break;
        if (opcode_ == chip_.second_register_read) return true;
        if (opcode_ == chip_.second_register_write) return whole && write_status2(nbytes, t);
        if (has_lock_select() && opcode_ == protection_->lock_select_read) return true;
        if (has_lock_select() && opcode_ == protection_->lock_select_write && protection_->lock_select_write != 0) {
            if (!whole || !wel_ || nbytes != 2 || status_writes_locked()) return false;
            lock_select_ = status_value2_;
            start_busy(chip_.write_status_us, t);
            return true;
        }
        break;
    }
    const bool is_program = opcode_ == kPageProgram;
    const bool is_erase = opcode_ == kSectorErase || (opcode_ == kSubsectorErase && chip_.subsector_size != 0) ||
                          opcode_ == kChipErase || opcode_ == kChipEraseAlt;
    if (!is_program && !is_erase) return false;
    // A refusal here or below leaves write enable set; it is cleared by a write disable or when a
    // busy period ends.
    if (!whole || !wel_) return false;
    // A program needs at least one data byte (4 + 1). An erase must have its exact length: 4 bytes
    // for a sector or subsector, 1 for the whole chip.
    if (is_program ? nbytes < 5 : nbytes != header_bytes()) return false;
    const uint32_t target = address_ % chip_.size;
    switch (opcode_) {
    case kPageProgram:
        // The whole unit is tested, not just the bytes sent, so one protected byte in the page
        // refuses the program. A chip erase is likewise refused if anything is protected.
        if (touches_protected(target & ~(chip_.page_size - 1), chip_.page_size)) return false;
        break;
    case kSectorErase:
        if (touches_protected(target & ~(chip_.sector_size - 1), chip_.sector_size)) return false;
        break;
    case kSubsectorErase:
        if (touches_protected(target & ~(chip_.subsector_size - 1), chip_.subsector_size)) return false;
        break;
    default:
        if (touches_protected(0, chip_.size)) return false;
        break;
    }
    // The injected fault accepts the command but leaves the array as it was, and busy lasts until
    // set_stuck_busy() is turned off. Status writes do not come this way.
    if (stuck_armed_) {
        busy_pending_ = true;
        busy_until_ = kNever;
        return true;
    }
    // The array changes at once and only the busy time is simulated; the host cannot see the
    // result early, because reads begun while busy are ignored.
    switch (opcode_) {
    case kPageProgram:
        program_latch();
        start_busy(chip_.page_program_us, t);
        break;
    case kSectorErase:
        erase(address_, chip_.sector_size);
        start_busy(chip_.sector_erase_us, t);
        break;
    case kSubsectorErase:
        erase(address_, chip_.subsector_size);
        start_busy(chip_.subsector_erase_us, t);
        break;
    default:
        erase(0, chip_.size);
        start_busy(chip_.bulk_erase_us, t);
        break;
    }
    return true;
}

// One data byte writes status 1; a second, where the profile takes one, its second register.
bool SpiFlash::write_status(uint32_t nbytes, Ps t) {
    // The lock is tested against the old registers, so the write that sets a lock bit still goes
    // through.
    if (!wel_ || !status_write_accepted(nbytes) || status_writes_locked()) return false;
    // Spansion's error bits (5, 6) report; they are not written.
    const uint8_t writable = chip_.protection == TSIM_PROTECT_SPANSION ? 0x9C : 0xFC;
    // Bits 0 and 1 are never stored, since status() builds them from the busy and write-enable
    // state. Writing 0xFF thus stores 0xFC, or 0x9C on Spansion.
    status_bits_ = static_cast<uint8_t>((status_bits_ & ~writable) | (status_value_ & writable));
    if (nbytes == 3) store_status2(status_value2_);
    start_busy(chip_.write_status_us, t);
    return true;
}

// Counts include the opcode, so 2 means one data byte. A one-byte profile refuses a longer write
// outright rather than dropping the extra byte.
bool SpiFlash::status_write_accepted(uint32_t nbytes) const {
    switch (chip_.status_write) {
    case TSIM_STATUS_WRITE_ONE_BYTE:
        return nbytes == 2;
    case TSIM_STATUS_WRITE_ONE_OR_TWO:
        break;
    }
    return nbytes == 2 || nbytes == 3;
}

bool SpiFlash::write_status2(uint32_t nbytes, Ps t) {
    if (!wel_ || nbytes != 2 || status_writes_locked()) return false;
    store_status2(status_value2_);
    start_busy(chip_.write_status_us, t);
    return true;
}

// One-time programmable bits can be set but never cleared.
void SpiFlash::store_status2(uint8_t value) {
    switch (chip_.protection) {
    case TSIM_PROTECT_WINBOND:
        // Bits 0, 1 and 6 follow the value, bits 3 to 5 can only be set, and bits 2 and 7 read 0.
        // Holding 0x08 and writing 0x42 gives 0x4A.
        status2_ = static_cast<uint8_t>((value & 0x43) | ((status2_ | value) & 0x38));
        break;
    case TSIM_PROTECT_MACRONIX:
        status2_ = static_cast<uint8_t>((value & ~0x08) | ((status2_ | value) & 0x08));
        break;
    case TSIM_PROTECT_SPANSION:
        // TBPROT, BPNV and TBPARM (bits 5, 3, 2) are one-time bits; FREEZE (bit 0) stays set
        // until the chip is powered down.
        status2_ = static_cast<uint8_t>((value & ~0x2D) | ((status2_ | value) & 0x2D));
        break;
    case TSIM_PROTECT_MICRON:
        break;
    }
}

// SRP with the pin low; Winbond's SRL (GigaDevice's SRP1) locks the registers until power-down,
// and so does Spansion's FREEZE.
bool SpiFlash::status_writes_locked() const {
    if (wp_low_ && (status_bits_ & kStatusLockBit) != 0) return true;
    if (chip_.protection == TSIM_PROTECT_WINBOND && (status2_ & 0x01) != 0) return true;
    return chip_.protection == TSIM_PROTECT_SPANSION && (status2_ & 0x01) != 0;
}

// Sets the registers directly, with no regard to write enable, locks or one-time bits, and starts
// no busy period.
void SpiFlash::set_status_registers(uint8_t status1, uint8_t status2) {
    status_bits_ = status1 & 0xFC;
    const bool has_second = chip_.second_register_read != 0 || chip_.second_register_write != 0;
    status2_ = has_second ? status2 : 0;
}

// As the profile's datasheet table lists it; with per-block locks selected, every block is locked
// as the chip comes out of power-up.
void SpiFlash::protected_range(uint32_t* begin, uint32_t* end) const {
    *begin = 0;
    *end = chip_.size;
    if (protection_ == nullptr || lock_select_on()) return;
    // The second register forms the high byte: 0x1C and 0x40 give 0x401C.
    const uint16_t bits = static_cast<uint16_t>(status_bits_ | status2_ << 8);
    decode_protection(*protection_, chip_.size, bits, begin, end);
}

// Both ranges exclude their end, so a sector that stops where protection begins is not touched,
// and an empty protected range blocks nothing.
bool SpiFlash::touches_protected(uint32_t address, uint32_t size) const {
    uint32_t begin = 0, end = 0;
    protected_range(&begin, &end);
    return begin < end && address < end && begin < address + size;
}

// The ID repeats for as long as the host clocks: every 3 bytes, every 6 with a full extended ID,
// or at the length of a replacement ID.
uint8_t SpiFlash::id_byte(uint64_t index) const {
    if (!id_.empty()) return id_[index % id_.size()];
    const uint64_t count = 3 + static_cast<uint64_t>(chip_.extended_id_count == 3 ? 3 : 0);
    const uint64_t i = index % count;
    return i < 3 ? chip_.jedec_id[i] : chip_.extended_id[i - 3];
}

// An empty replacement table stands for a chip without SFDP: the bytes read 0xFF and the command
// is logged as not accepted.
bool SpiFlash::has_sfdp() const { return sfdp_replaced_ ? !sfdp_.empty() : chip_.sfdp != nullptr; }

uint8_t SpiFlash::sfdp_byte(uint32_t address) const {
    if (sfdp_replaced_) return address < sfdp_.size() ? sfdp_[address] : 0xFF;
    if (chip_.sfdp == nullptr || address >= chip_.sfdp_size) return 0xFF;
    return chip_.sfdp[address];
}

void SpiFlash::start_busy(uint32_t duration_us, Ps t) {
    busy_pending_ = true;
    busy_until_ = t + us(duration_us);
}

void SpiFlash::erase(uint32_t address, uint32_t size) {
    // Any address within the unit selects it: 0x12345 with a 64 KiB sector erases from 0x10000.
    // Sizes must be powers of two.
    const uint32_t base = (address % chip_.size) & ~(size - 1);
    memory_.erase(base, size);
    dirty_ = true;
}

void SpiFlash::program_latch() {
    const uint32_t page = (address_ % chip_.size) & ~(chip_.page_size - 1);
    // Bytes the host did not send are left alone. Stuck bits are forced to 1 in the value
    // programmed, so 0x00 with mask 0x04 goes in as 0x04.
    for (uint32_t i = 0; i < chip_.page_size; ++i)
        if (latch_loaded_[i]) memory_.program(page + i, static_cast<uint8_t>(latch_[i] | stuck_mask(page + i)));
    dirty_ = true;
}

// Must run before busy_pending_ or wel_ is relied on, since both go stale as time passes. Write
// enable drops together with busy, so each program, erase or register write needs a new one.
void SpiFlash::settle(Ps t) {
    if (busy_pending_ && t >= busy_until_) {
        busy_pending_ = false;
        wel_ = false;
    }
}

bool SpiFlash::busy(Ps t) {
    settle(t);
    return busy_pending_;
}

uint8_t SpiFlash::status(Ps t) {
    settle(t);
    return static_cast<uint8_t>(status_bits_ | (wel_ ? 0x02 : 0) | (busy_pending_ ? 0x01 : 0));
}

uint8_t SpiFlash::read_array(uint32_t address) const {
    uint8_t value = memory_.get(address);
    if (!read_errors_.empty()) {
        auto it = read_errors_.find(address);
        // The error is applied on reading only; the stored byte stays intact and reads correctly
        // once the error is removed.
        if (it != read_errors_.end()) value ^= it->second;
    }
    return value;
}

void SpiFlash::set_stuck_busy(bool on, Ps now) {
    stuck_armed_ = on;
    // A command already held by the fault ends now; the next settle() then clears busy and write
    // enable. An ordinary busy period keeps its own end time.
    if (!on && busy_pending_ && busy_until_ == kNever) busy_until_ = now;
}

void SpiFlash::set_read_error(uint32_t address, uint8_t xor_mask) {
    if (xor_mask == 0)
        read_errors_.erase(address % chip_.size);
    else
        read_errors_[address % chip_.size] = xor_mask;
}

void SpiFlash::set_stuck_bits(uint32_t address, uint8_t mask) {
    if (mask == 0)
        stuck_bits_.erase(address % chip_.size);
    else
        stuck_bits_[address % chip_.size] = mask;
}

uint8_t SpiFlash::stuck_mask(uint32_t address) const {
    if (stuck_bits_.empty()) return 0;
    const auto it = stuck_bits_.find(address);
    return it == stuck_bits_.end() ? 0 : it->second;
}

void SpiFlash::clear_faults(Ps now) {
    // Goes through set_stuck_busy() because clearing the flag alone would leave a held command
    // busy forever. Bytes already programmed with stuck bits keep their values.
    set_stuck_busy(false, now);
    read_errors_.clear();
    stuck_bits_.clear();
}

}  // namespace tarnsim
