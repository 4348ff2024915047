// Where each scan root's index and growth files live, and the key that tells roots apart.
#include <gtest/gtest.h>

#include <fstream>

#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "StorageTestSupport.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

// The expected values are 64-bit FNV-1a in lower-case hex. The value for "/" appears again in the
// startup disk's file names below, so a change of hash would leave files stored under the old
// names unfound.
TEST(DiskIndexCache, StableHashIsFnv1aInShortHex) {
    struct Case {
        const char* text;
        const char* hash;
    };
    const Case cases[] = {{"", "cbf29ce484222325"},
                          {"/", "af63a24c860189fe"},
                          {"abc", "e71fa2190541574b"},
                          {"a", "af63dc4c8601ec8c"}};
    for (const auto& c : cases) EXPECT_EQ(DiskIndexCache::stableHash(c.text), c.hash) << c.text;
    // No leading zeros: some text hashes below 2^60. Find one by walking short texts.
    bool shortOne = false;
    // Sixteen hex digits hold 64 bits, so about one hash in sixteen starts with a zero digit that
    // must be left out. The loop ends at the first short hash, long before 5000.
    for (int i = 0; i < 5000 && !shortOne; ++i) {
        const std::string h = DiskIndexCache::stableHash(std::to_string(i));
        EXPECT_NE(h.front(), '0');
        shortOne = h.size() < 16;
    }
    EXPECT_TRUE(shortOne);
}

TEST(DiskIndexCache, LocationsAndNames) {
    const fs::path folder = "/c/at.quorvel.korvista";
    const auto home = DiskIndexCache::home(folder);
    EXPECT_EQ(home.root, standardizedPath(Paths::home()));
    EXPECT_EQ(home.cacheURL, folder / "diskindex.bin");
    EXPECT_EQ(home.growthURL, folder / "growth.json");

    const auto disk = DiskIndexCache::startupDisk(folder);
    EXPECT_EQ(disk.root, fs::path("/"));
    EXPECT_EQ(disk.cacheURL, folder / "diskindex-af63a24c860189fe.bin");
    EXPECT_EQ(disk.growthURL, folder / "growth-af63a24c860189fe.json");

    const auto keyed = DiskIndexCache::location("/x", std::string("k1"), folder);
    EXPECT_EQ(keyed.cacheURL, folder / "diskindex-k1.bin");
    EXPECT_EQ(keyed.root, fs::path("/x"));

    // The root loses its trailing slash, but the hash covers the path as passed, then a bar, then
    // the UUID. Two spellings of one folder thus get two cache files, so a caller must settle on
    // one spelling first.
    const auto vol = DiskIndexCache::volume("/media/usb/", std::string("ABCD-1234"), folder);
    EXPECT_EQ(vol.root, fs::path("/media/usb"));
    EXPECT_EQ(vol.cacheURL,
              folder / ("diskindex-" + DiskIndexCache::stableHash("/media/usb/|ABCD-1234") + ".bin"));
    EXPECT_NE(vol, DiskIndexCache::volume("/media/usb", std::string("ABCD-1234"), folder));
    EXPECT_EQ(DiskIndexCache::volume("/v", std::nullopt, folder).cacheURL,
              folder / ("diskindex-" + DiskIndexCache::stableHash("/v|") + ".bin"));

    EXPECT_EQ(DiskIndexCache::folder(), Paths::caches());
    EXPECT_EQ(DiskIndexCache::folder().filename(), "at.quorvel.korvista");
}

TEST(DiskIndexCache, MountedVolumeFromTheMountTable) {
    test::ScratchDir base;
    fs::create_directories(base / "proc/self");
    fs::create_directories(base / "media/usb stick/inside");
    fs::create_directories(base / "srv");
    fs::create_directories(base / "dev/disk/by-uuid");
    fs::create_directories(base / "sys/class/block/nvme0n1p2");
    // In each line the third field is the device's major and minor number and the fifth the mount
    // point, where \040 stands for a space. After the lone dash come the file system type and the
    // source.
    std::ofstream(base / "proc/self/mountinfo")
        << "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
           "40 27 8:17 / /media/usb\\040stick rw,nosuid - vfat /dev/sdb1 rw\n"
           "41 27 259:2 / /srv rw - ext4 /dev/mapper/data rw\n"
           "42 27 0:50 / /tmp rw - tmpfs tmpfs rw\n";
    // The link leads to dev/sdb1 in the scratch folder, which is not created, so the match has to
    // work from the link's target name alone.
    fs::create_symlink("../../sdb1", base / "dev/disk/by-uuid/1234-ABCD");
    fs::create_symlink("../../nvme0n1p2", base / "dev/disk/by-uuid/aaaa-bbbb");
    // The mount table names /dev/mapper/data for /srv, and no UUID link points there. The pair
    // 259:2, found here and in the table, leads to nvme0n1p2 and from there to its UUID.
    std::ofstream(base / "sys/class/block/nvme0n1p2/dev") << "259:2\n";
    const platform::FsRoot fsRoot(base.path());
    const fs::path folder = "/c";

    const auto usb = DiskIndexCache::mountedVolume("/media/usb stick/", folder, fsRoot);
    ASSERT_TRUE(usb);
    EXPECT_EQ(*usb, DiskIndexCache::volume("/media/usb stick", std::string("1234-ABCD"), folder));
    // Here the trailing slash is dropped before the key is made, so both spellings share one cache
    // file.
    EXPECT_EQ(DiskIndexCache::mountedVolume("/media/usb stick", folder, fsRoot), usb);
    // Matched through the device numbers when the names differ.
    EXPECT_EQ(DiskIndexCache::mountedVolume("/srv", folder, fsRoot),
              DiskIndexCache::volume("/srv", std::string("aaaa-bbbb"), folder));
    // A folder inside a volume, a path that is not there, a volume without a UUID.
    EXPECT_FALSE(DiskIndexCache::mountedVolume("/media/usb stick/inside", folder, fsRoot));
    EXPECT_FALSE(DiskIndexCache::mountedVolume("/media/gone", folder, fsRoot));
    fs::create_directories(base / "tmp");
    // tmpfs has no UUID link, yet the mount still counts as a volume; the UUID part of its key
    // stays empty.
    EXPECT_EQ(DiskIndexCache::mountedVolume("/tmp", folder, fsRoot),
              DiskIndexCache::volume("/tmp", std::nullopt, folder));
    // "/" is a volume keyed by its UUID, not the startup disk's location.
    EXPECT_NE(DiskIndexCache::mountedVolume("/", folder, fsRoot), DiskIndexCache::startupDisk(folder));
}

}  // namespace
}  // namespace korvista
