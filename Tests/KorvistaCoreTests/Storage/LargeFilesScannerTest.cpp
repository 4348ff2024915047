/*
 * Runs the large-files scanner over small scratch homes and compares what it reports, both when it
 * walks the disk and when it judges a prepared index. The helpers create files with real disk
 * blocks and chosen ages, describe the home's folders to the scanner, and reduce its findings to
 * sorted pairs of path and kind. Ages count back from the current time, so the 90-day rules give
 * the same answer on any day. A folder has to be dated after its contents are made, because adding
 * an entry renews its modification time. Mounted images come from a fake volume source, which
 * stays empty in the tests that do not need them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/LargeFilesScanner.hpp"
#include "StorageTestSupport.hpp"
#include "Support/Fakes/FakeVolumeSource.hpp"

using namespace korvista;
using korvista::test::fileSpec;
using korvista::test::folderSpec;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;
using Kind = CleanupCandidate::Kind;

namespace {

// A double, so that ages may be fractions of a day, such as the 90.001 days used for the index.
constexpr double kDay = 86400;

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sets both times of an entry to so many days ago.
void age(const fs::path& p, double accessedDays, double modifiedDays) {
    // The cast drops the fraction of a second, so a date read back can be up to a second earlier
    // than the one asked for.
    const auto spec = [](double days) {
        const double t = now() - days * kDay;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(t);
        return ts;
    };
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {spec(accessedDays), spec(modifiedDays)};
    // NOFOLLOW dates a link itself, not its target. A failed ASSERT leaves only this function; the
    // calling test is marked as failed but runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A file that occupies `bytes` on disk (a multiple of the block size) without writing them.
fs::path allocate(const fs::path& p, uint64_t bytes, double ageDays = 1) {
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << p;
    if (bytes > 0) {
        // fallocate reserves real blocks, where merely extending the file would leave a hole with
        // a size but no space used. It rejects a length of 0, hence the check above.
        EXPECT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(bytes)), 0) << p;
    }
    ::close(fd);
    // Dated last, since creating and allocating the file set its times to now. The parent folder
    // keeps its fresh times unless a test dates it too.
    age(p, ageDays, ageDays);
    return p;
}

// A home of its own with the four named folders at their usual places.
LargeFilesScanner::Places placesIn(const fs::path& home) {
    LargeFilesScanner::Places p;
    p.home = home;
    p.downloads = home / "Downloads";
    p.desktop = home / "Desktop";
    p.documents = home / "Documents";
    p.videos = home / "Videos";
    p.imageMountFolders = {"/media/al", "/run/media/al", "/mnt"};
    return p;
}

// The home folder comes last, after the four folders inside it. The progress and cancel tests rely
// on this order, and the expected lists show that the home walk does not report the finds of those
// folders again.
std::vector<fs::path> rootsOf(const LargeFilesScanner::Places& p) {
    return {p.downloads, p.desktop, p.documents, p.videos, p.home};
}

// Sorts by bytes, so capitals come before small letters: "Downloads/Pack.deb" stands before
// "Downloads/ancient.pkg". The scanner's own order is lost here and needs a check of its own.
std::vector<std::pair<std::string, Kind>> kinds(const std::vector<CleanupCandidate>& found,
                                                const fs::path& home) {
    std::vector<std::pair<std::string, Kind>> out;
    for (const auto& c : found) out.emplace_back(fs::relative(c.url, home).string(), c.kind);
    std::sort(out.begin(), out.end());
    return out;
}

// The pointer leads into `found` and lasts only as long as that vector; null means the path was
// not reported.
const CleanupCandidate* find(const std::vector<CleanupCandidate>& found, const fs::path& url) {
    for (const auto& c : found)
        if (c.url == url) return &c;
    return nullptr;
}

// Lists no mounts, so scans that use it can find no disk images. Tests that need mounts fill a
// source of their own.
platform::FakeVolumeSource noVolumes;

}  // namespace

TEST(CleanupCandidate, KindTextsAndPrecedence) {
    for (const auto& [kind, text] : kCleanupCandidateKindNames) {
        EXPECT_EQ(toString(kind), text);
    }
    // An old download wins over a large file although it is declared after it.
    EXPECT_LT(precedence(Kind::installer), precedence(Kind::oldDownload));
    // The lower number wins: a file that is an installer, an old download and large at once, like
    // ancient.pkg below, counts as an installer.
    EXPECT_LT(precedence(Kind::oldDownload), precedence(Kind::largeFile));
}

TEST(LargeFilesScanner, DiskWalkFindsEachKindWithItsPrecedence) {
    ScratchDir home;
    const auto places = placesIn(home.path());
    constexpr uint64_t minimum = 30'000'000;
    constexpr uint64_t justOverDownload = 20'000'768;  // 4,883 blocks: the first size above 20 MB
    constexpr uint64_t justUnderDownload = 19'996'672;
    constexpr uint64_t large = 30'003'200;

    allocate(home / "Desktop/tool.dmg", 4096);  // an installer of any size
    allocate(home / "Videos/tool.dmg", 4096);   // no installer place, too small
    allocate(home / "Downloads/old.tar", justOverDownload, 100);
    allocate(home / "Downloads/recent.tar", large, 1);  // opened yesterday: only large
    // Old enough at 100 days, but one block of 4,096 bytes below the first size over 20 MB, and
    // also below the minimum, so it is not reported at all.
    allocate(home / "Downloads/stale-small.tar", justUnderDownload, 100);
    allocate(home / "Downloads/ancient.pkg", large, 400);  // installer beats old download and large
    allocate(home / "Downloads/Pack.deb", 4096, 1);
    // A bundle is judged as a whole: the result names Big.app, never the payload inside it.
    // Small.app stays below the minimum.
    allocate(home / "Documents/Big.app/Contents/payload", large);
    allocate(home / "Documents/Small.app/Contents/payload", 1'000'000);
    allocate(home / "Documents/report.pdf", large);
    allocate(home / "project/Build.xcarchive", 4096);         // any size
    allocate(home / "project/node_modules/huge.bin", large);  // skipped folder
    allocate(home / ".cache/huge.bin", large);                // dot-named
    allocate(home / "Library/huge.bin", large);               // never walked
    // Following the link would report the same 30 MB a second time under Desktop.
    fs::create_symlink(home / "Documents/report.pdf", home / "Desktop/link.pdf");

    // A stale top-level folder of Downloads: one old download for the folder, and what qualifies inside it.
    for (int i = 0; i < 5; ++i)
        allocate(home / ("Downloads/OldStuff/part" + std::to_string(i)), 5'001'216, 200);
    // Old and above 20 MB, so it gets an entry beside its folder's. The five parts, about 5 MB
    // each, are too small for that and only add to the folder.
    allocate(home / "Downloads/OldStuff/big.bin", large, 200);
    // Must follow the allocations above: each new file sets the folder's modification time to now,
    // and the folder would no longer be stale.
    age(home / "Downloads/OldStuff", 150, 150);

    LargeFilesScanner scanner(rootsOf(places), places, noVolumes);
    const auto found = scanner.scan(minimum);
    const std::vector<std::pair<std::string, Kind>> expected{
        {"Desktop/tool.dmg", Kind::installer},
        {"Documents/Big.app", Kind::largeFile},
        {"Documents/report.pdf", Kind::largeFile},
        {"Downloads/OldStuff", Kind::oldDownload},
        {"Downloads/OldStuff/big.bin", Kind::oldDownload},
        {"Downloads/Pack.deb", Kind::installer},
        {"Downloads/ancient.pkg", Kind::installer},
        {"Downloads/old.tar", Kind::oldDownload},
        {"Downloads/recent.tar", Kind::largeFile},
        {"project/Build.xcarchive", Kind::xcodeArchive},
    };
    EXPECT_EQ(kinds(found, home.path()), expected);

    // A folder counts its own blocks as well as everything inside it.
    const auto* folder = find(found, home / "Downloads/OldStuff");
    ASSERT_TRUE(folder);
    // 5 × 5,001,216 + 30,003,200 = 55,009,280 bytes, plus the folder's own blocks, which are read
    // from the disk because they depend on the file system. big.bin is counted here and again in
    // its own entry.
    EXPECT_EQ(folder->bytes, 5 * 5'001'216 + large + test::allocatedBytes(home / "Downloads/OldStuff"));
    const auto* bundle = find(found, home / "Documents/Big.app");
    ASSERT_TRUE(bundle);
    // Only a lower bound, as the blocks of the bundle's folders may come on top of the payload.
    EXPECT_GE(bundle->bytes, large);
    ASSERT_TRUE(find(found, home / "Downloads/old.tar")->lastOpened);
    // The five seconds allow for the whole-second dates and for the time passed since the file was
    // dated.
    EXPECT_NEAR(*find(found, home / "Downloads/old.tar")->lastOpened, now() - 100 * kDay, 5);

    // Largest first, equal sizes by path.
    for (std::size_t i = 1; i < found.size(); ++i) {
        EXPECT_GE(found[i - 1].bytes, found[i].bytes);
        if (found[i - 1].bytes == found[i].bytes) {
            // Strictly less, so the same path listed twice would fail as well. Several finds here
            // take 4,096 bytes, which puts the rule to use.
            EXPECT_LT(found[i - 1].url, found[i].url);
        }
    }
}

TEST(LargeFilesScanner, ProgressNamesEveryRootAndPlaceOnce) {
    ScratchDir home;
    auto places = placesIn(home.path());
    // The folders must exist, because a missing root is dropped and would change every fraction
    // below.
    for (const auto* name : {"Downloads", "Desktop", "Documents", "Videos"})
        fs::create_directories(home / name);
    std::vector<std::pair<double, std::string>> reports;
    const auto record = [&](double f, const std::string& text) { reports.emplace_back(f, text); };

    // Every root exists and is empty: each is named at its start and its end, then the three places.
    LargeFilesScanner(rootsOf(places), places, noVolumes).scan(1, record);
    // Five roots and three places make eight steps. Root number i, counted from 0, reports i/8
    // when it starts and (i+1)/8 when it ends, a place reports only its start, and an empty text
    // at 1.0 closes the scan.
    const std::vector<std::pair<double, std::string>> expected{{0.0 / 8, "Downloads"},
                                                               {1.0 / 8, "Downloads"},
                                                               {1.0 / 8, "Desktop"},
                                                               {2.0 / 8, "Desktop"},
                                                               {2.0 / 8, "Documents"},
                                                               {3.0 / 8, "Documents"},
                                                               {3.0 / 8, "Videos"},
                                                               {4.0 / 8, "Videos"},
                                                               {4.0 / 8, "Home"},
                                                               {5.0 / 8, "Home"},
                                                               {5.0 / 8, "Developer archives"},
                                                               {6.0 / 8, "iOS Backups"},
                                                               {7.0 / 8, "Disk Images"},
                                                               {1.0, ""}};
    // The home walk also names its top-level entries (the four folders) between its two reports.
    std::vector<std::pair<double, std::string>> withoutItems;
    // Both comparisons are strict, so the home walk's own reports at 4/8 and 5/8 stay in. Eighths
    // are exact in binary, which makes comparing them directly reliable.
    for (const auto& r : reports)
        if (!(r.first > 4.0 / 8 && r.first < 5.0 / 8)) withoutItems.push_back(r);
    EXPECT_EQ(withoutItems, expected);

    // A missing root is dropped and a repeated one walked once; with none left the home folder is walked.
    reports.clear();
    // The trailing slash still means the same folder, so one root is left. With the three places
    // that makes four steps, and the first place is reported at 1/4, after the two reports for
    // Desktop.
    LargeFilesScanner({home / "Nowhere", home / "Desktop", home / "Desktop/"}, places, noVolumes)
        .scan(1, record);
    EXPECT_EQ(reports.front(), (std::pair<double, std::string>{0.0, "Desktop"}));
    EXPECT_EQ(reports[2], (std::pair<double, std::string>{1.0 / 4, "Developer archives"}));
    reports.clear();
    LargeFilesScanner({home / "Nowhere"}, places, noVolumes).scan(1, record);
    EXPECT_EQ(reports.front(), (std::pair<double, std::string>{0.0, "Home"}));
}

TEST(LargeFilesScanner, DefaultRootsFollowTheUserDirs) {
    const fs::path home = test::homeDir();
    // The variable must be set for the test run: a path cannot be built from a null pointer.
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // roots are read. Desktop and Documents are left out on purpose and take their usual names
    // under the home folder.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                                                "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n";
    const auto roots = LargeFilesScanner::defaultRoots();
    // Removed before the check, so that the settings do not reach later tests even if the
    // comparison fails.
    fs::remove(config / "user-dirs.dirs");
    EXPECT_EQ(roots, (std::vector<fs::path>{home / "Téléchargements", home / "Desktop", home / "Documents",
                                            home / "Vidéos", home}));
}

TEST(LargeFilesScanner, CancelInTheThirdRootKeepsWhatWasRecorded) {
    ScratchDir home;
    const auto places = placesIn(home.path());
    allocate(home / "Downloads/a.iso", 4096);
    allocate(home / "Desktop/b.dmg", 4096);
    allocate(home / "Documents/c.pkg", 4096);
    allocate(home / "Documents/Open.app/payload", 8192);  // a bundle still open when the walk stops
    allocate(home / "Videos/film.mkv", 4096);
    allocate(home / "loose.bin", 4096);

    LargeFilesScanner scanner(rootsOf(places), places, noVolumes);
    std::vector<std::string> texts;
    // Cancels from inside the progress callback, while the scan is still running, as soon as the
    // third root is named.
    const auto found = scanner.scan(4096, [&](double, const std::string& text) {
        texts.push_back(text);
        if (text == "Documents") scanner.cancel();
    });
    // Installers of the first three roots are kept, c.pkg included. Open.app is missing because
    // its size was not complete, and film.mkv and loose.bin because their roots were never
    // reached.
    EXPECT_EQ(kinds(found, home.path()),
              (std::vector<std::pair<std::string, Kind>>{{"Desktop/b.dmg", Kind::installer},
                                                         {"Documents/c.pkg", Kind::installer},
                                                         {"Downloads/a.iso", Kind::installer}}));
    // A cancelled disk walk still sends its closing report with the empty text, but names no
    // further root or place.
    EXPECT_EQ(texts.back(), "");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Videos"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Developer archives"), 0);

    // The next scan of the same object runs in full.
    LargeFilesScanner again(rootsOf(places), places, noVolumes);
    // The three installers, Open.app, film.mkv and loose.bin. The minimum is inclusive: the last
    // two take exactly 4,096 bytes.
    EXPECT_EQ(again.scan(4096).size(), 6u);
}

TEST(LargeFilesScanner, ArchivesBackupsAndOldDiskImagesFromTheirPlaces) {
    ScratchDir home;
    const auto places = placesIn(home.path());
    allocate(home / "Library/Developer/Xcode/Archives/App.xcarchive/Products/app", 65536);
    allocate(home / "Library/Developer/Xcode/Archives/2024-05-01/Dated.xcarchive/app", 65536);  // not direct
    allocate(home / "Library/Application Support/MobileSync/Backup/00008101-A/Manifest.db", 131072);
    allocate(home / "Library/Application Support/MobileSync/Backup/00008101-A/node_modules/x", 131072);

    platform::FakeVolumeSource volumes;
    // 100 days, past the 90-day limit; the mounts differ in which of their dates is the old one.
    const double old = now() - 100 * kDay;
    // Enters a mount in all three tables of the fake under the same path: the list, the times of
    // its root folder and its capacity. The space used is total minus available.
    const auto mount = [&](std::string path, std::string file, std::optional<double> birth, double modified,
                           uint64_t total, uint64_t available, bool noatime = false) {
        platform::MountedVolume v;
        v.path = path;
        v.device = "loop0";
        v.backingFile = std::move(file);
        v.noatime = noatime;
        volumes.list.push_back(v);
        volumes.rootTimes[path] = platform::FileTimes{birth, modified, modified + 10};
        volumes.capacities[path] = platform::VolumeCapacity{total, available, std::nullopt, available};
    };
    // Created long ago but modified just now: the creation date decides. The ending .ISO counts in
    // capitals too, and 5,000,000,000 − 2,000,000,000 leaves 3,000,000,000 bytes used.
    mount("/media/al/Ubuntu 24.04", "/home/al/ubuntu.ISO", old, now(), 5'000'000'000, 2'000'000'000);
    // The reverse case: an old modification date does not help, since the volume was created only
    // 10 days ago.
    mount("/media/al/Fresh", "/home/al/fresh.iso", now() - 10 * kDay, old, 5'000'000'000, 0);
    // Linux adds " (deleted)" to the name of a backing file that was removed while in use; the
    // ending .dmg has to be recognised in front of it.
    mount("/run/media/al/Old", "/home/al/Old.dmg (deleted)", std::nullopt, old, 1000, 400, true);
    mount("/mnt/data", "/home/al/data.img", old, old, 5000, 0);          // no disk image name
    mount("/srv/image", "/home/al/srv.iso", old, old, 5000, 0);          // not a mount folder of the user
    mount("/media/al/Full", "/home/al/full.iso", old, old, 5000, 5000);  // nothing used
    // A system running from an image file: the root file system must not be offered as an old disk
    // image.
    platform::MountedVolume root;
    root.path = "/";
    root.backingFile = "/x.iso";
    volumes.list.push_back(root);

    // No file reaches a minimum of 10^12 bytes, so whatever is found comes from the special places
    // and the mounts. The missing root makes the scan walk the home folder instead.
    const auto found = LargeFilesScanner({home / "Nowhere"}, places, volumes).scan(1'000'000'000'000);
    const auto* archive = find(found, home / "Library/Developer/Xcode/Archives/App.xcarchive");
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->kind, Kind::xcodeArchive);
    EXPECT_GE(archive->bytes, 65536u);
    // The disk scan takes only archives lying directly in Archives, not those in a dated folder
    // below it. The index walk further down does report those.
    EXPECT_FALSE(find(found, home / "Library/Developer/Xcode/Archives/2024-05-01/Dated.xcarchive"));
    const auto* backup = find(found, home / "Library/Application Support/MobileSync/Backup/00008101-A");
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->kind, Kind::iosBackup);
    // Manifest.db alone takes 131,072 bytes; with the file in node_modules the sum would be at
    // least 262,144.
    EXPECT_LT(backup->bytes, 2u * 131072);  // the skipped folder's contents are not counted

    const auto* ubuntu = find(found, "/media/al/Ubuntu 24.04");
    ASSERT_TRUE(ubuntu);
    EXPECT_EQ(ubuntu->kind, Kind::oldDiskImageMount);
    EXPECT_EQ(ubuntu->bytes, 3'000'000'000u);
    const auto* deleted = find(found, "/run/media/al/Old");
    ASSERT_TRUE(deleted);  // dated by its modification time, kept without access times
    EXPECT_EQ(deleted->bytes, 600u);
    // Mounted with noatime, so its access time says nothing about use and no date is given,
    // although the fake supplies one.
    EXPECT_FALSE(deleted->lastOpened);
    // The archive, the backup and two mounts; the other four mounts and the root are left out.
    EXPECT_EQ(found.size(), 4u);
}

TEST(LargeFilesScanner, IndexWalkJudgesTheMapWithTheSameRules) {
    ScratchDir home;
    const auto places = placesIn(home.path());
    // Seconds since 1970 in the 32 bits of an index record; a plain 0 in the tree below stands for
    // a file without dates.
    const auto t = [](double days) { return static_cast<uint32_t>(now() - days * kDay); };
    const uint8_t other = 8;
    using test::TreeSpec;
    // The files in Downloads sit on the limits: exact.tar has just 20,000,000 bytes and was
    // changed 90.001 days ago, some 86 seconds past the limit, while under.tar is one byte too
    // small. undated.tar has no dates and still counts as old. "Library" and "library" differ only
    // in case, and the contents of the second are judged like those of any other folder.
    const std::vector<TreeSpec> top{
        folderSpec(
            "Downloads",
            {folderSpec("OldFolder", {fileSpec("inner.bin", 30'000'000, other, t(200), t(200))}),
             fileSpec("exact.tar", 20'000'000, other, t(91), t(90.001)),
             fileSpec("under.tar", 19'999'999, other, t(91), t(91)),
             fileSpec("undated.tar", 25'000'000, other, 0, 0), fileSpec("setup.deb", 10, other, t(1), t(1))}),
        folderSpec("Videos", {folderSpec("Mid", {fileSpec("a.xcarchive", 15'000'000, other, t(1), t(1))})}),
        folderSpec("Documents", {folderSpec("Mid", {fileSpec("b.xcarchive", 15'000'000, other, t(1), t(1))}),
                                 folderSpec("Big.app", {fileSpec("payload", 600'000'000)}),
                                 folderSpec("Tool.app", {fileSpec("payload", 1'000'000)})}),
        folderSpec(
            "Library",
            {folderSpec(
                 "Developer",
                 {folderSpec("Xcode", {folderSpec("Archives",
                                                  {folderSpec("One.xcarchive", {fileSpec("x", 5)}),
                                                   folderSpec("2024-05-01", {folderSpec("Two.xcarchive",
                                                                                        {fileSpec("y", 7)})}),
                                                   folderSpec("Empty.xcarchive", {})})})}),
             fileSpec("huge.bin", 900'000'000)}),
        folderSpec("library", {fileSpec("huge.bin", 800'000'000)}),
        folderSpec(".hidden", {fileSpec("huge.bin", 800'000'000)}),
        folderSpec("Small", {fileSpec("Thing.app", 1)}),
    };
    const auto index = test::makeIndex(home.path().string(), top);
    // The hand-built index holds its dates: its file system's access-time setting is the scratch folder's.
    LargeFilesScanner scanner({}, places, noVolumes);
    std::vector<std::pair<double, std::string>> reports;
    const auto found = scanner.scan(
        *index, 500'000'000, [&](double f, const std::string& text) { reports.emplace_back(f, text); });
    // inner.bin is covered by the entry of OldFolder. Tool.app is below 500,000,000 bytes, and
    // Empty.xcarchive has no contents to count. The archive in Videos/Mid is not listed, although
    // the one of equal size in Documents/Mid is.
    const std::vector<std::pair<std::string, Kind>> expected{
        {"Documents/Big.app", Kind::largeFile},
        {"Documents/Mid/b.xcarchive", Kind::xcodeArchive},
        {"Downloads/OldFolder", Kind::oldDownload},
        {"Downloads/exact.tar", Kind::oldDownload},
        {"Downloads/setup.deb", Kind::installer},
        {"Downloads/undated.tar", Kind::oldDownload},
        {"Library/Developer/Xcode/Archives/2024-05-01/Two.xcarchive", Kind::xcodeArchive},
        {"Library/Developer/Xcode/Archives/One.xcarchive", Kind::xcodeArchive},
        {"library/huge.bin", Kind::largeFile},
    };
    EXPECT_EQ(kinds(found, home.path()), expected);
    // The index is judged in one pass, so there is one report for the home folder instead of one
    // per root, then the backups at 0.9 and the closing report.
    EXPECT_EQ(reports,
              (std::vector<std::pair<double, std::string>>{{0.0, "Home"}, {0.9, "iOS Backups"}, {1.0, ""}}));
}

TEST(LargeFilesScanner, IndexWalkCancelledGivesNothing) {
    ScratchDir home;
    std::vector<test::TreeSpec> top;
    // Puts 1,100 folders in front of big.bin, which with 900 bytes would pass the minimum of 100,
    // so the walk still has plenty ahead of it when the first report cancels it.
    for (int i = 0; i < 1100; ++i) top.push_back(folderSpec("f" + std::to_string(i), {fileSpec("x", 1)}));
    top.push_back(fileSpec("big.bin", 900));
    const auto index = test::makeIndex(home.path().string(), top);
    LargeFilesScanner scanner({}, placesIn(home.path()), noVolumes);
    std::vector<std::string> texts;
    const auto found = scanner.scan(*index, 100, [&](double, const std::string& text) {
        texts.push_back(text);
        scanner.cancel();
    });
    // Unlike the disk walk, a cancelled index walk drops everything, and it sends no closing
    // report with an empty text either.
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(texts, (std::vector<std::string>{"Home"}));
}
