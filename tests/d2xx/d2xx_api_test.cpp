// The declarations must match the binary interface of every D2XX library: the vendor's, ours
// over libftdi1 and the simulator's.
#include <cstddef>

#include <gtest/gtest.h>

#include "d2xx/ftd2xx_api.h"

// The library fills these nodes in memory, so a shifted field would be read from the wrong bytes.
// Four 4-byte fields end at 16, the 16-byte serial number at 32 and the 64-byte description at 96,
// where the handle starts.
TEST(D2xxApi, ListNodeHasTheDriversLayout) {
    EXPECT_EQ(sizeof(FT_STATUS), 4u);
    EXPECT_EQ(offsetof(FT_DEVICE_LIST_INFO_NODE, Flags), 0u);
    EXPECT_EQ(offsetof(FT_DEVICE_LIST_INFO_NODE, Type), 4u);
    EXPECT_EQ(offsetof(FT_DEVICE_LIST_INFO_NODE, ID), 8u);
    EXPECT_EQ(offsetof(FT_DEVICE_LIST_INFO_NODE, LocId), 12u);
    EXPECT_EQ(offsetof(FT_DEVICE_LIST_INFO_NODE, SerialNumber), 16u);
    EXPECT_EQ(offsetof(FT_DEVICE_LIST_INFO_NODE, Description), 32u);
    EXPECT_EQ(offsetof(FT_DEVICE_LIST_INFO_NODE, ftHandle), 96u);
}

TEST(D2xxApi, StatusCodesAndConstantsHaveThePublishedValues) {
    EXPECT_EQ(FT_IO_ERROR, 4);
    EXPECT_EQ(FT_INVALID_PARAMETER, 6);
    EXPECT_EQ(FT_NOT_SUPPORTED, 17);
    EXPECT_EQ(FT_OTHER_ERROR, 18);
    // The two purge flags are separate bits, 1 and 2, so both can be asked for in one call.
    EXPECT_EQ(FT_PURGE_RX | FT_PURGE_TX, 3);
    EXPECT_EQ(FT_FLOW_RTS_CTS, 0x0100);
    EXPECT_EQ(FT_BITMODE_MPSSE, 0x02);
}

TEST(D2xxApi, TableListsTheFortyOneEntryPointsInLoadOrder) {
    // The macro turns each table entry into its name as a string and drops the parameters, so the
    // array follows the table's own order.
    const char* names[] = {
#define NAME(name, params) #name,
        TARNFLASH_D2XX_FUNCTIONS(NAME)
#undef NAME
    };
    // Checked first, as the fixed indices below reach up to 40, the last of 41.
    ASSERT_EQ(sizeof(names) / sizeof(names[0]), 41u);
    EXPECT_STREQ(names[0], "FT_CreateDeviceInfoList");
    EXPECT_STREQ(names[6], "FT_Read");
    EXPECT_STREQ(names[7], "FT_Write");
    EXPECT_STREQ(names[38], "FT_SetBitMode");
    EXPECT_STREQ(names[40], "FT_SetLatencyTimer");
}
