#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;

// A folder's names, sorted, without "." and ".."; a link to a folder is listed as the folder; a missing
// folder or a file gives nothing.
TEST(FsRoot, ListGivesTheSortedNamesOfAFolder) {
    korvista::test::TempTree tree;
    tree.file("/sys/block/vda/size", "1\n").file("/sys/block/loop0/size", "0\n").folder("/sys/block/zram0");
    tree.link("/sys/class/block", "../block");
    const auto root = tree.root();
    const std::vector<std::string> names{"loop0", "vda", "zram0"};
    EXPECT_EQ(root.list("/sys/block"), names);
    EXPECT_EQ(root.list("/sys/class/block"), names);
    EXPECT_TRUE(root.list("/sys/missing").empty());
    EXPECT_TRUE(root.list("/sys/block/vda/size").empty());
}
