// One simulated board: an FTDI bridge with its interfaces, and for the dual-channel bridge the
// SPI flash on interface A (clock ADBUS0, data out ADBUS1, data in ADBUS2, chip select on a
// configurable pin, ADBUS3 by default) and the FPGA's PROG_B line on ADBUS7.
#ifndef TARNSIM_CORE_BOARD_H
#define TARNSIM_CORE_BOARD_H

#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "mpsse.h"
#include "spi_flash.h"
#include "tarnsim.h"

namespace tarnsim {

// A board's settings after defaults were applied.
struct BoardSetup {
    tsim_bridge bridge = TSIM_FT2232H;
    std::string product;
    std::string serial;
    const tsim_chip* chip = nullptr;
    int cs_pin = 3;
    std::string flash_file;
};

// The wiring of one channel's GPIO bytes. Undriven pins read high (pulled up).
class BoardPort : public MpssePort {
public:
    BoardPort(SpiFlash* flash, int cs_pin, bool record_history);

    void set_low(uint8_t value, uint8_t direction, Ps t, bool command) override;
    uint8_t read_low(Ps t) override;
    void set_high(uint8_t value, uint8_t direction, Ps t) override;
    uint8_t read_high(Ps t) override;
    bool exchange_byte(uint8_t mosi, Ps t, uint8_t* miso) override;

    void set_data_in_stuck_high(bool on) { di_stuck_high_ = on; }
    void record_history(bool on) { record_history_ = on; }
    const std::vector<tsim_gpio_event>& history() const { return history_; }

private:
    uint8_t pins() const;
    bool di_level() const;

    SpiFlash* flash_;
    int cs_pin_;
    bool record_history_;
    bool di_stuck_high_ = false;
    uint8_t low_value_ = 0;
    uint8_t low_dir_ = 0;
    uint8_t high_value_ = 0;
    uint8_t high_dir_ = 0;
    bool have_history_ = false;
    uint8_t last_pins_ = 0;
    std::vector<tsim_gpio_event> history_;
};

class Board {
public:
    // Its channels book their packets on `bus` (null: each keeps its own time line).
    Board(int id, const BoardSetup& setup, UsbCounters& counters, BusLedger* bus);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    int id() const { return id_; }
    const BoardSetup& setup() const { return setup_; }
    bool plugged() const { return plugged_; }
    void unplug();

    size_t channel_count() const { return channels_.size(); }
    Channel& channel(size_t index) { return *channels_[index]; }
    BoardPort& port(size_t index) { return *ports_[index]; }
    SpiFlash* flash() { return flash_.get(); }
    // The flash command log and the pin history of channel A, kept or not from now on.
    void keep_history(bool on);
    // False when the board's memory could not be had.
    bool ok() const { return !flash_ || flash_->memory().ok(); }

    // As the D2XX list shows each interface.
    std::string interface_serial(size_t index) const;
    std::string interface_description(size_t index) const;
    uint32_t usb_id() const;
    uint32_t d2xx_type() const;
    bool high_speed() const { return setup_.bridge != TSIM_FT232R; }

    // Flash contents in the board's file.
    void load_flash_file();
    void save_flash_file();

    // How the USB front refuses the host, as a system does for want of permission or while
    // another program or a kernel driver holds the board (sim/usb/README.md).
    struct UsbRefusals {
        bool open = false;            // opening the device node: LIBUSB_ERROR_ACCESS
        bool interface_busy = false;  // interface A claimed by another program: LIBUSB_ERROR_BUSY
        bool detach = false;          // the kernel driver cannot be detached: LIBUSB_ERROR_ACCESS
    } usb_refusals;

    // D2XX calls left before the board is unplugged; negative when not armed.
    long unplug_countdown = -1;
    Ps touched = 0;  // the latest host time at which a call used the board

private:
    int id_;
    BoardSetup setup_;
    bool plugged_ = true;
    std::unique_ptr<SpiFlash> flash_;
    std::vector<std::unique_ptr<BoardPort>> ports_;
    std::vector<std::unique_ptr<Channel>> channels_;
};

}  // namespace tarnsim

#endif
