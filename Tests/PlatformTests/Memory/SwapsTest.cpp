/*
 * Checks how swap areas are read from /proc/swaps and how the file used for hibernation is found
 * among them. Both run on temporary trees, so each case controls what the kernel appears to
 * report. The second search joins several sources: the swap list, the mount table, the links from
 * device numbers to devices, and the resume settings.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Platform/Memory/Swaps.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;

TEST(Swaps, FilesAndDevicesWithTheirSizes) {
    korvista::test::TempTree tree;
    // Columns are split by runs of tabs or spaces, "\040" in a path is the octal escape for a
    // space, sizes are KiB turned into bytes, and a line without the columns is skipped.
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

TEST(Swaps, TheHibernationFileIsTheSwapFileOnTheResumeDevice) {
    struct Case {
        const char* what;
        const char* resume;
        const char* offset;
        const char* mountinfo;
        std::optional<std::string> file;
    };
    // The third field is the device number of the mount. /swapfile lies under "/", so it is on
    // 259:2, not on the 259:3 of /home.
    const char* ext4 =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "30 22 259:3 / /home rw,relatime shared:2 - ext4 /dev/nvme0n1p3 rw\n";
    // btrfs shows an anonymous device number; its source names the device.
    const char* btrfs =
        "22 1 0:27 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw,subvol=/@\n"
        "30 22 0:27 /@home /home rw,relatime shared:2 - btrfs /dev/nvme0n1p2 rw\n";
    // A nonzero offset marks a file inside the device. With 0 the resume target is the partition
    // itself, so no file is named even though the device matches.
    const Case cases[] = {
        {"a swap file on the resume device", "259:2\n", "34816\n", ext4, "/swapfile"},
        {"btrfs", "259:2\n", "34816\n", btrfs, "/swapfile"},
        {"the offset of a partition", "259:2\n", "0\n", ext4, std::nullopt},
        {"no resume device", "0:0\n", "34816\n", ext4, std::nullopt},
        {"the resume device holds no swap file", "259:3\n", "34816\n", ext4, std::nullopt},
        {"no hibernation support", nullptr, nullptr, ext4, std::nullopt},
    };
    for (const auto& c : cases) {
        korvista::test::TempTree tree;
        tree.file("/proc/swaps",
                  "Filename\tType\tSize\tUsed\tPriority\n/swapfile file 8388604 0 -2\n/dev/zram0 partition "
                  "4194300 0 100\n");
        tree.file("/proc/self/mountinfo", c.mountinfo);
        // The last part of the link target gives the device name. On btrfs the mount says 0:27,
        // which never equals 259:2, so the match has to go through nvme0n1p2.
        tree.link("/sys/dev/block/259:2", "../../devices/pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p2");
        tree.link("/sys/dev/block/259:3", "../../devices/pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p3");
        // Null leaves the file out, as on a kernel without hibernation.
        if (c.resume) tree.file("/sys/power/resume", c.resume);
        if (c.offset) tree.file("/sys/power/resume_offset", c.offset);
        EXPECT_EQ(hibernationFile(tree.root()), c.file) << c.what;
    }
}
