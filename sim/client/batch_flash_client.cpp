// The client calls the simulator's D2XX library directly.
#define TARNFLASH_D2XX_IMPLEMENTATION
#include "d2xx/ftd2xx_api.h"

#include "d2xx/board_wiring.h"
#include "d2xx/command_bytes.h"
#include "d2xx/spi_framing.h"

#include "batch_flash_client.h"

#include <algorithm>
#include <array>

namespace tarnsim {
namespace {

constexpr uint8_t kIdle = tarnboard::idleLevels(true);
constexpr uint8_t kDirection = tarnboard::lowDirection;
constexpr uint8_t kSelected = tarnboard::selected(kIdle);
constexpr uint32_t kMaxClock = mpsse::maxClockedBytes;
constexpr uint32_t kBlock = 65536;
constexpr uint32_t kPage = 256;
constexpr int kMaxPolls = 1000000;

void put(std::vector<uint8_t>& v, std::initializer_list<uint8_t> bytes) { v.insert(v.end(), bytes); }

template <size_t N>
void put(std::vector<uint8_t>& v, const std::array<uint8_t, N>& bytes) {
    v.insert(v.end(), bytes.begin(), bytes.end());
}

void select(std::vector<uint8_t>& v, bool on) { put(v, {mpsse::setLowGpio, on ? kSelected : kIdle, kDirection}); }

// Emits a single clocking command, so n must be from 1 to 65536; zero would wrap the length field.
// The callers here pass 1, 4 or at most one page.
void clock_out(std::vector<uint8_t>& v, const uint8_t* data, uint32_t n) {
    put(v, mpsse::clockingHeader(mpsse::clockBytesOutOnFallingEdge, n));
    v.insert(v.end(), data, data + n);
}

// Splits n across commands, since one moves at most 65536 bytes: the default erase tail of 112502
// at 6 MHz becomes 65536 and 46966. Zero adds nothing.
void clock_in(std::vector<uint8_t>& v, uint32_t n) {
    for (uint32_t left = n; left > 0;) {
        const uint32_t chunk = std::min(left, kMaxClock);
        put(v, mpsse::clockingHeader(mpsse::clockBytesInOnRisingEdge, chunk));
        left -= chunk;
    }
}

// An opcode and the three bytes of its address.
std::array<uint8_t, 4> addressed(uint8_t opcode, uint32_t address) {
    const std::array<uint8_t, 3> bytes = spinor::addressBytes(address);
    return {opcode, bytes[0], bytes[1], bytes[2]};
}

// Each call is a frame of its own: flash chips act on a write enable or an erase when chip select
// rises.
void command(std::vector<uint8_t>& v, const uint8_t* bytes, uint32_t n) {
    select(v, true);
    clock_out(v, bytes, n);
    select(v, false);
}

void command(std::vector<uint8_t>& v, std::initializer_list<uint8_t> bytes) {
    command(v, bytes.begin(), static_cast<uint32_t>(bytes.size()));
}

// Status read of n bytes with chip select held low: the chip repeats its status.
void status_tail(std::vector<uint8_t>& v, uint32_t n) {
    select(v, true);
    const uint8_t opcode = spinor::readStatus;
    clock_out(v, &opcode, 1);
    clock_in(v, n);
    select(v, false);
}

}  // namespace

BatchFlashClient::BatchFlashClient(FT_HANDLE handle, const Settings& settings, Progress progress)
    : handle_(handle), settings_(settings), progress_(std::move(progress)) {}

bool BatchFlashClient::fail(const std::string& what) {
    error_ = what;
    return false;
}

bool BatchFlashClient::open() {
    if (FT_ResetDevice(handle_) != FT_OK || FT_Purge(handle_, FT_PURGE_RX | FT_PURGE_TX) != FT_OK ||
        FT_SetUSBParameters(handle_, 65536, 65536) != FT_OK || FT_SetLatencyTimer(handle_, 1) != FT_OK ||
        FT_SetTimeouts(handle_, 5000, 5000) != FT_OK || FT_SetBitMode(handle_, 0, FT_BITMODE_RESET) != FT_OK ||
        FT_SetBitMode(handle_, kDirection, FT_BITMODE_MPSSE) != FT_OK)
        return fail("channel set-up failed");
    std::vector<uint8_t> setup;
    if (settings_.full_speed) put(setup, {mpsse::divideBy5Off});
    // With divisor 0 the clock is 12 MHz / 2 = 6 MHz, or 60 MHz / 2 = 30 MHz once the divide-by-5
    // is off. sck_hz() must match this, because tail_bytes() relies on it.
    put(setup, {mpsse::setClockDivisor, 0x00, 0x00, mpsse::setLowGpio, kIdle, kDirection});
    return send(setup);
}

bool BatchFlashClient::release() { return send({mpsse::setLowGpio, tarnboard::idleLevels(false), kDirection}); }

bool BatchFlashClient::send(const std::vector<uint8_t>& bytes) {
    FT_DWORD written = 0;
    if (FT_Write(handle_, const_cast<uint8_t*>(bytes.data()), static_cast<FT_DWORD>(bytes.size()), &written) !=
            FT_OK ||
        written != bytes.size())
        return fail("write failed");
    return true;
}

// Reads exactly n bytes in pieces of up to 65536; a piece that comes back short, as after a
// timeout, fails the whole call.
bool BatchFlashClient::receive(uint8_t* out, size_t n) {
    while (n > 0) {
        const FT_DWORD chunk = static_cast<FT_DWORD>(std::min<size_t>(n, kMaxClock));
        FT_DWORD got = 0;
        if (FT_Read(handle_, out, chunk, &got) != FT_OK || got != chunk) return fail("read failed");
        out += chunk;
        n -= chunk;
    }
    return true;
}

// The bytes that fill busy_us at the SPI clock, plus two, so at least one whole status byte
// follows even when the division rounds down. At 6 MHz, 400 us is 2400 bits, so 300 + 2 = 302
// bytes. The product needs 64 bits: 150000 us at 30 MHz overflows 32.
uint32_t BatchFlashClient::tail_bytes(uint32_t busy_us) const {
    const uint64_t bits = uint64_t{busy_us} * sck_hz() / 1000000;
    return static_cast<uint32_t>(bits / 8 + 2);
}

// n must fit in the page from address on, because a page program wraps inside its page; program()
// passes page-aligned addresses and at most 256 bytes.
BatchFlashClient::Op BatchFlashClient::page_op(uint32_t address, const uint8_t* data, uint32_t n) const {
    Op op{{}, tail_bytes(settings_.page_program_us), n};
    // Flash chips drop the write enable after each program or erase, so every op carries its own,
    // and run_alone() can resend the frames as they are.
    command(op.frames, {spinor::writeEnable});
    select(op.frames, true);
    const std::array<uint8_t, 4> header = addressed(spinor::pageProgram, address);
    // Header and data are two clocking commands under one chip select, so the flash sees one
    // unbroken command.
    clock_out(op.frames, header.data(), header.size());
    clock_out(op.frames, data, n);
    select(op.frames, false);
    status_tail(op.frames, op.tail);
    return op;
}

BatchFlashClient::Op BatchFlashClient::erase_op(uint32_t address) const {
    Op op{{}, tail_bytes(settings_.block_erase_us), kBlock};
    command(op.frames, {spinor::writeEnable});
    const std::array<uint8_t, 4> erase = addressed(spinor::blockErase64K, address);
    command(op.frames, erase.data(), erase.size());
    status_tail(op.frames, op.tail);
    return op;
}

// Sends the ops in writes of `per_write`, one write ahead of the reading. An op whose
// predecessor's status still showed busy at its end met a busy chip and is done again alone.
bool BatchFlashClient::run(const std::vector<Op>& ops, size_t per_write, const char* phase, uint32_t total) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < ops.size(); i += per_write) starts.push_back(i);
    std::vector<bool> busy_after(ops.size(), false);
    uint32_t done = 0;
    // Makes one USB write of batch b; the closing sendImmediate flushes its last status bytes
    // without waiting for the latency timer.
    auto send_batch = [&](size_t b) {
        std::vector<uint8_t> bytes;
        for (size_t i = starts[b]; i < std::min(ops.size(), starts[b] + per_write); ++i)
            bytes.insert(bytes.end(), ops[i].frames.begin(), ops[i].frames.end());
        put(bytes, {mpsse::sendImmediate});
        return send(bytes);
    };
    // Batch 0 goes out first and batch b + 1 before b is read, so the bridge has work queued while
    // the host reads.
    if (!starts.empty() && !send_batch(0)) return false;
    for (size_t b = 0; b < starts.size(); ++b) {
        if (b + 1 < starts.size() && !send_batch(b + 1)) return false;
        for (size_t i = starts[b]; i < std::min(ops.size(), starts[b] + per_write); ++i) {
            // Replies arrive in op order with op.tail bytes each, so each read lines up with its
            // op. Only the last byte counts, being the latest status.
            std::vector<uint8_t> tail(ops[i].tail);
            if (!receive(tail.data(), tail.size())) return false;
            busy_after[i] = (tail.back() & spinor::statusBusy) != 0;
            done += ops[i].bytes;
        }
        if (progress_) progress_(phase, std::min(done, total), total);
    }
    if (!busy_after.empty() && busy_after.back() && !wait_ready()) return false;
    // Op 0 has no predecessor in this run. If op 3 ended busy, op 4 was sent to a busy chip, which
    // ignores it, so op 4 is repeated.
    for (size_t i = 1; i < ops.size(); ++i) {
        if (!busy_after[i - 1]) continue;
        ++retries_;
        if (!run_alone(ops[i])) return false;
    }
    return true;
}

// Waits before the op and, if needed, after it, so the chip is ready for the next one when this
// returns true.
bool BatchFlashClient::run_alone(const Op& op) {
    if (!wait_ready()) return false;
    std::vector<uint8_t> bytes = op.frames;
    put(bytes, {mpsse::sendImmediate});
    std::vector<uint8_t> tail(op.tail);
    if (!send(bytes) || !receive(tail.data(), tail.size())) return false;
    return (tail.back() & spinor::statusBusy) == 0 || wait_ready();
}

bool BatchFlashClient::wait_ready() {
    std::vector<uint8_t> poll;
    status_tail(poll, 1);
    put(poll, {mpsse::sendImmediate});
    for (int i = 0; i < kMaxPolls; ++i) {
        uint8_t status = 0xFF;
        if (!send(poll) || !receive(&status, 1)) return false;
        if ((status & spinor::statusBusy) == 0) return true;
    }
    return fail("flash stays busy");
}

bool BatchFlashClient::erase(uint32_t length) {
    std::vector<Op> ops;
    // The max() makes a length of 0 erase block 0 all the same; 65537 gives two blocks, at 0 and
    // 65536, and a progress total of 131072.
    for (uint32_t a = 0; a < std::max(length, 1u); a += kBlock) ops.push_back(erase_op(a));
    return run(ops, 4, "erase", static_cast<uint32_t>(ops.size()) * kBlock);
}

bool BatchFlashClient::program(const uint8_t* data, uint32_t length) {
    std::vector<Op> ops;
    for (uint32_t a = 0; a < length; a += kPage) ops.push_back(page_op(a, data + a, std::min(kPage, length - a)));
    return run(ops, settings_.pages_per_write, "program", length);
}

// One read command for the whole range, its chunks requested one ahead of the reading.
bool BatchFlashClient::read(uint8_t* out, uint32_t length) {
    std::vector<uint8_t> start;
    // Chip select stays low across several writes until the end, as raising it would end the read
    // and lose the flash's place.
    select(start, true);
    const std::array<uint8_t, 4> header = addressed(spinor::readData, 0);
    clock_out(start, header.data(), header.size());
    if (!send(start)) return false;
    auto request = [&](uint32_t offset) {
        std::vector<uint8_t> cmd;
        clock_in(cmd, std::min(kMaxClock, length - offset));
        put(cmd, {mpsse::sendImmediate});
        return send(cmd);
    };
    if (length > 0 && !request(0)) return false;
    for (uint32_t offset = 0; offset < length; offset += kMaxClock) {
        // For 150000 bytes the chunks are 65536, 65536 and 18928; each later one is requested
        // before the one ahead of it is read.
        if (offset + kMaxClock < length && !request(offset + kMaxClock)) return false;
        const uint32_t n = std::min(kMaxClock, length - offset);
        if (!receive(out + offset, n)) return false;
        if (progress_) progress_("read", offset + n, length);
    }
    std::vector<uint8_t> end;
    select(end, false);
    return send(end);
}

}  // namespace tarnsim
