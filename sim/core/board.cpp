/*
 * Models a board: the constructor builds the flash, then for each interface a port and the channel
 * that drives it. Low GPIO writes reach set_low(), which works out the pin levels and hands them
 * to the flash, while whole clocked bytes take the shorter way through exchange_byte(). Both rest
 * on pins(), where an undriven pin reads high, except that data in follows the flash. The flash
 * contents come from a file at construction and go back to it on unplug() if they changed.
 */
#include "board.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace tarnsim {
namespace {

constexpr uint8_t kSck = 0x01;
constexpr uint8_t kDo = 0x02;
constexpr uint8_t kDi = 0x04;
constexpr int kProgBPin = 7;

size_t interfaces_of(tsim_bridge bridge) {
    switch (bridge) {
    case TSIM_FT4232H:
        return 4;
    case TSIM_FT232R:
        return 1;
    default:
        return 2;
    }
}

}  // namespace

BoardPort::BoardPort(SpiFlash* flash, int cs_pin, bool record_history)
    : flash_(flash), cs_pin_(cs_pin), record_history_(record_history) {}

// A pin the bridge drives itself reads back its own level, ahead of the stuck-high setting and the
// flash.
bool BoardPort::di_level() const {
    if (low_dir_ & kDi) return (low_value_ & kDi) != 0;
    if (di_stuck_high_ || flash_ == nullptr) return true;
    return flash_->miso();
}

// With value 0x08 and direction 0x0B the driven bits give 0x08 and the undriven ones 0xF4, so
// 0xFC; a flash that outputs low turns that into 0xF8.
uint8_t BoardPort::pins() const {
    uint8_t levels = static_cast<uint8_t>((low_value_ & low_dir_) | ~low_dir_);
    if (!di_level()) levels = static_cast<uint8_t>(levels & ~kDi);
    return levels;
}

void BoardPort::set_low(uint8_t value, uint8_t direction, Ps t, bool command) {
    low_value_ = value;
    low_dir_ = direction;
    if (flash_ != nullptr) {
        const uint8_t levels = pins();
        flash_->set_prog_b((levels >> kProgBPin) & 1);
        flash_->set_pins((levels >> cs_pin_) & 1, levels & kSck, levels & kDo, t);
    }
    if (command && record_history_) {
        // Worked out afresh, because the flash may have changed its output on the new pins. After
        // the first entry, only a change of levels is recorded.
        const uint8_t levels = pins();
        if (!have_history_ || levels != last_pins_) {
            history_.push_back({t / kPsPerNs, value, direction, levels});
            last_pins_ = levels;
            have_history_ = true;
        }
    }
}

uint8_t BoardPort::read_low(Ps) { return pins(); }

void BoardPort::set_high(uint8_t value, uint8_t direction, Ps) {
    high_value_ = value;
    high_dir_ = direction;
}

uint8_t BoardPort::read_high(Ps) {
    return static_cast<uint8_t>((high_value_ & high_dir_) | ~high_dir_);
}

bool BoardPort::exchange_byte(uint8_t mosi, Ps t, uint8_t* miso) {
    const uint8_t levels = pins();
    const bool selected = !((levels >> cs_pin_) & 1);
    uint8_t from_flash = 0xFF;
    // The flash takes the byte only when selected and with the clock pin driven. It does so even
    // if data in is stuck high, so its state moves on. When it returns false, *miso is left
    // unwritten.
    if (flash_ != nullptr && selected && (low_dir_ & kSck)) {
        const uint8_t line = (low_dir_ & kDo) ? mosi : 0xFF;
        if (!flash_->exchange_byte(line, t, &from_flash)) return false;
    }
    if (low_dir_ & kDi)
        *miso = (low_value_ & kDi) ? 0xFF : 0x00;
    else
        *miso = di_stuck_high_ ? 0xFF : from_flash;
    return true;
}

Board::Board(int id, const BoardSetup& setup, UsbCounters& counters, BusLedger* bus) : id_(id), setup_(setup) {
    if (setup_.bridge == TSIM_FT2232H && setup_.chip != nullptr)
        flash_ = std::make_unique<SpiFlash>(*setup_.chip);
    const size_t count = interfaces_of(setup_.bridge);
    for (size_t i = 0; i < count; ++i) {
        // Only interface A is wired to the flash and starts out recording history. On an FT4232H,
        // A and B get an MPSSE, C and D none.
        SpiFlash* wired = i == 0 ? flash_.get() : nullptr;
        ports_.push_back(std::make_unique<BoardPort>(wired, setup_.cs_pin, i == 0));
        const bool has_mpsse = setup_.bridge != TSIM_FT232R && i < 2;
        channels_.push_back(std::make_unique<Channel>(*ports_.back(), has_mpsse, counters, bus));
    }
    load_flash_file();
}

void Board::keep_history(bool on) {
    if (flash_) flash_->log_ops(on);
    if (!ports_.empty()) ports_.front()->record_history(on);
}

void Board::unplug() {
    plugged_ = false;
    save_flash_file();
}

std::string Board::interface_serial(size_t index) const {
    if (setup_.bridge == TSIM_FT232R) return setup_.serial;
    return setup_.serial + static_cast<char>('A' + index);
}

std::string Board::interface_description(size_t index) const {
    if (setup_.bridge == TSIM_FT232R) return setup_.product;
    return setup_.product + " " + static_cast<char>('A' + index);
}

uint32_t Board::usb_id() const {
    switch (setup_.bridge) {
    case TSIM_FT4232H:
        return 0x04036011;
    case TSIM_FT232R:
        return 0x04036001;
    default:
        return 0x04036010;
    }
}

uint32_t Board::d2xx_type() const {
    switch (setup_.bridge) {
    case TSIM_FT4232H:
        return 7;  // FT_DEVICE_4232H
    case TSIM_FT232R:
        return 5;  // FT_DEVICE_232R
    default:
        return 6;  // FT_DEVICE_2232H
    }
}

// A missing file is an erased chip; a short one is padded with erased bytes.
void Board::load_flash_file() {
    if (!flash_ || setup_.flash_file.empty()) return;
    std::ifstream in(setup_.flash_file, std::ios::binary);
    if (!in) return;
    FlashArray& memory = flash_->memory();
    uint8_t chunk[65536];
    uint32_t address = 0;
    while (address < memory.size() && in) {
        // A short read sets the stream's fail state, so the loop ends once those bytes are stored:
        // a 100000-byte file loads as 65536 and 34464.
        in.read(reinterpret_cast<char*>(chunk), std::min<std::streamsize>(sizeof chunk, memory.size() - address));
        memory.write(address, chunk, static_cast<size_t>(in.gcount()));
        address += static_cast<uint32_t>(in.gcount());
    }
    if (address == memory.size() && in.peek() != EOF)
        std::fprintf(stderr, "tarnsim: %s is larger than the %u-byte flash; the rest is ignored\n",
                     setup_.flash_file.c_str(), static_cast<unsigned>(memory.size()));
    // Loading is not a change to save; left dirty, the flash would be written back on unplug().
    flash_->mark_clean();
}

void Board::save_flash_file() {
    if (!flash_ || setup_.flash_file.empty() || !flash_->dirty()) return;
    std::ofstream out(setup_.flash_file, std::ios::binary | std::ios::trunc);
    const FlashArray& memory = flash_->memory();
    uint8_t chunk[65536];
    for (uint32_t address = 0; address < memory.size() && out; address += sizeof chunk) {
        const uint32_t n = std::min<uint32_t>(sizeof chunk, memory.size() - address);
        memory.read(address, chunk, n);
        out.write(reinterpret_cast<const char*>(chunk), n);
    }
    // Closed before the check so that a failed flush counts too; on failure the flash is not
    // marked clean, and a later save tries again.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tarnsim: cannot write the flash contents to %s\n", setup_.flash_file.c_str());
        return;
    }
    flash_->mark_clean();
}

}  // namespace tarnsim
