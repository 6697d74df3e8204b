// Every simulated chip's SFDP table, read by the engine's parser: the tables the simulator
// carries must say what its profiles do, or tests of identity would check against a wrong chip.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sfdp.h"
#include "tarnsim.h"

using namespace fastflash;

TEST(SfdpOfTheSimulatedChips, SaysWhatEachProfileDoes) {
    int withSfdp = 0;
    for (int i = 0; i < tsim_chip_count(); ++i) {
        tsim_chip chip{};
        ASSERT_EQ(tsim_chip_get(i, &chip), 0);
        SCOPED_TRACE(chip.name);
        // The reader answers 0xFF past the table's end and for a chip with no table, and it never
        // fails, so the parser must find absence from the bytes it gets rather than from a failed
        // read.
        const SfdpResult result = parseSfdp([&chip](std::uint32_t address, std::uint8_t* out, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k)
                out[k] = chip.sfdp != nullptr && address + k < chip.sfdp_size ? chip.sfdp[address + k] : 0xFF;
            return true;
        });
        if (chip.sfdp == nullptr) {
            EXPECT_EQ(result.kind, SfdpResult::absent);
            continue;
        }
        ++withSfdp;
        ASSERT_EQ(result.kind, SfdpResult::valid) << result.reason;
        EXPECT_EQ(result.info.size, chip.size);
        const SfdpEraseType* block = result.info.eraseTypeFor(0xD8);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->size, chip.sector_size);
        const SfdpEraseType* small = result.info.eraseTypeFor(0x20);
        // A table without a 0x20 erase counts as size 0, so a profile whose subsector_size is 0
        // must have no such entry.
        EXPECT_EQ(small == nullptr ? 0u : small->size, chip.subsector_size);
        if (result.info.pageSize != 0) {
            EXPECT_EQ(result.info.pageSize, chip.page_size);
        }
        if (result.info.hasTimes) {
            EXPECT_GE(block->typicalUs, chip.sector_erase_us) << "the profile's busy time within the table's";
            EXPECT_LE(block->typicalUs, 2 * chip.sector_erase_us);
        }
    }
    // Without this floor the loop would pass even if the profiles lost their tables, since a chip
    // without one skips the checks below the continue.
    EXPECT_GE(withSfdp, 4);
}
