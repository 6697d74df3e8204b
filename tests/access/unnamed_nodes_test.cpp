// The nodes listed without a name behind which a Tarn board's interface A may be.
#include "board_discovery.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

FT_DEVICE_LIST_INFO_NODE node(FT_DEVICE type, FT_DWORD id, FT_DWORD locId, const char* description) {
    FT_DEVICE_LIST_INFO_NODE n{};
    n.Type = type;
    n.ID = id;
    n.LocId = locId;
    std::strncpy(n.Description, description, sizeof n.Description - 1);
    return n;
}

TEST(UnnamedNodes, AreTheFirstInterfacesOfDualBridgesOrOfUnknownDevices) {
    const FT_DWORD dual = 0x04036010;
    const std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = {
        node(FT_DEVICE_2232H, dual, 0x01100001, "Tarn Artix 7 FPGA Module A"),  // named: a board
        node(FT_DEVICE_2232H, dual, 0x01200001, ""),                            // unnamed, interface A
        node(FT_DEVICE_2232H, dual, 0x01200002, ""),                            // its interface B
        node(FT_DEVICE_232R, 0x04036001, 0x01300001, ""),                       // another bridge
        node(FT_DEVICE_BM, 0, 0, ""),  // what FTDI's library lists for a device another process holds
    };
    const std::vector<FT_DEVICE_LIST_INFO_NODE> unnamed = discovery::unnamedNodes(nodes);
    ASSERT_EQ(unnamed.size(), 2u);
    EXPECT_EQ(unnamed[0].LocId, 0x01200001u);
    EXPECT_EQ(unnamed[1].LocId, 0u);
    // The boards' positions do not count them.
    const std::vector<BoardInfo> boards = discovery::tarnBoards(nodes, discovery::maxBoards);
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].position, 0u);
}

}  // namespace
