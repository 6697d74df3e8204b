// The MPSSE command processor of one FTDI channel (FTDI AN_108), fed one byte at a time so that a
// command may arrive split across any number of USB writes.
//
// It drives the channel's low and high GPIO bytes through a Port (the board's wiring) and hands the
// bytes it clocks in or reads to an Output (the channel's USB IN side). Each byte is processed at
// a simulated time and costs the time the hardware would spend on it.
#ifndef TARNSIM_CORE_MPSSE_H
#define TARNSIM_CORE_MPSSE_H

#include <cstdint>

#include "sim_time.h"

namespace tarnsim {

class MpssePort {
public:
    virtual ~MpssePort() = default;
    // `command` is true for GPIO commands and mode changes, false for edges while clocking.
    virtual void set_low(uint8_t value, uint8_t direction, Ps t, bool command) = 0;
    virtual uint8_t read_low(Ps t) = 0;
    virtual void set_high(uint8_t value, uint8_t direction, Ps t) = 0;
    virtual uint8_t read_high(Ps t) = 0;
    // Eight SPI mode 0 clocks with the current pin state, sending mosi (MSB first) and returning
    // what DI saw; false when the wiring must be clocked bit by bit instead.
    virtual bool exchange_byte(uint8_t mosi, Ps t, uint8_t* miso) = 0;
};

class MpsseOutput {
public:
    virtual ~MpsseOutput() = default;
    virtual void emit(uint8_t byte, Ps t) = 0;
    virtual void send_immediate(Ps t) = 0;
};

class MpsseEngine {
public:
    MpsseEngine(MpssePort& port, MpsseOutput& out);

    // The bit mode selected MPSSE: fresh engine, low byte directions from the mode's mask.
    void enter(uint8_t direction_mask, Ps t);
    // Drops a command that has not been received whole.
    void clear_command();
    bool mid_command() const { return state_ != State::Opcode; }
    // Processes one byte starting at `start`; returns when the engine is ready for the next one.
    Ps feed(uint8_t byte, Ps start);

    // Duration of n clock periods at the current clock settings.
    Ps clock_time(uint64_t bits) const;
    uint32_t sck_hz() const;

private:
    enum class State { Opcode, Args, Data };
    static int argument_count(uint8_t op);
    Ps execute(Ps t);
    Ps clock_bytes_in(uint32_t count, Ps t);
    Ps clock_data_byte(uint8_t byte, Ps t);
    uint8_t clock_bits(uint8_t out, unsigned nbits, Ps t);
    bool clock_bit(bool out, Ps t);
    bool fast_path_allowed() const;
    void set_sk(bool level, Ps t);
    void set_do(bool level, Ps t);
    bool sample_di(Ps t);

    MpssePort& port_;
    MpsseOutput& out_;

    State state_ = State::Opcode;
    uint8_t op_ = 0;
    uint8_t args_[2] = {0, 0};
    int args_needed_ = 0;
    int args_got_ = 0;
    uint32_t data_left_ = 0;

    uint8_t low_value_ = 0;
    uint8_t low_dir_ = 0;
    uint8_t high_value_ = 0;
    uint8_t high_dir_ = 0;
    uint16_t divisor_ = 0;
    bool divide_by_5_ = true;
    bool three_phase_ = false;
    bool adaptive_ = false;
    bool loopback_ = false;
};

}  // namespace tarnsim

#endif
