// A flash client that batches MPSSE traffic as far as a client can: many commands per USB write,
// no status round trip per page. After each program or erase it clocks a status read long enough
// to cover the chip's typical busy time, and checks afterwards that the chip was ready before the
// next command; a command that met a busy chip is done again. It shows the floor of the
// simulator's cost model, and it is the demo's engine.
#ifndef TARNSIM_CLIENT_BATCH_FLASH_CLIENT_H
#define TARNSIM_CLIENT_BATCH_FLASH_CLIENT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "d2xx/ftd2xx_api.h"

namespace tarnsim {

class BatchFlashClient {
public:
    struct Settings {
        uint32_t page_program_us = 400;     // the chip's typical page program time
        uint32_t block_erase_us = 150000;  // and 64 KiB block erase time
        bool full_speed = false;           // 30 MHz SPI clock instead of 6 MHz
        uint32_t pages_per_write = 64;
    };
    // Called after each batch: phase ("erase", "program", "read"), bytes done, bytes in all.
    using Progress = std::function<void(const char* phase, uint32_t done, uint32_t total)>;

    BatchFlashClient(FT_HANDLE handle, const Settings& settings, Progress progress = {});

    // Resets the channel, enters MPSSE, sets the clock and asserts PROG_B with the flash deselected.
    bool open();
    // Releases PROG_B.
    bool release();
    bool erase(uint32_t length);  // the 64 KiB blocks that hold [0, length)
    bool program(const uint8_t* data, uint32_t length);
    bool read(uint8_t* out, uint32_t length);

    uint32_t sck_hz() const { return settings_.full_speed ? 30000000 : 6000000; }
    // Commands that met a busy chip and were done again.
    uint32_t retries() const { return retries_; }
    const std::string& error() const { return error_; }

private:
    // One command frame (or several) followed by a status read of `tail` bytes.
    struct Op {
        std::vector<uint8_t> frames;
        uint32_t tail;
        uint32_t bytes;  // image bytes it accounts for, for progress
    };
    bool run(const std::vector<Op>& ops, size_t per_write, const char* phase, uint32_t total);
    bool run_alone(const Op& op);
    bool send(const std::vector<uint8_t>& bytes);
    bool receive(uint8_t* out, size_t n);
    bool wait_ready();
    bool fail(const std::string& what);
    uint32_t tail_bytes(uint32_t busy_us) const;
    Op page_op(uint32_t address, const uint8_t* data, uint32_t n) const;
    Op erase_op(uint32_t address) const;

    FT_HANDLE handle_;
    Settings settings_;
    Progress progress_;
    uint32_t retries_ = 0;
    std::string error_;
};

}  // namespace tarnsim

#endif
