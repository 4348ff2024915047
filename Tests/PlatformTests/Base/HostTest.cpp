#include <gtest/gtest.h>

#include <string>

#include "Platform/Base/Host.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::TempTree;

TEST(Host, ModelIdentifierFromFirmwareOrDeviceTree) {
    TempTree tree;
    tree.folder("/sys/class/dmi/id").folder("/proc/device-tree");
    EXPECT_EQ(hardwareModelIdentifier(tree.root()), "");

    // Apple silicon under Linux: the device tree names the model.
    tree.file("/proc/device-tree/model", std::string("Apple Mac mini (M1, 2020)\0", 26));
    EXPECT_EQ(hardwareModelIdentifier(tree.root()), "Macmini(M1,2020)");

    // Firmware of another vendor is not taken for a model identifier.
    tree.file("/sys/class/dmi/id/sys_vendor", "LENOVO\n")
        .file("/sys/class/dmi/id/product_name", "iMacro 20XW\n");
    EXPECT_EQ(hardwareModelIdentifier(tree.root()), "Macmini(M1,2020)");
    tree.file("/sys/class/dmi/id/sys_vendor", "Apple Inc.\n")
        .file("/sys/class/dmi/id/product_name", "MacBookPro15,1\n");
    EXPECT_EQ(hardwareModelIdentifier(tree.root()), "MacBookPro15,1");

    // Another maker's device tree names no identifier.
    TempTree board;
    board.file("/proc/device-tree/model", std::string("Example Phone Board\0", 20));
    EXPECT_EQ(hardwareModelIdentifier(board.root()), "");
}
