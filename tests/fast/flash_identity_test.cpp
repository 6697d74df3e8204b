// Identity decided from an SFDP and the chip table, without a board: how the Quad Enable
// Requirements set the way the status registers are read and written, and which of SFDP and the
// table wins where both give a figure.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash_identity.h"

using namespace fastflash;

namespace {

constexpr std::uint32_t KiB = 1024;

// A valid JESD216B table as a W25Q128JV would give it, to be edited by each case.
SfdpResult w25q128jvSfdp() {
    SfdpResult result;
    result.kind = SfdpResult::valid;
    SfdpInfo& info = result.info;
    info.sfdpMajor = info.bfptMajor = 1;
    info.sfdpMinor = info.bfptMinor = 6;
    info.bfptDwords = 16;
    info.size = 16u << 20;
    info.smallEraseOpcode = 0x20;
    info.eraseTypes[0] = {0x20, 4 * KiB, 45000, 896000};
    info.eraseTypes[1] = {0xD8, 64 * KiB, 150000, 2240000};
    info.hasTimes = true;
    info.pageSize = 256;
    info.pageProgramTypicalUs = 400;
    info.pageProgramMaxUs = 4224;
    info.chipEraseTypicalUs = 40000000;
    info.chipEraseMaxUs = 560000000;
    info.quadEnable = QuadEnable::sr2Bit1;
    return result;
}

ChipIdentity decide(const std::vector<std::uint8_t>& id, const SfdpResult& sfdp) {
    const ChipMatch match = lookUpChip(id.data(), id.size());
    return decideIdentity({id.data(), id.size(), &match, &sfdp, 0});
}

const std::vector<std::uint8_t> w25q128jv = {0xEF, 0x40, 0x18};
constexpr StatusWriteWay withStatus1{true, 0};
constexpr StatusWriteWay with31{false, 0x31};

}  // namespace

// Every QER value on an entry whose status 2 the table reads with 0x35 (and that the W25Q128RV,
// which writes it with 0x31 only, shares): what is read, the ways status 2 is written in, whether
// status 1 is always written with status 2 after it, and where that came from.
TEST(FlashIdentity, QuadEnableRequirementsSayHowTheStatusRegistersAreWritten) {
    struct Case {
        QuadEnable qer;
        std::uint8_t secondRead;
        std::vector<StatusWriteWay> ways;
        bool status1WithSecond;
        Source source;
    };
    const Case cases[] = {
        // No QE bit, or QE in a register of its own: nothing said of status 2, the table's ways.
        {QuadEnable::noBit, 0x35, {withStatus1, with31}, false, Source::sharedId},
        {QuadEnable::sr2Bit7, 0x35, {withStatus1, with31}, false, Source::sharedId},
        // Status 2 cannot be read and a one-byte 0x01 clears it: always both bytes.
        {QuadEnable::sr2Bit1Buggy, 0, {withStatus1}, true, Source::sfdp},
        // A second 0x01 byte would write another register.
        {QuadEnable::sr1Bit6, 0x35, {with31}, false, Source::sfdp},
        {QuadEnable::sr2Bit1, 0x35, {withStatus1}, false, Source::sfdp},
        {QuadEnable::sr2Bit1Read35, 0x35, {withStatus1}, true, Source::sfdp},
        {QuadEnable::sr2Bit1Write31, 0x35, {with31}, false, Source::sfdp},
        // 111b is reserved: no answer.
        {QuadEnable::notGiven, 0x35, {withStatus1, with31}, false, Source::sharedId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(quadEnableText(c.qer));
        SfdpResult sfdp = w25q128jvSfdp();
        sfdp.info.quadEnable = c.qer;
        const ChipIdentity identity = decide(w25q128jv, sfdp);
        ASSERT_TRUE(identity.refusal.empty()) << identity.refusal;
        EXPECT_EQ(identity.access.secondRead, c.secondRead);
        EXPECT_EQ(identity.access.secondWrites, c.ways);
        EXPECT_EQ(identity.access.status1WithSecond, c.status1WithSecond);
        ASSERT_NE(identity.source("status_registers"), nullptr);
        EXPECT_EQ(identity.source("status_registers")->source, c.source);
    }
}

// Where SFDP and the table both give a figure and differ, the safer is used and one line names
// every difference; where SFDP gives none, the table's.
TEST(FlashIdentity, WhereSfdpAndTheTableDifferTheSaferIsUsed) {
    struct Case {
        const char* name;
        std::function<void(SfdpInfo&)> edit;
        std::function<void(const ChipIdentity&)> check;
        const char* difference;  // in the line; nullptr: no line
    };
    const Case cases[] = {
        {"the same figures", [](SfdpInfo&) {},
         [](const ChipIdentity& identity) {
             EXPECT_EQ(identity.chip.pageSize, 256u);
             EXPECT_EQ(identity.source("page_size")->source, Source::sfdp);
         },
         nullptr},
        {"a larger page", [](SfdpInfo& info) { info.pageSize = 512; },
         [](const ChipIdentity& identity) {
             EXPECT_EQ(identity.chip.pageSize, 256u);
             EXPECT_EQ(identity.source("page_size")->source, Source::table);
         },
         "page 512 bytes against 256"},
        {"a smaller page", [](SfdpInfo& info) { info.pageSize = 128; },
         [](const ChipIdentity& identity) {
             EXPECT_EQ(identity.chip.pageSize, 128u);
             EXPECT_EQ(identity.source("page_size")->source, Source::sfdp);
         },
         "page 128 bytes against 256"},
        {"a longer and a shorter maximum",
         [](SfdpInfo& info) {
             info.eraseTypes[1].maxUs = 3000000;
             info.pageProgramMaxUs = 3000;
         },
         [](const ChipIdentity& identity) {
             EXPECT_EQ(identity.chip.blockErase.maxUs, 3000000u);
             EXPECT_EQ(identity.source("erase_0xD8_max")->source, Source::sfdp);
             EXPECT_EQ(identity.chip.pageProgramMaxUs, 4224u);
             EXPECT_EQ(identity.source("page_program_max")->source, Source::table);
         },
         "0xD8 erase at most 3000 ms against 2240 ms"},
        // 0x20 erasing 64 KiB is no small erase: only 0xD8 is used.
        {"0x20 erasing 64 KiB", [](SfdpInfo& info) { info.eraseTypes[0].size = 64 * KiB; },
         [](const ChipIdentity& identity) {
             EXPECT_EQ(identity.chip.smallErase.opcode, 0);
             EXPECT_EQ(identity.chip.blockErase.opcode, 0xD8);
         },
         "0x20 erases 64 KiB against 4 KiB"},
        {"no 4 KiB erase offered", [](SfdpInfo& info) { info.eraseTypes[0] = {}; },
         [](const ChipIdentity& identity) { EXPECT_EQ(identity.chip.smallErase.opcode, 0); }, "0x20 not offered"},
        // JESD216 1.0: no page size and no times, which the table gives.
        {"a JESD216 1.0 table",
         [](SfdpInfo& info) {
             info.bfptMinor = 0;
             info.hasTimes = false;
             info.pageSize = 0;
             info.eraseTypes[1].maxUs = info.eraseTypes[1].typicalUs = 0;
         },
         [](const ChipIdentity& identity) {
             EXPECT_EQ(identity.chip.pageSize, 256u);
             EXPECT_EQ(identity.chip.blockErase.maxUs, 2240000u);
             EXPECT_EQ(identity.source("erase_0xD8")->source, Source::sfdp);
             EXPECT_NE(identity.source("erase_0xD8_max")->source, Source::sfdp);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfdpResult sfdp = w25q128jvSfdp();
        c.edit(sfdp.info);
        const ChipIdentity identity = decide(w25q128jv, sfdp);
        ASSERT_TRUE(identity.refusal.empty()) << identity.refusal;
        ASSERT_TRUE(identity.sfdpUsed);
        c.check(identity);
        std::size_t lines = 0;
        for (const std::string& line : identity.lines)
            if (line.find("and the chip table differ") != std::string::npos) {
                ++lines;
                if (c.difference != nullptr) {
                    EXPECT_NE(line.find(c.difference), std::string::npos) << line;
                }
            }
        EXPECT_EQ(lines, c.difference != nullptr ? 1u : 0u) << testing::PrintToString(identity.lines);
    }
}
