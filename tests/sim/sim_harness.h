// Drives a simulated board through the D2XX API with raw MPSSE bytes.
#ifndef TARNSIM_TESTS_SIM_HARNESS_H
#define TARNSIM_TESTS_SIM_HARNESS_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#define TARNFLASH_D2XX_IMPLEMENTATION
#include "d2xx/ftd2xx_api.h"
#include "tarnsim.h"

#include <gtest/gtest.h>

namespace tarnsim_test {

using Bytes = std::vector<uint8_t>;

// Builds an MPSSE command stream. Low byte: SK bit 0, DO bit 1, DI bit 2, CS bit 3, PROG_B bit 7.
class Mpsse {
public:
    Mpsse() = default;
    Mpsse(uint8_t value, uint8_t direction) : value_(value), direction_(direction) {}
    Mpsse& raw(std::initializer_list<uint8_t> bytes);
    Mpsse& raw(const Bytes& bytes);
    Mpsse& gpio(uint8_t value, uint8_t direction);
    Mpsse& cs(bool selected);
    // 0x11: bytes out on the falling edge, MSB first.
    Mpsse& out(const Bytes& data);
    // 0x20: n bytes in on the rising edge, MSB first (n <= 65536).
    Mpsse& in(uint32_t n);
    Mpsse& flush();
    // One whole SPI command: select, send, read n bytes, deselect, send immediate.
    Mpsse& command(const Bytes& send, uint32_t read = 0);
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    uint8_t value_ = 0x0A;  // SK low, DO high, CS high
    uint8_t direction_ = 0x8B;
};

// A fresh simulator with one default board, channel A opened and in MPSSE mode at 6 MHz.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts again with one board of this chip profile (nullptr: the default), opened as SetUp does.
    void use_chip(const char* chip);

    // A stream that starts from the board's current low byte.
    Mpsse stream() const { return Mpsse(gpio_value_, 0x8B); }
    // Sets the low byte (direction 0x8B) and remembers it for later streams.
    void set_gpio(uint8_t value);
    // Lets simulated time pass with nothing on the wire (a read that times out).
    void idle_ms(unsigned ms);
    void write_all(const Bytes& bytes);
    Bytes read_n(size_t n);
    // Writes the stream and reads n answer bytes.
    Bytes transact(const Mpsse& stream, size_t n);
    Bytes spi(const Bytes& send, uint32_t read = 0);

    uint8_t status();
    void write_enable();
    // Polls the status until the chip is idle; false if it stays busy for `polls` polls.
    bool wait_ready(int polls = 100000);
    void page_program(uint32_t address, const Bytes& data);
    void erase_64k(uint32_t address);
    Bytes read_flash(uint32_t address, uint32_t n);
    Bytes flash_array(uint32_t address, size_t n);

    int board_ = -1;
    FT_HANDLE handle_ = nullptr;
    uint8_t gpio_value_ = 0x0A;
};

Bytes address_bytes(uint8_t opcode, uint32_t address);
// The flash array of a board, read directly.
Bytes flash_array_of(int board, size_t n);

}  // namespace tarnsim_test

#endif
