/*
 * Turns a runner's flat listing into chip profiles. The "chips" field gives the count, and each
 * chip's values are found under a numbered prefix, such as "chip.0.name".
 */
#include "chip_profile.h"

namespace bench {

std::vector<ChipProfile> chipProfiles(const Record& listing) {
    std::vector<ChipProfile> chips;
    const std::uint64_t count = listing.number("chips");
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string key = "chip." + std::to_string(i) + ".";
        ChipProfile chip;
        chip.name = listing.text(key + "name");
        chip.jedec = listing.text(key + "jedec");
        ChipFigures& f = chip.figures;
        f.size = static_cast<std::uint32_t>(listing.number(key + "size"));
        f.pageSize = static_cast<std::uint32_t>(listing.number(key + "page_size"));
        f.sectorSize = static_cast<std::uint32_t>(listing.number(key + "sector_size"));
        // The listing gives times in microseconds: 700 becomes 700,000 ns.
        f.pageProgramNs = listing.number(key + "page_program_us") * 1000;
        f.sectorEraseNs = listing.number(key + "sector_erase_us") * 1000;
        f.subsectorEraseNs = listing.number(key + "subsector_erase_us") * 1000;
        f.chipEraseNs = listing.number(key + "bulk_erase_us") * 1000;
        // An entry without a name or with a zero size is left out, so later code can rely on
        // these.
        if (!chip.name.empty() && f.size != 0 && f.pageSize != 0 && f.sectorSize != 0) chips.push_back(chip);
    }
    return chips;
}

}  // namespace bench
