/*
 * Checks the volume source and the mount table watch against file trees that take the place of the
 * system's root. The fixture tree supplies mounts and device details, while a temporary folder and
 * an injected capacity function show which real path is asked. A root without a mount table has to
 * give empty answers, not failures.
 */
#include <gtest/gtest.h>

#include "Platform/Storage/Volumes.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;

TEST(VolumeSource, ListsBlockDeviceMountsWithTheirDevicesAndBackingFiles) {
    const auto volumes = makeLinuxVolumeSource(fixtureRoot("volumes"))->volumes();
    std::vector<std::string> paths;
    for (const auto& v : volumes) paths.push_back(v.path);
    // sysfs, tmpfs and the network share are no block devices.
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/boot/efi", "/media/al/USB Stick",
                                               "/media/al/Ubuntu 24.04", "/mnt/data", "/mnt/old"}));

    // The indexes follow the path order checked above, so a mount added to the fixture can shift
    // them all.
    const auto& root = volumes[0];
    EXPECT_EQ(root.device, "dm-1");
    EXPECT_EQ(root.fileSystem, "ext4");
    EXPECT_EQ(root.uuid, "0f3c1e2a-5b7d-4c1e-9a61-2d0c9e7b8a11");
    EXPECT_TRUE(root.internal);  // through LVM down to the NVMe disk
    EXPECT_FALSE(root.removable);
    EXPECT_FALSE(root.backingFile);

    const auto& stick = volumes[2];
    EXPECT_EQ(stick.device, "sdb1");
    EXPECT_EQ(stick.label, "USB Stick");
    EXPECT_EQ(stick.uuid, "1234-ABCD");
    EXPECT_TRUE(stick.removable);  // on USB, whatever its removable flag says
    EXPECT_FALSE(stick.internal);
    EXPECT_TRUE(stick.noatime);
    EXPECT_FALSE(root.noatime);

    EXPECT_EQ(volumes[3].backingFile, "/home/al/Downloads/ubuntu-24.04.ISO");
    EXPECT_EQ(volumes[3].label, "Ubuntu 24.04");
    // A partition of a loop device reads its disk's backing file.
    EXPECT_EQ(volumes[4].device, "loop1p1");
    EXPECT_EQ(volumes[4].backingFile, "/home/al/disk.img");
    // The kernel adds the suffix when a loop device's file was deleted; it is kept as part of the
    // path.
    EXPECT_EQ(volumes[5].backingFile, "/home/al/Old Backup.dmg (deleted)");
}

TEST(VolumeSource, CapacityAndTimesAreReadUnderTheRoot) {
    korvista::test::TempTree tree;
    tree.folder("/mnt/disk");
    std::string asked;
    // Records the path it is given: callers name a path inside the root, and the source must put
    // the root in front.
    const auto source = makeLinuxVolumeSource(tree.root(), [&](const std::string& path) {
        asked = path;
        return std::optional<VolumeCapacity>(VolumeCapacity{100, 40, std::nullopt, 40});
    });
    EXPECT_EQ(source->capacity("/mnt/disk")->available, 40u);
    EXPECT_EQ(asked, tree.root().path("/mnt/disk").string());
    const auto times = source->times("/mnt/disk");
    ASSERT_TRUE(times);
    // Seconds since 1970: 1.6e9 falls in September 2020, so a folder just made lies beyond it,
    // while a zero would fail.
    EXPECT_GT(times->modified, 1.6e9);
    EXPECT_FALSE(source->times("/mnt/none"));
    EXPECT_TRUE(makeLinuxVolumeSource(fixtureRoot("nothing-here"))->volumes().empty());
}

TEST(MountTableWatch, QuietWithoutAMountAndClosedWithoutATable) {
    MountTableWatch watch;
    ASSERT_GE(watch.descriptor(), 0);
    EXPECT_FALSE(watch.changed(0));
    // Without a table the descriptor stays -1, and changed() must still be callable and answer
    // false.
    MountTableWatch none(fixtureRoot("nothing-here"));
    EXPECT_EQ(none.descriptor(), -1);
    EXPECT_FALSE(none.changed(0));
}
