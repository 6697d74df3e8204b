// The configuration file of out-of-process runs (format in sim/README.md).
#ifndef TARNSIM_CORE_CONFIG_H
#define TARNSIM_CORE_CONFIG_H

#include <string>
#include <vector>

#include "tarnsim.h"

namespace tarnsim {

struct ConfigBoard {
    std::string where;  // "file:line" of its section, for messages
    tsim_bridge bridge = TSIM_FT2232H;
    bool has_product = false, has_serial = false, has_chip = false;
    std::string product, serial, chip, flash_file;
    int cs_pin = -1;
    // The flash's status registers and write-protect pin as the board comes; -1: the chip's own.
    int status1 = -1, status2 = -1, write_protect_pin = -1;
    // The ID the flash answers instead of its own (an absent flash answers 00 00 00); empty: its own.
    std::vector<uint8_t> flash_id;
    // The highest SPI clock at which the flash's data reads arrive intact; 0: any.
    unsigned max_read_hz = 0;
    // Unplugged after this many more calls of the host; 0: never.
    unsigned unplug_after = 0;
    // The USB front's refusals (usb_open_refused, usb_interface_busy, usb_detach_refused): 0 or 1.
    int usb_open_refused = 0, usb_interface_busy = 0, usb_detach_refused = 0;
    // stuck_bits = ADDRESS MASK: bits of that flash byte that programming no longer clears.
    bool has_stuck_bits = false;
    uint32_t stuck_address = 0;
    uint8_t stuck_mask = 0;

    // Valid while this object lives.
    tsim_board_config as_config() const;
};

struct ConfigFile {
    std::vector<ConfigBoard> boards;
    bool has_pacing = false;
    double pacing = 0;
    bool logs = true;  // the call trace, the flash command logs and the pin histories
    std::vector<std::string> problems;  // "file:line: what", one per skipped line
};

// Parses text; `name` names it in messages and relative flash files are taken from `base_dir`.
ConfigFile parse_config(const std::string& text, const std::string& name, const std::string& base_dir);
bool read_config_file(const std::string& path, ConfigFile* out);

}  // namespace tarnsim

#endif
