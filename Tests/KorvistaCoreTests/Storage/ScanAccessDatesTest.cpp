// The storage scans read folders and files without changing when they were last opened: the "not opened for
// 90 days" and "old download" rules depend on those dates.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DuplicateFinder.hpp"
#include "KorvistaCore/Storage/LargeFilesScanner.hpp"
#include "StorageTestSupport.hpp"
#include "Support/Fakes/FakeVolumeSource.hpp"
#include "Support/ScratchMount.hpp"

using namespace korvista;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

constexpr time_t kDay = 86'400;

// Opened 200 days ago, changed 199 days ago: an access date older than the change, which even a relatime
// mount replaces on the next read.
void date(const fs::path& p) {
    const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const timespec times[2] = {{now - 200 * kDay, 0}, {now - 199 * kDay, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

time_t accessed(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_atim.tv_sec;
}

// Whether a plain read of a file and a listing of a folder set their access dates here; a file system
// mounted with noatime never does, and then nothing can be told.
bool plainReadsSetAccessDates(const ScratchDir& scratch) {
    const auto file = scratch.file("probe/file", 4096);
    const auto folder = file.parent_path();
    date(file);
    date(folder);
    const time_t fileBefore = accessed(file);
    const time_t folderBefore = accessed(folder);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[16];
    if (fd >= 0) {
        [[maybe_unused]] const auto n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
    }
    if (DIR* d = ::opendir(folder.c_str())) {
        while (::readdir(d) != nullptr) {
        }
        ::closedir(d);
    }
    return accessed(file) != fileBefore && accessed(folder) != folderBefore;
}

}  // namespace

TEST(ScanAccessDates, AMapADuplicateSearchAndALargeFilesScanKeepThem) {
    // Where the test's folder keeps no access dates (noatime), a file system of its own that sets them.
    std::optional<test::ScratchMount> mount;
    std::string parent = test::homeDir();
    if (!plainReadsSetAccessDates(ScratchDir(parent))) {
        mount.emplace(fs::path(parent) / "access-dates", 16 << 20, MS_STRICTATIME);
        if (!mount->mounted())
            GTEST_SKIP() << "this file system does not set access dates on reads (noatime), and "
                         << mount->error();
        parent = mount->path();
        ASSERT_TRUE(plainReadsSetAccessDates(ScratchDir(parent)));
    }
    ScratchDir home(parent);
    const std::vector<fs::path> copies{home.file("Downloads/Old/a.bin", 300'000),
                                       home.file("Downloads/Old/b.bin", 300'000),
                                       home.file("Downloads/Old/c.bin", 300'000)};
    const fs::path folder = home / "Downloads/Old";
    std::vector<fs::path> dated = copies;
    dated.push_back(folder);
    dated.push_back(home / "Downloads");
    for (const auto& p : dated) date(p);
    std::vector<time_t> before;
    for (const auto& p : dated) before.push_back(accessed(p));
    const auto unchanged = [&](const char* after) {
        for (std::size_t i = 0; i < dated.size(); ++i)
            EXPECT_EQ(accessed(dated[i]), before[i]) << dated[i] << " after " << after;
    };

    const auto index = DiskIndex::build(home.path());
    ASSERT_TRUE(index && index->id(folder));
    unchanged("the map");

    std::vector<std::string> paths;
    for (const auto& c : copies) paths.push_back(c.string());
    const auto groups = DuplicateFinder::find(paths, 1, 2, {});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].copies(), 3u);
    unchanged("the duplicate search");

    LargeFilesScanner::Places places;
    places.home = home.path();
    places.downloads = home / "Downloads";
    places.desktop = home / "Desktop";
    places.documents = home / "Documents";
    places.videos = home / "Videos";
    platform::FakeVolumeSource noVolumes;
    LargeFilesScanner scanner({home.path()}, places, noVolumes);
    EXPECT_FALSE(scanner.scan(100'000).empty());
    EXPECT_GT(CleanupPlan::allocatedSize(folder), 0u);
    unchanged("the large-files scan");
}
