#include <gtest/gtest.h>

#include "Platform/Memory/Swaps.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;

TEST(Swaps, FilesAndDevicesWithTheirSizes) {
    korvista::test::TempTree tree;
    tree.file("/proc/swaps",
              "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
              "/dev/nvme0n1p3                          partition\t8388604\t\t1024\t\t-2\n"
              "/swap\\040file                          file\t\t2097148\t\t0\t\t-3\n"
              "/dev/zram0                              partition\t4194300\t\t51200\t\t100\n"
              "broken line\n");
    EXPECT_EQ(readSwapAreas(tree.root()),
              (std::vector<SwapArea>{{"/dev/nvme0n1p3", false, 8388604ull * 1024, 1024ull * 1024},
                                     {"/swap file", true, 2097148ull * 1024, 0},
                                     {"/dev/zram0", false, 4194300ull * 1024, 51200ull * 1024}}));
    EXPECT_TRUE(readSwapAreas(korvista::test::fixtureRoot("nothing-here")).empty());
}
