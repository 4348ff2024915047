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

    // A board without firmware tables: the device tree names the model.
    tree.file("/proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    EXPECT_EQ(hardwareModelIdentifier(tree.root()), "Raspberry Pi 4 Model B Rev 1.4");

    // The firmware's product name comes first; a maker's placeholder names nothing.
    tree.file("/sys/class/dmi/id/product_name", "To Be Filled By O.E.M.\n");
    EXPECT_EQ(hardwareModelIdentifier(tree.root()), "Raspberry Pi 4 Model B Rev 1.4");
    tree.file("/sys/class/dmi/id/product_name", "  ThinkPad X1 Carbon Gen 9 \n");
    EXPECT_EQ(hardwareModelIdentifier(tree.root()), "ThinkPad X1 Carbon Gen 9");

    TempTree placeholders;
    placeholders.file("/sys/class/dmi/id/product_name", "System Product Name\n");
    EXPECT_EQ(hardwareModelIdentifier(placeholders.root()), "");
}
