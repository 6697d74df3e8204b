#include "mpsse.h"

#include "cost_model.h"

namespace tarnsim {
namespace {

// Bits of the data shifting opcodes 0x10..0x3F (AN_108 sect. 3.2).
constexpr uint8_t kOutOnFalling = 0x01;
constexpr uint8_t kBitMode = 0x02;
constexpr uint8_t kInOnFalling = 0x04;
constexpr uint8_t kLsbFirst = 0x08;
constexpr uint8_t kWritesDo = 0x10;
constexpr uint8_t kReadsDi = 0x20;

constexpr uint8_t kSckBit = 0x01;
constexpr uint8_t kDoBit = 0x02;
constexpr uint8_t kDiBit = 0x04;

constexpr uint8_t kBadCommand = 0xFA;

bool is_shift(uint8_t op) { return op >= 0x10 && op <= 0x3F; }

}  // namespace

MpsseEngine::MpsseEngine(MpssePort& port, MpsseOutput& out) : port_(port), out_(out) {}

void MpsseEngine::enter(uint8_t direction_mask, Ps t) {
    clear_command();
    low_value_ = 0;
    low_dir_ = direction_mask;
    high_value_ = 0;
    high_dir_ = 0;
    divisor_ = 0;
    divide_by_5_ = true;
    three_phase_ = false;
    adaptive_ = false;
    loopback_ = false;
    port_.set_low(low_value_, low_dir_, t, true);
    port_.set_high(high_value_, high_dir_, t);
}

void MpsseEngine::clear_command() {
    state_ = State::Opcode;
    args_got_ = 0;
    data_left_ = 0;
}

Ps MpsseEngine::clock_time(uint64_t bits) const {
    const uint64_t cycles_per_bit =
        (1 + uint64_t{divisor_}) * (three_phase_ ? 3 : 2) * (divide_by_5_ ? 5 : 1);
    return cost::master_cycles(bits * cycles_per_bit);
}

uint32_t MpsseEngine::sck_hz() const {
    const uint64_t base = divide_by_5_ ? cost::kMpsseBaseClockHz / 5 : cost::kMpsseBaseClockHz;
    return static_cast<uint32_t>(base / ((1 + uint64_t{divisor_}) * 2));
}

int MpsseEngine::argument_count(uint8_t op) {
    if (is_shift(op)) {
        if (!(op & kBitMode)) return 2;      // length low, length high
        return (op & kWritesDo) ? 2 : 1;     // bit count, then the data byte when writing
    }
    switch (op) {
    case 0x80:  // set low byte: value, direction
    case 0x82:  // set high byte
    case 0x86:  // clock divisor
    case 0x8F:  // clock n x 8 bits, no data
        return 2;
    case 0x8E:  // clock n bits, no data
        return 1;
    case 0x81:  // read low byte
    case 0x83:  // read high byte
    case 0x84:  // loop-back on
    case 0x85:  // loop-back off
    case 0x87:  // send immediate
    case 0x8A:  // divide-by-5 off
    case 0x8B:  // divide-by-5 on
    case 0x8C:  // three-phase clocking on
    case 0x8D:  // three-phase clocking off
    case 0x96:  // adaptive clocking on
    case 0x97:  // adaptive clocking off
        return 0;
    default:
        return -1;
    }
}

Ps MpsseEngine::feed(uint8_t byte, Ps start) {
    const Ps t = start + cost::master_cycles(cost::kMpsseCommandCycles);
    switch (state_) {
    case State::Opcode:
        op_ = byte;
        args_needed_ = argument_count(byte);
        args_got_ = 0;
        if (args_needed_ < 0) {
            out_.emit(kBadCommand, t);
            out_.emit(byte, t);
            return t;
        }
        if (args_needed_ == 0) return execute(t);
        state_ = State::Args;
        return t;
    case State::Args:
        args_[args_got_++] = byte;
        if (args_got_ < args_needed_) return t;
        state_ = State::Opcode;
        return execute(t);
    case State::Data: {
        const Ps end = clock_data_byte(byte, start);
        if (--data_left_ == 0) state_ = State::Opcode;
        return end;
    }
    }
    return t;
}

Ps MpsseEngine::execute(Ps t) {
    if (is_shift(op_)) {
        if (op_ & kBitMode) {
            const unsigned nbits = (args_[0] & 7) + 1;
            const uint8_t in = clock_bits(args_[1], nbits, t);
            const Ps end = t + clock_time(nbits);
            if (op_ & kReadsDi) out_.emit(in, end);
            return end;
        }
        const uint32_t count = (args_[0] | (uint32_t{args_[1]} << 8)) + 1;
        if (op_ & kWritesDo) {
            state_ = State::Data;
            data_left_ = count;
            return t;
        }
        return clock_bytes_in(count, t);
    }
    switch (op_) {
    case 0x80:
        low_value_ = args_[0];
        low_dir_ = args_[1];
        port_.set_low(low_value_, low_dir_, t, true);
        break;
    case 0x82:
        high_value_ = args_[0];
        high_dir_ = args_[1];
        port_.set_high(high_value_, high_dir_, t);
        break;
    case 0x81:
        out_.emit(port_.read_low(t), t);
        break;
    case 0x83:
        out_.emit(port_.read_high(t), t);
        break;
    case 0x84:
        loopback_ = true;
        break;
    case 0x85:
        loopback_ = false;
        break;
    case 0x86:
        divisor_ = static_cast<uint16_t>(args_[0] | (args_[1] << 8));
        break;
    case 0x87:
        out_.send_immediate(t);
        break;
    case 0x8A:
        divide_by_5_ = false;
        break;
    case 0x8B:
        divide_by_5_ = true;
        break;
    case 0x8C:
        three_phase_ = true;
        break;
    case 0x8D:
        three_phase_ = false;
        break;
    case 0x8E: {
        const unsigned nbits = (args_[0] & 7) + 1;
        clock_bits(0, nbits, t);
        return t + clock_time(nbits);
    }
    case 0x8F: {
        const uint64_t nbits = ((args_[0] | (uint64_t{args_[1]} << 8)) + 1) * 8;
        for (uint64_t i = 0; i < nbits; ++i) clock_bit(false, t + clock_time(i));
        return t + clock_time(nbits);
    }
    case 0x96:
        adaptive_ = true;  // the target is taken to return the clock at once
        break;
    case 0x97:
        adaptive_ = false;
        break;
    default:
        break;
    }
    return t;
}

Ps MpsseEngine::clock_bytes_in(uint32_t count, Ps t) {
    const uint8_t idle_do = (low_value_ & kDoBit) ? 0xFF : 0x00;
    for (uint32_t i = 0; i < count; ++i) t = clock_data_byte(idle_do, t);
    return t;
}

// One byte of a byte-mode shift command: eight clocks, the byte read emitted when they end.
Ps MpsseEngine::clock_data_byte(uint8_t byte, Ps t) {
    const Ps end = t + clock_time(8);
    uint8_t in = 0xFF;
    if (fast_path_allowed() && port_.exchange_byte(byte, t, &in)) {
        if (op_ & kWritesDo) {
            const uint8_t value = static_cast<uint8_t>((low_value_ & ~kDoBit) | ((byte & 1) ? kDoBit : 0));
            if (value != low_value_) {
                low_value_ = value;
                port_.set_low(low_value_, low_dir_, end, false);
            }
        }
    } else {
        in = clock_bits(byte, 8, t);
    }
    if (op_ & kReadsDi) out_.emit(in, end);
    return end;
}

bool MpsseEngine::fast_path_allowed() const {
    if (loopback_ || (low_value_ & kSckBit) || (op_ & kLsbFirst) || (op_ & kBitMode)) return false;
    if ((op_ & kWritesDo) && !(op_ & kOutOnFalling)) return false;
    if ((op_ & kReadsDi) && (op_ & kInOnFalling)) return false;
    return true;
}

// Clocks nbits bits of `out` (MSB or LSB first as the opcode says); returns the bits read, shifted
// in from the LSB side (MSB first) or from the MSB side (LSB first).
uint8_t MpsseEngine::clock_bits(uint8_t out, unsigned nbits, Ps t) {
    const bool lsb_first = (op_ & kLsbFirst) != 0;
    uint8_t in = 0;
    for (unsigned i = 0; i < nbits; ++i) {
        const bool bit = lsb_first ? ((out >> i) & 1) : ((out >> (7 - i)) & 1);
        const bool sampled = clock_bit(bit, t + clock_time(i));
        if (lsb_first)
            in = static_cast<uint8_t>((in >> 1) | (sampled ? 0x80 : 0));
        else
            in = static_cast<uint8_t>((in << 1) | (sampled ? 1 : 0));
    }
    return in;
}

// One clock period starting at t. At an edge every receiver sees the levels from before the edge;
// a data bit driven on the trailing edge is put out at the start of the period, as the MPSSE does,
// so that it is stable at the leading edge.
bool MpsseEngine::clock_bit(bool out, Ps t) {
    const bool writes = is_shift(op_) && (op_ & kWritesDo);
    const bool reads = is_shift(op_) && (op_ & kReadsDi);
    const bool idle = (low_value_ & kSckBit) != 0;
    const bool leading_is_rising = !idle;
    const bool drive_on_rising = !(op_ & kOutOnFalling);
    const bool sample_on_rising = !(op_ & kInOnFalling);
    const Ps half = clock_time(1) / 2;
    bool in = true;
    if (writes && drive_on_rising != leading_is_rising) set_do(out, t);
    if (reads && sample_on_rising == leading_is_rising) in = sample_di(t);
    set_sk(!idle, t);
    if (writes && drive_on_rising == leading_is_rising) set_do(out, t);
    if (reads && sample_on_rising != leading_is_rising) in = sample_di(t + half);
    set_sk(idle, t + half);
    return in;
}

void MpsseEngine::set_sk(bool level, Ps t) {
    low_value_ = static_cast<uint8_t>((low_value_ & ~kSckBit) | (level ? kSckBit : 0));
    port_.set_low(low_value_, low_dir_, t, false);
}

void MpsseEngine::set_do(bool level, Ps t) {
    const uint8_t value = static_cast<uint8_t>((low_value_ & ~kDoBit) | (level ? kDoBit : 0));
    if (value == low_value_) return;
    low_value_ = value;
    port_.set_low(low_value_, low_dir_, t, false);
}

bool MpsseEngine::sample_di(Ps t) {
    if (loopback_) return (low_value_ & kDoBit) != 0;
    return (port_.read_low(t) & kDiBit) != 0;
}

}  // namespace tarnsim
