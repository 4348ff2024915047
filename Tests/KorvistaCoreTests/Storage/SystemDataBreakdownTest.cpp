/*
 * Checks how SystemDataBreakdown finds and sizes reclaimable space, using scratch folders in place
 * of the real home, journal and swap. A test fills a Places value, lays out files whose block
 * counts sit close to the size limits, and then either inspects the Plan, which lists candidate
 * paths, or calls measure, which sizes them and returns groups of items. Items are looked up by
 * id, and their sizes, shown locations and removable paths are compared. Some tests call the
 * helpers for sizes, overlaps, log names and backup records directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"
#include "StorageTestSupport.hpp"

using namespace korvista;
using namespace korvista::SystemDataBreakdown;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// A file holding exactly `bytes` of blocks (a multiple of 4096), made without writing them.
fs::path blocks(const fs::path& p, uint64_t bytes) {
    // Each folder created here takes up blocks of its own, which the measured totals include; the
    // sizes chosen in the tests allow for that.
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // EXPECT is used since ASSERT returns without a value and so can't be used in a function that
    // returns one.
    EXPECT_GE(fd, 0);
    // fallocate reserves real blocks, which a sparse file made by truncation would not have. It
    // fails for a length of zero, so bytes must be above that.
    EXPECT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(bytes)), 0);
    ::close(fd);
    return p;
}

// Builds the minimal set of places inside the scratch home. With ownCacheFolder the cache folder
// is moved away from ~/.cache, so that both exist side by side; swap, journal and the like are
// added by the tests that need them.
Places placesIn(const ScratchDir& home, bool ownCacheFolder = false) {
    Places p;
    p.home = home.path();
    p.cacheHome = ownCacheFolder ? home / "xdg-cache" : home / ".cache";
    p.dataHome = home / ".local/share";
    return p;
}

// Returns a pointer into groups, or null when no item has the id. It is valid only while that
// vector lives unchanged, so don't pass a temporary, and check for null before reading fields.
const ReclaimableItem* itemWith(const std::vector<Group>& groups, const std::string& id) {
    for (const auto& g : groups)
        for (const auto& i : g.items)
            if (i.id == id) return &i;
    return nullptr;
}

}  // namespace

TEST(SystemDataBreakdown, CachesAtTheirEdgesToolsAndSwap) {
    ScratchDir home;
    // An app cache of at least 50 MB of its own, one just under it pooled, and a tool cache at 1 MB.
    const uint64_t atEdge = 50'003'968;     // the first block count above 50,000,000
    // In blocks of 4096 the limit falls between 12207, which is 49,999,872 bytes, and 12208, which
    // is 50,003,968.
    const uint64_t underEdge = 49'999'872;  // the last one below
    // One block is taken off for the folder itself, so that file and folder together come to
    // exactly atEdge.
    blocks(home / ".cache/com.example.Big/a", atEdge - 4096);
    blocks(home / ".cache/Small/a", underEdge - 4096);
    blocks(home / ".cache/pip/wheels/w", 1'003'520);        // over 1 MB
    // The file has 987,136 bytes; the yarn and v6 folders add a block each, giving 995,328, just
    // short of 1,000,000.
    blocks(home / ".cache/yarn/v6/x", 999'424 - 3 * 4096);  // under 1 MB with its folders
    blocks(home / ".npm/_cacache/index", 2'000'000 + 3 * 4096);
    // The SDK images and the Gradle caches are far below 1 MB yet expected as items, so the
    // minimum for tool caches doesn't apply to them.
    blocks(home / "Android/Sdk/system-images/android-34/img", 40960);
    // A file linked three times inside one measured folder counts once.
    const auto once = blocks(home / ".gradle/caches/jar", 81920);
    fs::create_hard_link(once, home / ".gradle/caches/jar2");
    fs::create_hard_link(once, home / ".gradle/caches/jar3");
    auto places = placesIn(home);
    places.swapFiles = {blocks(home / "swapfile", 8'388'608)};

    // Knows one id only. Big gets a readable title from it, while the rest must cope with an empty
    // answer.
    const auto resolve = [](const std::string& id) -> std::optional<std::string> {
        if (id == "com.example.Big") return "Big App";
        return std::nullopt;
    };
    HiddenSpace::Summary hidden;
    hidden.snapshots = {
        {"/.snapshots/3/snapshot", HiddenSpace::Snapshot::Kind::timeMachine, true, 1.0, "snapper"}};
    std::vector<std::pair<double, std::string>> progress;
    // The lock lets reports come from more than one thread without damaging the vector.
    std::mutex m;
    const auto groups = measure(
        places, [&] { return hidden; }, resolve, {},
        [&](double f, const std::string& label) {
            std::lock_guard guard(m);
            progress.emplace_back(f, label);
        });

    std::vector<std::string> ids;
    for (const auto& g : groups) ids.push_back(g.id);
    // The groups come in a fixed order that has nothing to do with their sizes.
    EXPECT_EQ(ids, (std::vector<std::string>{"developer", "caches", "macos"}));  // empty groups left out

    const auto* big = itemWith(groups, "sd:cache:com.example.Big");
    // ASSERT ends the test on a null pointer, so the lines below can read the item.
    ASSERT_TRUE(big);
    EXPECT_EQ(big->title, "Big App cache");
    EXPECT_EQ(big->bundleID, "com.example.Big");
    EXPECT_EQ(big->location, "~/.cache/com.example.Big");
    EXPECT_EQ(big->bytes, atEdge);
    const auto* pool = itemWith(groups, "sd:cache:other");
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->location, "~/.cache");  // the cache folder as it is shown
    // The pool equals the Small folder alone, so neither pip, listed by itself, nor yarn, too
    // small to list, is added to it.
    EXPECT_EQ(pool->bytes, underEdge);
    ASSERT_TRUE(itemWith(groups, "sd:cache:pip"));
    EXPECT_EQ(itemWith(groups, "sd:cache:pip")->urls.size(), 1u);  // its two places are one folder here
    EXPECT_FALSE(itemWith(groups, "sd:cache:yarn"));               // below 1 MB
    ASSERT_TRUE(itemWith(groups, "sd:cache:npm"));
    // Counted per link the jar would come to 245,760 bytes; the three names share one file, so
    // 81,920 plus the folder's own blocks is right.
    EXPECT_EQ(itemWith(groups, "sd:dev:gradle-caches")->bytes,
              81920u + test::allocatedBytes(home / ".gradle/caches"));
    EXPECT_EQ(itemWith(groups, "sd:dev:android-system-images")->location, "~/Android/Sdk/system-images");

    const auto* swap = itemWith(groups, "sd:macos:swap");
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->bytes, 8'388'608u);
    // An item without urls is shown with its size but offers no path to remove.
    EXPECT_TRUE(swap->urls.empty());
    ASSERT_TRUE(itemWith(groups, "sd:macos:snapshots"));
    // The summary above was given a snapshot and no purgeable amount, so that item must not
    // appear.
    EXPECT_FALSE(itemWith(groups, std::string(purgeableID)));
    EXPECT_EQ(groups.back().title, "Managed by Linux");

    // Caches sorted largest first; progress ends with 1 after a report per path.
    const auto& caches = groups[1].items;
    for (std::size_t i = 1; i < caches.size(); ++i) EXPECT_GE(caches[i - 1].bytes, caches[i].bytes);
    EXPECT_EQ(progress.front(), (std::pair<double, std::string>{0.0, ""}));
    EXPECT_EQ(progress.back(), (std::pair<double, std::string>{1.0, ""}));
    // The two extra reports are the opening 0 and the closing 1.
    EXPECT_EQ(progress.size(), Plan(places).pathsToMeasure().size() + 2);
}

TEST(SystemDataBreakdown, ASeparateHomeCacheFolderListsItsToolsFromFiftyMegabytes) {
    ScratchDir home;
    blocks(home / ".cache/huggingface/hub/model", 50'003'968);
    // With its folder's block this comes to 49,999,872 bytes, one block under the limit.
    blocks(home / ".cache/small-tool/x", 49'995'776);
    blocks(home / "xdg-cache/app/x", 4096);
    const Plan plan(placesIn(home, true));
    // The plan lists both folders regardless of size; the 50 MB limit is applied later, once
    // measure knows how big they are.
    EXPECT_EQ(plan.dotCaches.size(), 2u);
    const auto groups = measure(placesIn(home, true), {}, {});
    const auto* hf = itemWith(groups, "sd:dotcache:huggingface");
    ASSERT_TRUE(hf);
    EXPECT_EQ(hf->title, "Hugging Face models");
    EXPECT_FALSE(itemWith(groups, "sd:dotcache:small-tool"));  // not pooled either
    // The pool collects small folders of the cache folder proper, here xdg-cache, so small-tool
    // from ~/.cache is not in it.
    EXPECT_EQ(itemWith(groups, "sd:cache:other")->urls, (std::vector<fs::path>{home / "xdg-cache/app"}));
    EXPECT_TRUE(Plan(placesIn(home)).dotCaches.empty());  // ~/.cache is the cache folder itself
}

TEST(SystemDataBreakdown, CancelledRunGivesNothing) {
    ScratchDir home;
    for (int i = 0; i < 5; ++i) blocks(home / (".cache/c" + std::to_string(i) + "/x"), 4096);
    // Atomic because the progress callback sets it while the cancel check reads it, possibly on
    // different threads.
    std::atomic<bool> stop{false};
    std::vector<double> fractions;
    std::mutex m;
    const auto groups = measure(
        placesIn(home), {}, {}, [&] { return stop.load(); },
        [&](double f, const std::string&) {
            std::lock_guard guard(m);
            fractions.push_back(f);
            // The very first report requests the stop, so the run is cancelled before it can
            // finish.
            stop = true;
        });
    // A cancelled run returns nothing rather than partial sizes, and it sends no closing 1.0,
    // unlike StorageScanner, whose last report is 1 even after a cancel.
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 0);
}

TEST(SystemDataBreakdown, SizesCountLinksOnceAndStayOnOneFileSystem) {
    ScratchDir dir;
    blocks(dir / "tree/a", 8192);
    fs::create_directories(dir / "many");
    fs::create_symlink(dir / "tree/a", dir / "link");
    const auto tree = allocatedSize((dir / "tree").string());
    ASSERT_TRUE(tree);
    // The folder's own blocks are part of its size, not just those of the files in it.
    EXPECT_EQ(*tree, 8192 + test::allocatedBytes(dir / "tree"));
    EXPECT_EQ(allocatedSize((dir / "link").string()), test::allocatedBytes(dir / "link"));  // the link itself
    // A missing path gives an empty optional, which callers can tell apart from a size of 0.
    EXPECT_FALSE(allocatedSize((dir / "missing").string()));
    // Cancellation is asked every 512 entries.
    for (int i = 0; i < 600; ++i) std::ofstream(dir / "many" / std::to_string(i)) << "";
    // This tree has too few entries to reach the first check, so it is sized in full although the
    // callback says stop. The 600 files of the other folder pass 512, and the result is empty.
    EXPECT_TRUE(allocatedSize((dir / "tree").string(), [] { return true; }));
    EXPECT_FALSE(allocatedSize((dir / "many").string(), [] { return true; }));
}

TEST(SystemDataBreakdown, OverlapsGiveWayToTheFirstItem) {
    // Only the id and urls matter for overlaps; the other fields are fillers, with 1 as the size.
    const auto item = [](std::string id, std::vector<fs::path> urls) {
        return ReclaimableItem{std::move(id),       "", "",          std::move(urls), 1,
                               Safety::safeToClear, "", std::nullopt};
    };
    const std::vector<ReclaimableItem> items{
        item("a", {"/h/.cache/x"}),     item("inside", {"/h/.cache/x/y"}), item("around", {"/h/.cache"}),
        item("same", {"/h/.cache/x/"}), item("sibling", {"/h/.cache/xy"}), item("none", {})};
    std::vector<std::string> kept;
    // The first item claims /h/.cache/x, so a path below it, one above it and the same path with a
    // trailing slash all give way. /h/.cache/xy merely starts with the same letters and stays, as
    // does the item without paths.
    for (const auto& i : removingOverlaps(items)) kept.push_back(i.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"a", "sibling", "none"}));

    EXPECT_EQ(Plan::display("/home/al", "/home/al"), "~");
    EXPECT_EQ(Plan::display("/home/al/.cache", "/home/al"), "~/.cache");
    // The home prefix must end at a path separator: /home/alice begins with /home/al as text but
    // is another user's folder.
    EXPECT_EQ(Plan::display("/home/alice/.cache", "/home/al"), "/home/alice/.cache");
    Group g{"macos", "", Safety::managedByMacOS, {item(std::string(purgeableID), {})}};
    // Replaces the filler size, so the two totals below can differ: bytes includes the purgeable
    // amount, while distinctBytes leaves it out.
    g.items[0].bytes = 500;
    EXPECT_EQ(g.bytes(), 500u);
    EXPECT_EQ(g.distinctBytes(), 0u);
}

TEST(SystemDataBreakdown, LogsOfProgramsTheJournalAndCoreDumpsButNeverTheProgramsOwn) {
    ScratchDir home;
    // Stands in for the system's journal and core dump folders, kept apart from home.
    ScratchDir system;
    auto places = placesIn(home);
    places.stateHome = home / ".local/state";
    places.ownFolders = {home / ".local/state/Korvista"};
    places.journal = system / "journal";
    places.coreDumps = system / "coredump";
    // Decides which journals and core dumps are this user's; files marked 1001 below belong to
    // someone else.
    places.uid = 1000;
    const auto state = places.stateHome;
    blocks(state / "nvim/log", 8192);
    blocks(state / "nvim/shada/main.shada", 4096);  // state, not a log
    blocks(state / "app.log", 4096);
    blocks(state / "wireplumber/logs/today", 4096);
    blocks(state / "tool/run.log.1", 4096);
    blocks(state / "Korvista/Logs/Freezes/hang.txt", 4096);
    blocks(system / "elsewhere/log", 4096);
    fs::create_directory_symlink(system / "elsewhere", state / "linked");  // a link is not followed
    blocks(home / ".cache/session.log", 4096);
    blocks(home / ".cache/app/cache.bin", 4096);
    const auto machine = system / "journal/0b6f2c1e8d4a4e7b9c3f5a1d2e3f4b5c";
    blocks(machine / "user-1000.journal", 8'388'608);
    // An archived journal has an @ part after the user name and may end in a tilde; it still
    // counts as this user's.
    blocks(machine / "user-1000@0005a1b2c3d4e5f6-0123456789abcdef.journal~", 4'194'304);
    blocks(machine / "user-1001.journal", 4096);
    blocks(machine / "system.journal", 4096);
    const std::string boot = "4c1f2e3d4b5a69788796a5b4c3d2e1f0";
    // The dot-separated fields are program, user id, boot id, process id and time. A dot inside
    // the program's name is written as \x2e, so it doesn't shift the user id out of its place.
    blocks(system / ("coredump/core.python3\\x2e11.1000." + boot + ".4242.1709649001000000.zst"), 65536);
    blocks(system / ("coredump/core.other.1001." + boot + ".4243.1709649001000000.zst"), 4096);
    // Has no user id field, so it can't be assigned to this user and is skipped.
    blocks(system / "coredump/core.broken", 4096);

    const Plan plan(places);
    // Compared as a set, because the order in which folders are listed is not fixed.
    std::set<fs::path> logs(plan.logs.begin(), plan.logs.end());
    EXPECT_EQ(logs, (std::set<fs::path>{state / "nvim/log", state / "app.log", state / "wireplumber/logs",
                                        state / "tool/run.log.1", home / ".cache/session.log"}));
    EXPECT_EQ(plan.journalFiles.size(), 2u);
    EXPECT_EQ(plan.coreDumps.size(), 1u);

    const auto groups = measure(places, {}, {});
    const auto* app = itemWith(groups, "sd:logs:app");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->urls.size(), 5u);
    // The location names the two parent folders once each instead of listing five paths.
    EXPECT_EQ(app->location, "~/.local/state, ~/.cache");
    EXPECT_EQ(app->safety, Safety::safeToClear);
    const auto* pool = itemWith(groups, "sd:cache:other");
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->urls, (std::vector<fs::path>{home / ".cache/app"}))
        << "a log at the cache's top is a log";
    const auto* journal = itemWith(groups, "sd:logs:journal");
    ASSERT_TRUE(journal);
    // The sum is 12,582,912 bytes; the 4096 bytes each of system.journal and the other user's file
    // are not in it.
    EXPECT_EQ(journal->bytes, 8'388'608u + 4'194'304u);
    EXPECT_TRUE(journal->urls.empty()) << "only the system removes them";
    // The enumerator is also used on Linux for space that the system looks after itself.
    EXPECT_EQ(journal->safety, Safety::managedByMacOS);
    const auto* dumps = itemWith(groups, "sd:logs:diagnostics");
    ASSERT_TRUE(dumps);
    EXPECT_EQ(dumps->title, "Crash and diagnostic reports");
    EXPECT_EQ(dumps->bytes, 65536u);
    EXPECT_TRUE(dumps->urls.empty());
    for (const auto& g : groups)
        for (const auto& i : g.items)
            for (const auto& u : i.urls)
                EXPECT_EQ(u.string().find("Korvista"), std::string::npos) << "the program's own: " << u;

    struct Name {
        const char* name;
        bool log;
    };
    // A name counts when it is log or logs in either case, or has .log after a stem, with or
    // without a further ending. So catalog fails for lack of the dot, and .log.x for lack of a
    // stem.
    const Name names[] = {{"log", true},      {"Logs", true},       {"x.log", true},   {"x.log.gz", true},
                          {"catalog", false}, {"changelog", false}, {".log.x", false}, {"blog.txt", false}};
    for (const auto& n : names) EXPECT_EQ(Plan::isLogName(n.name), n.log) << n.name;
}

TEST(SystemDataBreakdown, DeviceBackupsByTheirRecordAndTheHibernationImage) {
    ScratchDir home;
    const fs::path backups = home / "Library/Application Support/MobileSync/Backup";
    // The folder's name becomes the last part of the item's id.
    blocks(backups / "00008110-001A2B3C4D5E6F70/Manifest.db", 40960);
    std::ofstream(backups / "00008110-001A2B3C4D5E6F70/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Device Name</key>
	<string>Anna's iPhone</string>
	<key>Last Backup Date</key>
	<date>2024-03-05T14:30:01Z</date>
	<key>Product Type</key>
	<string>iPhone14,5</string>
</dict>
</plist>
)";
    blocks(backups / "no-record/Manifest.db", 4096);
    blocks(backups / "damaged/Manifest.db", 4096);
    // Cut off in the middle of a key, to show that an unreadable record costs the device name but
    // not the item.
    std::ofstream(backups / "damaged/Info.plist") << "<plist><dict><key>Device Name";
    auto places = placesIn(home);
    // The hibernation file is deliberately listed as swap too; naming it again as hibernationFile
    // must take it out of the swap total.
    places.swapFiles = {blocks(home / "swapfile", 4'194'304), blocks(home / "hibernate.swap", 8'388'608)};
    places.hibernationFile = home / "hibernate.swap";

    const auto record = Plan::backupInfo(backups / "00008110-001A2B3C4D5E6F70");
    EXPECT_EQ(record.deviceName, "Anna's iPhone");
    // The record's date is in UTC, and this is the same moment in seconds since 1970.
    EXPECT_EQ(record.lastBackup, 1'709'649'001.0);
    EXPECT_FALSE(Plan::backupInfo(backups / "damaged").deviceName);

    const auto groups = measure(places, {}, {});
    const auto* phone = itemWith(groups, "sd:backup:00008110-001A2B3C4D5E6F70");
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->title, "Backup of Anna's iPhone");
    EXPECT_EQ(phone->reason,
              "A full copy of this device made on Mar 5, 2024; removing it means the device can no longer be "
              "restored from this computer to that state.");
    // Without a usable name the title falls back to a general one, whether the record is missing
    // or damaged.
    EXPECT_EQ(itemWith(groups, "sd:backup:no-record")->title, "Device backup");
    EXPECT_EQ(itemWith(groups, "sd:backup:damaged")->title, "Device backup");

    const auto* swap = itemWith(groups, "sd:macos:swap");
    ASSERT_TRUE(swap);
    // Of the 12,582,912 bytes in both swap files, only the plain one's 4,194,304 remain here; the
    // other 8,388,608 appear as the hibernation image.
    EXPECT_EQ(swap->bytes, 4'194'304u) << "the hibernation file is not counted twice";
    const auto* image = itemWith(groups, "sd:macos:sleepimage");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->title, "Hibernation image");
    EXPECT_EQ(image->bytes, 8'388'608u);
    // The full path is shown here, not the form shortened with ~ that the cache items use.
    EXPECT_EQ(image->location, (home / "hibernate.swap").string());
    EXPECT_TRUE(image->urls.empty());
}
