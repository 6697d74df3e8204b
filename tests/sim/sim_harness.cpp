/*
 * Turns flash and GPIO operations into MPSSE byte streams and runs them on a simulated board
 * through D2XX calls. A stream is built by chained calls that append to one buffer, then written
 * whole, and the answer is read back by count. The fixture's remembered low byte seeds each new
 * stream, so chip select changes leave the other pins alone. Flash helpers stack on that path:
 * write enable, command, then status polling.
 */
#include "sim_harness.h"

namespace tarnsim_test {

Mpsse& Mpsse::raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
}

Mpsse& Mpsse::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Mpsse& Mpsse::gpio(uint8_t value, uint8_t direction) {
    value_ = value;
    direction_ = direction;
    return raw({0x80, value, direction});
}

Mpsse& Mpsse::cs(bool selected) {
    // Chip select is active low, so selecting clears bit 3 and keeps the rest: 0x0A becomes 0x02,
    // and deselecting gives 0x0A again.
    return gpio(static_cast<uint8_t>(selected ? value_ & ~0x08 : value_ | 0x08), direction_);
}

Mpsse& Mpsse::out(const Bytes& data) {
    // The engine takes the length minus one, low byte first, so data must hold 1 to 65536 bytes;
    // 256 bytes are sent as FF 00.
    const uint32_t n = static_cast<uint32_t>(data.size()) - 1;
    raw({0x11, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    return raw(data);
}

Mpsse& Mpsse::in(uint32_t n) {
    return raw({0x20, static_cast<uint8_t>(n - 1), static_cast<uint8_t>((n - 1) >> 8)});
}

Mpsse& Mpsse::flush() { return raw({0x87}); }

Mpsse& Mpsse::command(const Bytes& send, uint32_t read) {
    cs(true).out(send);
    // A count of zero can't be encoded: n - 1 would wrap to FF FF, which asks for 65536 bytes.
    if (read > 0) in(read);
    return cs(false).flush();
}

Bytes address_bytes(uint8_t opcode, uint32_t address) {
    // Big-endian 24-bit address: 0x03 and 0x012345 give 03 01 23 45. Bits above 23 are dropped.
    return {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address)};
}

void BoardTest::SetUp() { use_chip(nullptr); }

void BoardTest::use_chip(const char* chip) {
    // The old handle belongs to the simulator state that the reset discards, so it is closed
    // first.
    if (handle_ != nullptr) FT_Close(handle_);
    handle_ = nullptr;
    gpio_value_ = 0x0A;
    tsim_reset();
    tsim_board_config config{};
    config.bridge = TSIM_FT2232H;
    config.serial = "TB01";
    config.chip = chip;
    config.cs_pin = -1;
    board_ = tsim_add_board(&config);
    ASSERT_EQ(board_, 0);
    FT_DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(FT_Open(0, &handle_), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(handle_, 1000, 1000), FT_OK);
    ASSERT_EQ(FT_SetLatencyTimer(handle_, 1), FT_OK);
    ASSERT_EQ(FT_SetUSBParameters(handle_, 65536, 65535), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle_, 0x00, FT_BITMODE_RESET), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle_, 0x0B, FT_BITMODE_MPSSE), FT_OK);
    write_all(Mpsse().raw({0x86, 0x00, 0x00}).gpio(0x0A, 0x8B).bytes());
}

void BoardTest::TearDown() {
    if (handle_ != nullptr) FT_Close(handle_);
    tsim_reset();
}

void BoardTest::write_all(const Bytes& bytes) {
    FT_DWORD written = 0;
    ASSERT_EQ(FT_Write(handle_, const_cast<uint8_t*>(bytes.data()), static_cast<FT_DWORD>(bytes.size()), &written),
              FT_OK);
    ASSERT_EQ(written, bytes.size());
}

Bytes BoardTest::read_n(size_t n) {
    Bytes out(n);
    FT_DWORD got = 0;
    EXPECT_EQ(FT_Read(handle_, out.data(), static_cast<FT_DWORD>(n), &got), FT_OK);
    // A timed-out read returns fewer bytes, so callers can tell from the size.
    out.resize(got);
    return out;
}

Bytes BoardTest::transact(const Mpsse& stream, size_t n) {
    write_all(stream.bytes());
    return read_n(n);
}

Bytes BoardTest::spi(const Bytes& send, uint32_t read) { return transact(stream().command(send, read), read); }

void BoardTest::set_gpio(uint8_t value) {
    gpio_value_ = value;
    write_all(stream().gpio(value, 0x8B).bytes());
}

void BoardTest::idle_ms(unsigned ms) {
    ASSERT_EQ(FT_SetTimeouts(handle_, ms, 1000), FT_OK);
    uint8_t byte = 0;
    FT_DWORD got = 0;
    ASSERT_EQ(FT_Read(handle_, &byte, 1, &got), FT_OK);
    // An unread answer byte would end the wait early, so the receive queue must be empty on entry.
    ASSERT_EQ(got, 0u);
    ASSERT_EQ(FT_SetTimeouts(handle_, 1000, 1000), FT_OK);
}

uint8_t BoardTest::status() {
    const Bytes s = spi({0x05}, 1);
    return s.empty() ? 0xEE : s[0];
}

void BoardTest::write_enable() { spi({0x06}); }

bool BoardTest::wait_ready(int polls) {
    for (int i = 0; i < polls; ++i)
        if ((status() & 1) == 0) return true;
    return false;
}

void BoardTest::page_program(uint32_t address, const Bytes& data) {
    // The chip drops its write enable latch after each program or erase, so every one needs its
    // own.
    write_enable();
    Bytes command = address_bytes(0x02, address);
    command.insert(command.end(), data.begin(), data.end());
    spi(command);
    ASSERT_TRUE(wait_ready());
}

void BoardTest::erase_64k(uint32_t address) {
    write_enable();
    spi(address_bytes(0xD8, address));
    ASSERT_TRUE(wait_ready());
}

Bytes BoardTest::read_flash(uint32_t address, uint32_t n) { return spi(address_bytes(0x03, address), n); }

Bytes BoardTest::flash_array(uint32_t address, size_t n) {
    Bytes out(n);
    EXPECT_EQ(tsim_flash_read(board_, address, out.data(), n), 0);
    return out;
}

Bytes flash_array_of(int board, size_t n) {
    Bytes out(n);
    EXPECT_EQ(tsim_flash_read(board, 0, out.data(), n), 0);
    return out;
}

}  // namespace tarnsim_test
