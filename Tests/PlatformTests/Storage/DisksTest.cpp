/*
 * Checks how disks and mounts are read on Linux: which of the kernel's devices count as whole
 * physical disks, how their counters become bytes, and how the startup volume is named and
 * measured. Most tests give the source a root folder with its own /proc and /sys files, which can
 * be rewritten between calls. Sizes are not in those files but come from the file system that
 * holds the root folder, so they are compared with a statvfs call of the test's own. One test
 * mounts a real ext4 file system, one asks the live machine, and the last covers the scripted
 * fake.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "Platform/Storage/BlockDevices.hpp"
#include "Platform/Storage/Disks.hpp"
#include "Support/Fakes/FakeDiskSource.hpp"
#include "Support/ScratchMount.hpp"
#include "Support/TempTree.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;
using korvista::test::TempTree;

namespace {
std::vector<std::string> namesOf(const std::vector<DiskCounters>& disks) {
    std::vector<std::string> names;
    for (const auto& d : disks) names.push_back(d.name);
    return names;
}
}  // namespace

TEST(DiskSource, CountsEachPhysicalDiskOnce) {
    const auto disks = makeLinuxDiskSource(fixtureRoot("disks"))->wholeDisks();
    // Partitions, dm, md, loop, zram and nbd are left out; sdb has gone from /sys/block.
    EXPECT_EQ(namesOf(disks), (std::vector<std::string>{"sda", "nvme0n1", "sr0"}));
    const auto& sda = disks[0];
    // The id holds the major number in the upper 32 bits and the minor in the lower: 8:0 for sda,
    // 259:0 for the nvme disk.
    EXPECT_EQ(sda.id, (8ull << 32) | 0);
    EXPECT_EQ(sda.reads, 1000u);
    EXPECT_EQ(sda.writes, 500u);
    // The kernel counts sectors of 512 bytes here, whatever the disk's own sector size: 20000
    // sectors are 10240000 bytes.
    EXPECT_EQ(sda.readBytes, 20000u * 512);
    EXPECT_EQ(sda.writtenBytes, 4000u * 512);
    const auto& nvme = disks[1];
    EXPECT_EQ(nvme.id, 259ull << 32);
    EXPECT_EQ(nvme.readBytes, 100000u * 512);
    EXPECT_EQ(nvme.writtenBytes, 60000u * 512);
}

TEST(DiskSource, VirtualDevicesAreKnownByNameWithoutSysfsLinks) {
    // A tree whose /sys/block holds plain folders: the names still tell the stacked devices apart.
    TempTree tree;
    // The counters are the same for every device, so nothing but the name can decide.
    tree.file("/proc/diskstats",
              "   8 0 sda 1 0 2 0 3 0 4 0 0 0 0\n 253 0 dm-0 1 0 2 0 3 0 4 0 0 0 0\n   7 0 loop0 1 0 2 0 3 0 "
              "4 0 0 0 0\n"
              "   9 0 md127 1 0 2 0 3 0 4 0 0 0 0\n 179 0 mmcblk0 1 0 2 0 3 0 4 0 0 0 0\n   1 0 ram0 1 0 2 0 "
              "3 0 4 0 0 0 0\n")
        .folder("/sys/block/sda")
        .folder("/sys/block/dm-0")
        .folder("/sys/block/loop0")
        .folder("/sys/block/md127")
        .folder("/sys/block/mmcblk0")
        .folder("/sys/block/ram0");
    // mmcblk0 ends in a digit and still is a whole disk, so a trailing digit alone must not mark a
    // partition.
    EXPECT_EQ(namesOf(makeLinuxDiskSource(tree.root())->wholeDisks()),
              (std::vector<std::string>{"sda", "mmcblk0"}));
}

// Which devices are whole physical disks is worked out again whenever the kernel's list of devices changes.
TEST(DiskSource, DisksThatComeAndGoAreFollowed) {
    TempTree tree;
    const std::string sda = "   8 0 sda 1 0 2 0 3 0 4 0 0 0 0\n", sdb = "   8 16 sdb 5 0 6 0 7 0 8 0 0 0 0\n";
    tree.file("/proc/diskstats", sda).folder("/sys/block/sda");
    // One source serves the whole test, because what it remembers between calls is the thing under
    // test.
    auto source = makeLinuxDiskSource(tree.root());
    EXPECT_EQ(namesOf(source->wholeDisks()), (std::vector<std::string>{"sda"}));
    EXPECT_EQ(namesOf(source->wholeDisks()), (std::vector<std::string>{"sda"}));

    tree.file("/proc/diskstats", sda + sdb).folder("/sys/block/sdb");
    EXPECT_EQ(namesOf(source->wholeDisks()), (std::vector<std::string>{"sda", "sdb"}));

    std::filesystem::remove_all(tree.root().path("/sys/block/sda"));
    // The list has two lines before and after this change, so comparing the number of devices
    // would not notice that sda went and loop0 came.
    tree.file("/proc/diskstats", sdb + "   7 0 loop0 1 0 2 0 3 0 4 0 0 0 0\n").folder("/sys/block/loop0");
    EXPECT_EQ(namesOf(source->wholeDisks()), (std::vector<std::string>{"sdb"}));
}

TEST(DiskSource, StartupVolumeTakesTheLabelOfTheMountedDevice) {
    const auto root = fixtureRoot("disks");
    const auto volume = makeLinuxDiskSource(root)->startupVolume();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->name, "Linux Root");
    EXPECT_EQ(volume->device, "/dev/mapper/vg-root");
    EXPECT_EQ(volume->fileSystem, "ext4");
    struct statvfs st {};
    // Measures the folder that stands in for /, so the figures are those of the file system
    // holding the fixtures, not of the ext4 volume named above.
    ASSERT_EQ(::statvfs(root.path("/").c_str(), &st), 0);
    // Blocks are counted in units of f_frsize; the cast makes the product 64 bits wide even where
    // the field is narrower. Free space may move between the two calls, so just the total is
    // compared exactly.
    EXPECT_EQ(volume->total, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
    EXPECT_GT(volume->total, 0u);
    EXPECT_LE(volume->available, volume->free);
    EXPECT_LE(volume->free, volume->total);
}

// What an ordinary user may still write leaves out the superuser's reserve: on an ext4 file system, which
// keeps one, both readers give the kernel's own figures.
TEST(DiskSource, AvailableSpaceIsWhatTheKernelLeavesAnOrdinaryUser) {
    // GTEST_SKIP leaves just the function it stands in, so the reason is carried out of the thread
    // and the skip is made after the join.
    std::string skipped;
    // The mount lives in the namespace of a thread of its own.
    std::thread([&skipped] {
        korvista::test::ReservedExt4Mount mount(std::filesystem::path(korvista::test::homeDir()) / "ext4",
                                                16 << 20);
        if (!mount.mounted()) {
            skipped = mount.error();
            return;
        }
        struct statvfs st {};
        ASSERT_EQ(::statvfs(mount.path().c_str(), &st), 0);
        // Without a reserve a reader that mixed up the two fields would pass unnoticed.
        ASSERT_LT(st.f_bavail, st.f_bfree)
            << "the file system keeps no reserve, so the figures cannot differ";
        // The mount point serves as the root, so the volume on / is the one just mounted.
        const auto volume = makeLinuxDiskSource(FsRoot(mount.path()))->startupVolume();
        const auto capacity = statvfsCapacity(mount.path());
        ASSERT_TRUE(volume);
        ASSERT_TRUE(capacity);
        const std::uint64_t unit = st.f_frsize;
        EXPECT_EQ(volume->total, st.f_blocks * unit);
        EXPECT_EQ(volume->available, st.f_bavail * unit);
        EXPECT_EQ(volume->free, st.f_bfree * unit);
        EXPECT_EQ(capacity->total, st.f_blocks * unit);
        EXPECT_EQ(capacity->available, st.f_bavail * unit);
        EXPECT_EQ(capacity->free, std::optional<std::uint64_t>(st.f_bfree * unit));
    }).join();
    if (!skipped.empty()) GTEST_SKIP() << "no ext4 file system of the test's own: " << skipped;
}

TEST(DiskSource, StartupVolumeNameWithoutLabel) {
    struct Case {
        const char* what;
        const char* mountinfo;
        const char* name;
    };
    // /dev/root names no device of its own, so the number 8:2 is looked up in /sys. The last mount
    // on / is the one in view, hence "none" from the tmpfs and not "rootfs". With just /home
    // mounted the name is empty, yet there is still a volume.
    const Case cases[] = {
        {"partition", "5 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n", "nvme0n1p2"},
        {"mapper name", "5 1 253:3 / / rw - xfs /dev/mapper/vg-root rw\n", "vg-root"},
        {"kernel name behind /dev/root", "5 1 8:2 / / rw - ext4 /dev/root rw\n", "sda2"},
        {"overlay", "5 1 0:33 / / rw - overlay overlay rw,lowerdir=/a\n", "overlay"},
        {"later mount hides the earlier",
         "1 0 0:1 / / rw - rootfs rootfs rw\n5 1 0:33 / / rw - tmpfs none rw\n", "none"},
        {"no mount on /", "5 1 0:33 / /home rw - ext4 /dev/sda3 rw\n", ""},
    };
    for (const auto& c : cases) {
        TempTree tree;
        // The test creates nothing at the link's target, so the name sda2 has to come from the
        // link's own text.
        tree.file("/proc/self/mountinfo", c.mountinfo)
            .link("/sys/dev/block/8:2", "../../devices/x/block/sda/sda2");
        const auto volume = makeLinuxDiskSource(tree.root())->startupVolume();
        ASSERT_TRUE(volume) << c.what;
        EXPECT_EQ(volume->name, c.name) << c.what;
    }
}

TEST(DiskSource, MountInfoEscapesAndOptionalFields) {
    // The number of fields before the lone dash varies: two tags in the first line, none in the
    // second. File system and source are therefore found from the dash on. \040 is the octal code
    // the kernel writes for a space, in mount points and sources alike, and a line that does not
    // fit the form is skipped.
    const auto mounts = parseMountInfo(
        "31 22 0:40 / /media/usb\\040stick rw shared:3 master:1 - vfat /dev/sdc1 rw\n"
        "32 22 0:41 / /x rw - fuse.sshfs user@host:/a\\040b rw\n"
        "bad line\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/media/usb stick");
    EXPECT_EQ(mounts[0].fileSystem, "vfat");
    EXPECT_EQ(mounts[0].source, "/dev/sdc1");
    EXPECT_EQ(mounts[0].majorMinor, "0:40");
    EXPECT_EQ(mounts[1].source, "user@host:/a b");
}

TEST(DiskSource, MissingFilesGiveNothing) {
    TempTree empty;
    auto disks = makeLinuxDiskSource(empty.root());
    EXPECT_TRUE(disks->wholeDisks().empty());
    const auto volume = disks->startupVolume();  // the folder itself can still be measured
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->name, "");
    // A root folder that does not exist cannot be measured, so here there is no volume at all.
    EXPECT_FALSE(makeLinuxDiskSource(FsRoot("/nonexistent/korvista"))->startupVolume());
}

TEST(DiskSource, LiveMachineIsSane) {
    auto& disks = DiskSource::system();
    // The list may be empty, as on a machine without physical disks; the checks ask just that no
    // virtual device slips in.
    for (const auto& d : disks.wholeDisks()) {
        EXPECT_FALSE(d.name.starts_with("loop")) << d.name;
        EXPECT_FALSE(d.name.starts_with("dm-")) << d.name;
        EXPECT_FALSE(d.name.starts_with("zram")) << d.name;
    }
    const auto volume = disks.startupVolume();
    ASSERT_TRUE(volume);
    EXPECT_GT(volume->total, 0u);
    EXPECT_FALSE(volume->name.empty());
}

TEST(FakeDiskSource, ScriptsCountersAndVolume) {
    FakeDiskSource fake;
    // Pushed lists are handed out one per call in this order: first one disk, then none.
    fake.disks().push({DiskCounters{"sda", 1, 10, 20, 1, 1}});
    fake.disks().push({});
    fake.setStartupVolume(VolumeInfo{"Root", "/dev/sda1", "ext4", 100, 50, 60});
    EXPECT_EQ(fake.wholeDisks().size(), 1u);
    EXPECT_TRUE(fake.wholeDisks().empty());
    EXPECT_EQ(fake.startupVolume()->name, "Root");
    // Counts the calls to startupVolume, of which the line above made one.
    EXPECT_EQ(fake.volumeReads(), 1);
}
