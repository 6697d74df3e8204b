#include "chips.h"

namespace tarnsim {
namespace {

// Typical figures from each datasheet's AC characteristics (program and erase timing) table.
//
// Winbond W25Q128JV (3 V, 128 Mbit): JEDEC ID EF 40 18; 256-byte pages, 4 KiB sectors, 64 KiB
//   blocks. tPP page program 0.4 ms (max 3 ms), tSE 4 KiB sector erase 45 ms (max 400 ms), tBE2
//   64 KiB block erase 150 ms (max 2 s), tCE chip erase 40 s (max 200 s), tW write status
//   register 10 ms (max 15 ms).
// Micron N25Q128A (3 V, 128 Mbit): JEDEC ID 20 BA 18; 256-byte pages, 4 KiB subsectors, 64 KiB
//   sectors. tPP page program 0.5 ms (max 5 ms), tSSE subsector erase 0.25 s (max 0.8 s), tSE
//   sector erase 0.7 s (max 3 s), tBE bulk erase 170 s (max 250 s), tW write status register
//   1.3 ms (max 8 ms).
// Macronix MX25L6433F (3 V, 64 Mbit): JEDEC ID C2 20 17; 256-byte pages, 4 KiB sectors, 64 KiB
//   blocks. tPP page program 0.5 ms (max 3 ms), tSE 4 KiB sector erase 30 ms (max 240 ms), tBE
//   64 KiB block erase 0.25 s (max 2 s), tCE chip erase 20 s (max 80 s), tW write status register
//   5 ms (max 40 ms). Its status register has the quad enable bit where the others protect.
const tsim_chip kChips[] = {
    {"W25Q128JV", {0xEF, 0x40, 0x18}, 16u << 20, 256, 64u << 10, 400, 150000, 40000000, 10000,
     45000, TSIM_PROTECT_WINBOND},
    {"N25Q128A", {0x20, 0xBA, 0x18}, 16u << 20, 256, 64u << 10, 500, 700000, 170000000, 1300,
     250000, TSIM_PROTECT_MICRON},
    {"MX25L6433F", {0xC2, 0x20, 0x17}, 8u << 20, 256, 64u << 10, 500, 250000, 20000000, 5000,
     30000, TSIM_PROTECT_MACRONIX},
};

}  // namespace

int chip_count() { return static_cast<int>(sizeof(kChips) / sizeof(kChips[0])); }

const tsim_chip* chip_at(int index) {
    if (index < 0 || index >= chip_count()) return nullptr;
    return &kChips[index];
}

const tsim_chip* chip_by_name(const std::string& name) {
    if (name.empty()) return &kChips[0];
    for (const tsim_chip& chip : kChips)
        if (name == chip.name) return &chip;
    return nullptr;
}

}  // namespace tarnsim
