/*
 * Turns the text of a configuration file into a ConfigFile: settings for the whole run plus one
 * ConfigBoard per [board] section. read_config_file loads the text and hands it to parse_config,
 * which walks it line by line and passes each key inside a section to apply_board_key, where a
 * small parser per value type checks it. A line that is not understood does not stop the parse; it
 * is recorded in problems with its file and line. The value parsers write their result only once
 * the value is accepted, so a refused line leaves the earlier or default setting in place.
 */
#include "config.h"

#include "host_path.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnsim {
namespace {

std::string trim(const std::string& s) {
    // The carriage return is in the set because getline splits at the newline alone, so lines
    // ending in CR LF would otherwise keep a stray CR in their value.
    const char* space = " \t\r\n";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return "";
    const size_t last = s.find_last_not_of(space);
    return s.substr(first, last - first + 1);
}

bool parse_bridge(const std::string& value, tsim_bridge* out) {
    if (value == "FT2232H") *out = TSIM_FT2232H;
    else if (value == "FT4232H") *out = TSIM_FT4232H;
    else if (value == "FT232R") *out = TSIM_FT232R;
    else return false;
    return true;
}

bool parse_int(const std::string& value, int* out) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    // The test for an empty value is needed: strtol on "" stops at the terminator, which would
    // pass as a complete number 0.
    if (value.empty() || *end != '\0') return false;
    *out = static_cast<int>(n);
    return true;
}

bool parse_double(const std::string& value, double* out) {
    char* end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || d < 0) return false;
    *out = d;
    return true;
}

// A byte in decimal or, with 0x, in hex.
bool parse_byte(const std::string& value, int* out) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 0);
    if (value.empty() || *end != '\0' || n < 0 || n > 255) return false;
    *out = static_cast<int>(n);
    return true;
}

bool parse_level(const std::string& value, int* out) {
    if (value != "0" && value != "1") return false;
    *out = value == "1";
    return true;
}

// Hex bytes separated by spaces ("ef 40 18"), one to eight of them.
bool parse_id(const std::string& value, std::vector<uint8_t>* out) {
    std::istringstream in(value);
    std::vector<uint8_t> bytes;
    for (std::string word; in >> word;) {
        char* end = nullptr;
        const long n = std::strtol(word.c_str(), &end, 16);
        // The two-character limit refuses forms such as 0xef, and the sign test refuses "-1",
        // which also fits in two characters.
        if (*end != '\0' || n < 0 || n > 255 || word.size() > 2) return false;
        bytes.push_back(static_cast<uint8_t>(n));
    }
    if (bytes.empty() || bytes.size() > 8) return false;
    *out = bytes;
    return true;
}

// "0x10000 0x01": an address and a mask, each decimal or 0x hex; the mask not 0.
bool parse_stuck_bits(const std::string& value, ConfigBoard* b) {
    std::istringstream in(value);
    std::string address, mask, rest;
    // Reading a third word must fail, so trailing text after the mask refuses the whole value.
    if (!(in >> address >> mask) || (in >> rest)) return false;
    char* end = nullptr;
    const unsigned long a = std::strtoul(address.c_str(), &end, 0);
    if (*end != '\0' || a > 0xFFFFFFFFul) return false;
    int m = 0;
    if (!parse_byte(mask, &m) || m == 0) return false;
    // Reached only when both numbers are valid, so the flag is never set with half a setting.
    // "0x10000 0x01" stores address 65536 and mask 1.
    b->has_stuck_bits = true;
    b->stuck_address = static_cast<uint32_t>(a);
    b->stuck_mask = static_cast<uint8_t>(m);
    return true;
}

bool parse_count(const std::string& value, unsigned* out) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(value.c_str(), &end, 10);
    // Zero is refused because 0 in the fields filled from here stands for never or no limit;
    // leaving the key out gives that.
    if (value.empty() || *end != '\0' || n == 0 || n > 0xFFFFFFFFul) return false;
    *out = static_cast<unsigned>(n);
    return true;
}

// Applies one key of a [board] section; false when the key or value is not understood.
bool apply_board_key(ConfigBoard& b, const std::string& key, const std::string& value,
                     const std::string& base_dir) {
    if (key == "bridge") return parse_bridge(value, &b.bridge);
    if (key == "cs_pin") return parse_int(value, &b.cs_pin);
    if (key == "status") return parse_byte(value, &b.status1);
    if (key == "status2") return parse_byte(value, &b.status2);
    if (key == "wp") return parse_level(value, &b.write_protect_pin);
    if (key == "flash_id") return parse_id(value, &b.flash_id);
    if (key == "unplug_after") return parse_count(value, &b.unplug_after);
    if (key == "max_read_hz") return parse_count(value, &b.max_read_hz);
    if (key == "usb_open_refused") return parse_level(value, &b.usb_open_refused);
    if (key == "usb_interface_busy") return parse_level(value, &b.usb_interface_busy);
    if (key == "usb_detach_refused") return parse_level(value, &b.usb_detach_refused);
    if (key == "stuck_bits") return parse_stuck_bits(value, &b);
    if (key == "product") {
        b.product = value;
        // The flag is kept apart from the text so that "product =" yields an empty string in
        // as_config, while a missing key yields null.
        b.has_product = true;
    } else if (key == "serial") {
        b.serial = value;
        b.has_serial = true;
    } else if (key == "chip") {
        b.chip = value;
        b.has_chip = true;
    } else if (key == "flash_file") {
        b.flash_file = host_path::resolve(value, base_dir);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The strings are lent, not copied: changing or destroying this object, or moving it when its
// vector grows, can leave the pointers dangling. Status values, flash ID, read limit and fault
// settings are not part of the result, so a caller takes those from the ConfigBoard itself.
tsim_board_config ConfigBoard::as_config() const {
    tsim_board_config c{};
    c.bridge = bridge;
    c.product = has_product ? product.c_str() : nullptr;
    c.serial = has_serial ? serial.c_str() : nullptr;
    c.chip = has_chip ? chip.c_str() : nullptr;
    c.cs_pin = cs_pin;
    c.flash_file = flash_file.empty() ? nullptr : flash_file.c_str();
    return c;
}

ConfigFile parse_config(const std::string& text, const std::string& name, const std::string& base_dir) {
    ConfigFile config;
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;
    bool in_board = false;
    while (std::getline(in, raw)) {
        // Counted before blank and comment lines are skipped, so reported numbers match the file.
        ++line_no;
        const std::string where = name + ":" + std::to_string(line_no);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line == "[board]") {
            config.boards.push_back(ConfigBoard{});
            config.boards.back().where = where;
            in_board = true;
            continue;
        }
        // Only the first equals sign splits the line: "product = a=b" gives the value "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            config.problems.push_back(where + ": not a setting: " + line);
            continue;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        bool understood = false;
        // Once a section has begun, every key belongs to the latest board. pacing and logs
        // therefore count only above the first [board]; below it they are reported as ignored.
        if (in_board)
            understood = apply_board_key(config.boards.back(), key, value, base_dir);
        else if (key == "pacing" && parse_double(value, &config.pacing))
            understood = config.has_pacing = true;
        else if (key == "logs" && (value == "0" || value == "1")) {
            config.logs = value == "1";
            understood = true;
        }
        if (!understood) config.problems.push_back(where + ": ignored: " + line);
    }
    return config;
}

// False means the file could not be opened. Lines that were not understood still give true and are
// listed in out->problems.
bool read_config_file(const std::string& path, ConfigFile* out) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    *out = parse_config(text.str(), path, host_path::folder_of(path));
    return true;
}

}  // namespace tarnsim
