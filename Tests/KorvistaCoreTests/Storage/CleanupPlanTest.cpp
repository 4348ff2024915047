#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "StorageTestSupport.hpp"
#include "Support/AsNobody.hpp"
#include "Support/TempTree.hpp"

using namespace korvista;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

ReclaimableItem item(std::string id, std::vector<fs::path> urls, uint64_t bytes = 10,
                     Safety safety = Safety::safeToClear,
                     std::optional<std::string> bundleID = std::nullopt) {
    return ReclaimableItem{id, id + " title", "", std::move(urls), bytes, safety, "", std::move(bundleID)};
}

CleanupEntry entry(std::string id, std::vector<fs::path> urls,
                   CleanupSection section = CleanupSection::caches, uint64_t bytes = 10,
                   std::optional<std::string> bundleID = std::nullopt,
                   std::optional<std::string> owner = std::nullopt, Safety safety = Safety::safeToClear) {
    return CleanupEntry{item(std::move(id), std::move(urls), bytes, safety, std::move(bundleID)), section,
                        std::move(owner)};
}

// A child of the test that holds `file` open (when given) under the kernel name `name` until it is killed;
// with `mapOnly` it maps the file's first page into its memory and closes the descriptor; with `hides` it
// makes itself undumpable first, as agents do, so no one else of its user may read what it holds. With
// `mountFrom`, it first mounts that folder at `mountAt` too, in a mount namespace of its own (and a user
// namespace, when not root): `cannotMount` says when the system allows none.
class HoldingChild {
public:
    HoldingChild(const char* name, const fs::path& file, bool mapOnly = false, bool hides = false,
                 const fs::path& mountFrom = {}, const fs::path& mountAt = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const char* path = file.empty() ? nullptr : file.c_str();
        const char* from = mountFrom.empty() ? nullptr : mountFrom.c_str();
        const char* at = mountAt.c_str();
        const bool root = ::geteuid() == 0;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here: the parent may have had other threads holding locks.
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            char ok = 1;
            if (from != nullptr && (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                    ::mount(from, at, nullptr, MS_BIND, nullptr) != 0)) {
                const char cannot = 2;
                (void)!::write(fds[1], &cannot, 1);
                ::_exit(0);
            }
            if (hides && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) ok = 0;
            const int fd = path == nullptr ? -1 : ::open(path, O_RDONLY);
            if (path != nullptr && fd < 0) ok = 0;
            if (fd >= 0 && mapOnly) {
                if (::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) ok = 0;
                ::close(fd);
            }
            (void)!::write(fds[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&p, 1, 60'000) == 1) (void)!::read(fds[0], &ready_, 1);
        ::close(fds[0]);
    }
    ~HoldingChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    bool ready() const { return pid_ > 0 && ready_ == 1; }
    bool cannotMount() const { return pid_ > 0 && ready_ == 2; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    char ready_ = 0;
};

std::vector<std::string> idsOf(const std::vector<CleanupEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id());
    return out;
}

}  // namespace

TEST(CleanupPlan, EntriesFromEachScan) {
    const fs::path home = test::homeDir();
    using Group = SystemDataBreakdown::Group;
    const std::vector<Group> groups{
        {"backups", "", Safety::lookFirst, {item("b", {home / "b"})}},
        {"weird", "", Safety::safeToClear, {item("w", {home / "w"})}},
        {"caches",
         "",
         Safety::safeToClear,
         {item("zero", {home / "z"}, 0), item("nourl", {}),
          item("flatpak", {home / "x", home / ".var/app/org.a/cache"}), item("snap", {home / "snap"}),
          item("ok", {home / ".cache/ok"})}},
        {"macos", "", Safety::managedByMacOS, {item("swap", {home / "swap"}, 10, Safety::managedByMacOS)}}};
    const auto fromGroups = CleanupPlan::entries(groups);
    EXPECT_EQ(idsOf(fromGroups), (std::vector<std::string>{"sys:b", "sys:w", "sys:ok"}));
    EXPECT_EQ(fromGroups[0].section, CleanupSection::largeOld);
    EXPECT_EQ(fromGroups[1].section, CleanupSection::caches);

    AppDiskUsage app{
        "/usr/share/applications/ed.desktop", "Editor", "/usr/bin/ed", "org.ed", std::nullopt, {}};
    using Kind = StorageLocation::Kind;
    app.locations = {{(home / ".cache/ed").string(), Kind::caches, 1'000'000, true},
                     {(home / ".cache/ed-small").string(), Kind::caches, 999'999, true},
                     {(home / ".config/ed").string(), Kind::preferences, 5'000'000, false},
                     {(home / ".var/app/org.ed/cache").string(), Kind::caches, 5'000'000, true},
                     {home.string(), Kind::logs, 2'000'000, true}};
    AppDiskUsage tool{"dev:npm",    "npm cache",
                      std::nullopt, std::nullopt,
                      std::nullopt, {{(home / ".npm/_cacache").string(), Kind::developer, 3'000'000, true}}};
    const auto fromApps = CleanupPlan::entries({app, tool}, 1'000'000, home);
    ASSERT_EQ(fromApps.size(), 3u);
    EXPECT_EQ(fromApps[0].item.title, "Editor \u00B7 Cache");
    EXPECT_EQ(fromApps[0].item.location, "~/.cache/ed");
    EXPECT_EQ(fromApps[0].item.bundleID, "org.ed");
    EXPECT_EQ(fromApps[0].ownerName, "Editor");
    EXPECT_EQ(fromApps[0].section, CleanupSection::appCaches);
    EXPECT_EQ(fromApps[1].item.location, "~");  // the home folder itself
    EXPECT_EQ(fromApps[1].item.title, "Editor \u00B7 Logs");
    EXPECT_EQ(fromApps[2].id(), "app:" + (home / ".npm/_cacache").string());
    EXPECT_EQ(fromApps[2].item.title, "npm cache");
    EXPECT_EQ(fromApps[2].section, CleanupSection::developer);
    EXPECT_FALSE(fromApps[2].item.bundleID);
    EXPECT_FALSE(fromApps[2].ownerName);

    using CKind = CleanupCandidate::Kind;
    const std::vector<CleanupCandidate> candidates{{home / "Downloads/a.iso", CKind::installer, 5, {}, {}},
                                                   {"/media/al/Old", CKind::oldDiskImageMount, 9, {}, {}},
                                                   {home / "Downloads/empty", CKind::largeFile, 0, {}, {}}};
    const auto fromFiles = CleanupPlan::entries(candidates, home);
    ASSERT_EQ(fromFiles.size(), 1u);
    EXPECT_EQ(fromFiles[0].item.title, "a.iso");
    EXPECT_EQ(fromFiles[0].item.location, "~/Downloads");
    EXPECT_EQ(fromFiles[0].item.safety, Safety::lookFirst);
    EXPECT_EQ(fromFiles[0].item.reason,
              "Installer you most likely used already; download it again if you need it.");
}

TEST(CleanupPlan, MergeKeepsWhatNothingElseCovers) {
    struct Case {
        const char* what;
        std::vector<CleanupEntry> joined;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"same path, trailing slash: the earlier stays",
         {entry("A", {"/u/.cache/com.a"}), entry("B", {"/u/.cache/com.a/"})},
         {"A"}},
        {"inside first: the folder stays",
         {entry("A", {"/u/.cache/com.a/sub"}), entry("B", {"/u/.cache/com.a"})},
         {"B"}},
        {"folder first: the folder stays",
         {entry("B", {"/u/.cache/com.a"}), entry("A", {"/u/.cache/com.a/sub"})},
         {"B"}},
        {"one of two paths uncovered: stays with both",
         {entry("A", {"/u/x"}), entry("B", {"/u/x", "/u/y"})},
         {"A", "B"}},
        {"no urls never stays", {entry("A", {})}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(idsOf(CleanupPlan::merge(c.joined)), c.kept) << c.what;

    // A kept cache folder takes the bundle id and owner of the app entry it covers; sections sort first, then
    // size, then id.
    const auto merged =
        CleanupPlan::merge({entry("sys:c", {"/u/.cache/com.a"}, CleanupSection::caches, 5),
                            entry("app:c", {"/u/.cache/com.a"}, CleanupSection::appCaches, 5, "com.a", "A"),
                            entry("d2", {"/u/d2"}, CleanupSection::developer, 7),
                            entry("c2", {"/u/c2"}, CleanupSection::caches, 5),
                            entry("d1", {"/u/d1"}, CleanupSection::developer, 9)});
    EXPECT_EQ(idsOf(merged), (std::vector<std::string>{"c2", "sys:c", "d1", "d2"}));
    EXPECT_EQ(merged[1].item.bundleID, "com.a");
    EXPECT_EQ(merged[1].ownerName, "A");
}

TEST(CleanupPlan, BlockingSelectionAndTotals) {
    const std::set<std::string> running{"com.example.app"};
    EXPECT_TRUE(
        CleanupPlan::isBlocked(entry("a", {}, CleanupSection::caches, 1, "com.example.app"), running));
    EXPECT_TRUE(CleanupPlan::isBlocked(entry("b", {}, CleanupSection::caches, 1, "com.example"), running));
    EXPECT_FALSE(
        CleanupPlan::isBlocked(entry("c", {}, CleanupSection::caches, 1, "com.example.app.agent"), running));
    EXPECT_FALSE(CleanupPlan::isBlocked(entry("d", {}, CleanupSection::caches, 1, ""), running));
    const std::vector<CleanupEntry> list{
        entry("free", {}, CleanupSection::caches, 3),
        entry("look", {}, CleanupSection::largeOld, 4, {}, {}, Safety::lookFirst),
        entry("busy", {}, CleanupSection::appCaches, 5, "com.example.app"),
        entry("free", {}, CleanupSection::caches, 6)};
    EXPECT_EQ(CleanupPlan::defaultSelection(list, running), (std::set<std::string>{"free"}));
    EXPECT_EQ(CleanupPlan::totalBytes(list, {"free"}), 9u);  // an id on two entries counts twice
    EXPECT_EQ(CleanupPlan::totalBytes(list, {}), 0u);
}

TEST(CleanupPlan, TheGuardKeepsTheDesktopsFoldersAndSandboxes) {
    const auto home =
        HomeFolders::of("/home/al", {"/home/al/Downloads", "/home/al/Bilder", "/home/al", "/data/Documents"});
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/home/al/Downloads", false},
        {"/home/al/Downloads/a.iso", true},
        {"/home/al/Bilder", false},
        {"/home/al/Pictures", true},  // not the user's named folder here
        {"/home/al/.config", false},
        {"/home/al/.cache", false},
        {"/home/al/.cache/thumbnails", true},
        {"/home/al/.local", false},
        {"/home/al/.local/share", false},
        {"/home/al/.ssh/id_rsa", false},
        {"/home/al/.ssh", false},
        {"/home/al/.gnupg", false},
        {"/home/al/.local/share/keyrings/login.keyring", false},
        {"/home/al/.local/share/Trash", false},
        {"/home/al/.local/share/Trash/files/old.iso", false},
        {"/home/al/.local/share/app-data", true},
        {"/home/al/Applications", false},
        {"/home/al/.var/app", false},
        {"/home/al/.var/app/org.a/cache", false},
        {"/home/al/.var", true},
        {"/home/al/snap/firefox", false},
        {"/home/al", false},
        {"/home/alice/x", false},
        {"/home/al/x/..", false},
        {"/usr/bin/x", false},
        {"/Applications/Other.app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanupPlan::isTrashAllowed(c.path, home), c.allowed) << c.path;
}

TEST(CleanupPlan, TrashMovesWhatIsAllowedAndReportsTheRest) {
    ScratchDir home;
    const auto a = home.file(".cache/a/file", 100).parent_path();
    const auto b = home.file(".cache/b/file", 100).parent_path();
    const auto c = home.file(".cache/c/file", 100).parent_path();
    std::set<std::string> running;
    std::vector<fs::path> moved;
    const CleanupPlan::Mover recording = [&](const fs::path& url) -> platform::TrashOutcome {
        if (url.filename() == "c") return {false, {}, "The disk said no"};
        moved.push_back(url);
        return CleanupPlan::defaultMover(home.path())(url);
    };
    const std::vector<CleanupEntry> list{
        entry("two", {"/usr/share/x", a}, CleanupSection::caches, 100),  // refused first, then moved
        entry("gone", {home / ".cache/none"}, CleanupSection::caches, 40),
        entry("fails", {c, "/usr/share/y"}, CleanupSection::caches, 7),
        entry("starts", {b}, CleanupSection::appCaches, 5, "org.b", "B"),
    };
    int asked = 0;
    const auto outcome = CleanupPlan::trash(
        list, home.path(),
        [&] {
            // The app starts while the list is moved: its entry is skipped when its turn comes.
            if (++asked == 4) running.insert("org.b");
            return running;
        },
        recording);
    EXPECT_EQ(outcome.movedPaths, (std::set<std::string>{a.string()}));
    EXPECT_EQ(outcome.movedIDs, (std::set<std::string>{"gone"}));
    EXPECT_EQ(outcome.freed, 40u);
    EXPECT_EQ(outcome.failures, (std::vector<CleanupTrashOutcome::Failure>{
                                    {"two title", "Outside your home folder or protected."},
                                    {"fails title", "The disk said no"}}));
    EXPECT_EQ(outcome.skippedRunning, (std::vector<std::string>{"B"}));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_FALSE(fs::exists(a));
}

TEST(CleanupPlan, ALinkSwappedInAfterTheCheckMovesNothing) {
    ScratchDir home;
    ScratchDir elsewhere;
    const auto target = elsewhere.file("cache/precious", 100);
    const auto checked = home.file(".cache/app/blob", 100);
    // Between the guard and the move, the folder is replaced by a link to another folder.
    const CleanupPlan::Mover swapping = [&](const fs::path& url) {
        fs::rename(home / ".cache/app", home / ".cache/app.old");
        fs::create_directory_symlink(elsewhere / "cache", home / ".cache/app");
        return CleanupPlan::defaultMover(home.path())(fs::path(url).replace_filename("precious"));
    };
    const auto outcome =
        CleanupPlan::trash({entry("e", {checked}, CleanupSection::caches, 100)}, home.path(), {}, swapping);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0].reason.find("no longer the folder that was checked"), std::string::npos);
    EXPECT_TRUE(fs::exists(target));
}

// A path longer than the kernel takes in one call is still there and still goes: it is neither skipped as
// gone nor counted as moved without moving.
TEST(CleanupPlan, APathLongerThanTheKernelTakesIsMovedNotCountedAsGone) {
    ScratchDir home;
    const std::string part(200, 'd');
    const fs::path top = home.folder(".cache/deep");
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fs::path deep = top;
    for (int i = 0; i < 2 + PATH_MAX / 201 && fd >= 0; ++i) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        deep /= part;
    }
    ASSERT_GE(fd, 0);
    const int file = ::openat(fd, "blob", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    const auto stillThere = [&] { return ::faccessat(fd, "blob", F_OK, AT_SYMLINK_NOFOLLOW) == 0; };
    ASSERT_TRUE(stillThere());
    const auto outcome = CleanupPlan::trash({entry("long", {deep / "blob"}, CleanupSection::caches, 10)},
                                            home.path(), {}, CleanupPlan::defaultMover(home.path()));
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.movedPaths, (std::set<std::string>{(deep / "blob").string()}));
    EXPECT_FALSE(stillThere());
    ::unlinkat(fd, "blob", 0);
    ::close(fd);
    // The chain goes deepest first: nothing else reaches it.
    for (fs::path at = deep; at != top; at = at.parent_path()) {
        std::vector<int> fds{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        for (auto p = top; p != at.parent_path();) {
            p /= part;
            fds.push_back(::openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        ::unlinkat(fds.back(), part.c_str(), AT_REMOVEDIR);
        for (const int f : fds) ::close(f);
    }
}

// "Other caches" holds several small folders: those a running program uses stay, by the program's name or by
// a file it holds open, and the rest go.
TEST(CleanupPlan, FoldersOfRunningProgramsAreLeftAlone) {
    ScratchDir home;
    const auto held = home.file(".cache/held-by-fd/index.db", 4096);
    const auto named = home.file(".cache/Cachedemo/state", 4096).parent_path();
    const auto idle = home.file(".cache/spare-x/blob", 4096).parent_path();
    const auto looked = home.file("Downloads/cachedemo", 4096);
    HoldingChild holder("korv-holder", held);
    HoldingChild byName("cachedemo", {});
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(byName.ready());

    const auto outcome =
        CleanupPlan::trash({entry("other", {held.parent_path(), named, idle}, CleanupSection::caches, 30'000),
                            entry("file:looked", {looked}, CleanupSection::largeOld, 4096)},
                           home.path(), {}, CleanupPlan::defaultMover(home.path()));
    EXPECT_TRUE(fs::exists(held)) << "a file a running program holds open stays, with its folder";
    EXPECT_TRUE(fs::exists(named)) << "a cache folder named as a running program stays";
    EXPECT_FALSE(fs::exists(idle));
    EXPECT_FALSE(fs::exists(looked)) << "a large file is not matched by its name";
    EXPECT_EQ(outcome.skippedRunning, (std::vector<std::string>{"korv-holder (~/.cache/held-by-fd)",
                                                                "cachedemo (~/.cache/Cachedemo)"}));
    EXPECT_EQ(outcome.movedIDs, (std::set<std::string>{"other", "file:looked"}));
    EXPECT_LT(outcome.freed, 30'000u + 4096u) << "what stayed is not counted as freed";
    EXPECT_TRUE(outcome.failures.empty());
}

// A program of this user that hides what it holds could not be checked: the move's outcome names it. Root
// reads every process, so as root the move runs as another user, in a home of that user.
TEST(CleanupPlan, TheMoveNamesTheProgramsItCouldNotCheck) {
    const auto nobody = test::Nobody::find();
    std::optional<test::NobodyFolder> owned;
    ScratchDir scratch;
    fs::path home = scratch.path();
    if (nobody) {
        owned.emplace(*nobody);
        ASSERT_FALSE(owned->path().empty());
        home = owned->path();
    }
    const auto work = [&]() -> int {
        const auto place = home / ".cache/spare-x";
        fs::create_directories(place);
        std::ofstream(place / "blob") << "x";
        HoldingChild agent("korv-agent", {}, false, true);
        if (!agent.ready()) return 10;
        const auto outcome = CleanupPlan::trash({entry("spare", {place})}, home, {}, [](const fs::path&) {
            return platform::TrashOutcome{true, {}, {}};
        });
        const std::string named = "korv-agent (pid " + std::to_string(agent.pid()) + ")";
        if (std::count(outcome.unchecked.begin(), outcome.unchecked.end(), named) != 1) return 11;
        if (outcome.movedIDs != std::set<std::string>{"spare"}) return 12;
        return 0;
    };
    EXPECT_EQ(nobody ? nobody->run(work) : work(), 0)
        << "10: no hiding child; 11: not named once as unchecked; 12: the place did not move";
}

// A cache a program only maps into its memory, its descriptor closed (as shader caches and browsers keep
// theirs), is in use all the same; and what this program holds itself keeps nothing.
TEST(CleanupPlan, MappedFoldersStayAndThisProgramsOwnHoldsDoNot) {
    ScratchDir home;
    const auto mapped = home.file(".cache/shader-blobs/index", 4096).parent_path();
    const auto own = home.file(".cache/held-here/data", 4096).parent_path();
    HoldingChild mapper("korv-mapper", mapped / "index", true);
    ASSERT_TRUE(mapper.ready());
    const int mine = ::open((own / "data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mine, 0);

    const auto outcome = CleanupPlan::trash({entry("other", {mapped, own}, CleanupSection::caches, 8192)},
                                            home.path(), {}, CleanupPlan::defaultMover(home.path()));
    ::close(mine);
    EXPECT_TRUE(fs::exists(mapped / "index"));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(outcome.skippedRunning, (std::vector<std::string>{"korv-mapper (~/.cache/shader-blobs)"}));
    EXPECT_EQ(outcome.movedPaths, (std::set<std::string>{own.string()}));
    EXPECT_TRUE(outcome.failures.empty());
}

// A file of a place held by a path outside it is in use all the same: what a program holds is told by its
// device and inode, not by the path it was reached by.
TEST(CleanupPlan, AFileHeldByAnotherPathToItStays) {
    struct Case {
        const char* what;
        bool mounted;  // else a hard link
    };
    for (const Case& c : {Case{"a hard link outside the folder", false},
                          Case{"the folder mounted at a second place", true}}) {
        ScratchDir home;
        ScratchDir elsewhere;
        const auto place = home.file(".cache/other-path/index.db", 4096).parent_path();
        std::unique_ptr<HoldingChild> holder;
        if (c.mounted) {
            const auto at = elsewhere / "mounted";
            fs::create_directory(at);
            holder = std::make_unique<HoldingChild>("korv-linker", at / "index.db", false, false, place, at);
            if (holder->cannotMount()) {
                std::cout << "[  NOTE    ] " << c.what << ": no mount namespace here\n";
                continue;
            }
        } else {
            fs::create_hard_link(place / "index.db", elsewhere / "linked.db");
            holder = std::make_unique<HoldingChild>("korv-linker", elsewhere / "linked.db");
        }
        ASSERT_TRUE(holder->ready()) << c.what;

        const auto outcome = CleanupPlan::trash({entry("other", {place})}, home.path(), {},
                                                CleanupPlan::defaultMover(home.path()));
        EXPECT_TRUE(fs::exists(place / "index.db")) << c.what;
        EXPECT_EQ(outcome.skippedRunning, (std::vector<std::string>{"korv-linker (~/.cache/other-path)"}))
            << c.what;
        EXPECT_TRUE(outcome.movedPaths.empty()) << c.what;
    }
}

// A program that opens something in a place after Move to Trash began still keeps it: each place is looked at
// right before it moves, the second folder of an entry and the folder of a later entry alike.
TEST(CleanupPlan, APlaceOpenedAfterTheMoveBeganIsLeftAlone) {
    ScratchDir home;
    const auto first = home.file(".cache/late-first/blob", 4096).parent_path();
    const auto second = home.file(".cache/late-second/index.db", 4096).parent_path();
    const auto third = home.file(".cache/late-third/index.db", 4096).parent_path();
    std::vector<std::unique_ptr<HoldingChild>> late;
    const auto mover = CleanupPlan::defaultMover(home.path());
    const CleanupPlan::Mover opening = [&](const fs::path& url) {
        // The first move is under way when the programs open their files.
        if (late.empty()) {
            late.push_back(std::make_unique<HoldingChild>("korv-late", second / "index.db"));
            late.push_back(std::make_unique<HoldingChild>("korv-later", third / "index.db"));
        }
        return mover(url);
    };
    const auto outcome = CleanupPlan::trash({entry("other", {first, second}, CleanupSection::caches, 8192),
                                             entry("third", {third}, CleanupSection::caches, 4096)},
                                            home.path(), {}, opening);
    ASSERT_EQ(late.size(), 2u);
    ASSERT_TRUE(late[0]->ready() && late[1]->ready());
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second / "index.db"));
    EXPECT_TRUE(fs::exists(third / "index.db"));
    EXPECT_EQ(outcome.skippedRunning, (std::vector<std::string>{"korv-late (~/.cache/late-second)",
                                                                "korv-later (~/.cache/late-third)"}));
    EXPECT_EQ(outcome.movedPaths, (std::set<std::string>{first.string()}));
    EXPECT_EQ(outcome.movedIDs, (std::set<std::string>{"other"})) << "the part that moved";
    EXPECT_TRUE(outcome.failures.empty());
}

// A program already running and idle when the move began, that opens a place after it moved, is found by the
// look after the moves all the same: a process is passed over there only when it has not run since the first.
TEST(CleanupPlan, AProgramIdleAtTheFirstLookThatOpensAMovedPlaceGetsItBack) {
    ScratchDir home;
    const auto place = home.file(".cache/woken/index.db", 4096).parent_path();
    int ask[2];
    int told[2];
    ASSERT_EQ(::pipe2(ask, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Asleep in read() until it is given a path; then it opens it and says so.
        ::prctl(PR_SET_NAME, "korv-waker", 0, 0, 0);
        char path[PATH_MAX] = {};
        const ssize_t n = ::read(ask[0], path, sizeof path - 1);
        const char ok = n > 0 && ::open(path, O_RDONLY) >= 0 ? 1 : 0;
        (void)!::write(told[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ask[0]);
    ::close(told[1]);
    const CleanupPlan::Mover waking = [&](const fs::path& url) {
        auto moved = CleanupPlan::defaultMover(home.path())(url);
        const std::string path = (moved.trashedPath / "index.db").string();
        char ok = 0;
        if (::write(ask[1], path.c_str(), path.size()) != static_cast<ssize_t>(path.size()) ||
            ::read(told[0], &ok, 1) != 1 || ok != 1)
            ADD_FAILURE() << "the child did not open " << path;
        return moved;
    };
    const auto outcome =
        CleanupPlan::trash({entry("woken", {place}, CleanupSection::caches, 4096)}, home.path(), {}, waking);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ask[1]);
    ::close(told[0]);
    EXPECT_TRUE(fs::exists(place / "index.db"));
    EXPECT_EQ(outcome.skippedRunning, (std::vector<std::string>{"korv-waker (~/.cache/woken)"}));
    EXPECT_TRUE(outcome.movedPaths.empty());
}

// Before anything moves, the list says what a running program uses: an entry whose every place is in use is
// never ticked, one with a free place still is.
TEST(CleanupPlan, PlacesInUseAreNeverTicked) {
    ScratchDir home;
    const auto held = home.file(".cache/held-only/index.db", 4096).parent_path();
    const auto alsoHeld = home.file(".cache/held-part/index.db", 4096).parent_path();
    const auto spare = home.file(".cache/spare-part/blob", 4096).parent_path();
    const auto free = home.file(".cache/free-one/blob", 4096).parent_path();
    HoldingChild holder("korv-holder", held / "index.db");
    HoldingChild other("korv-other", alsoHeld / "index.db");
    ASSERT_TRUE(holder.ready() && other.ready());
    const std::vector<CleanupEntry> list{entry("held", {held}), entry("part", {alsoHeld, spare}),
                                         entry("free", {free}), entry("gone", {home.path() / ".cache/none"})};
    const auto verdicts = CleanupPlan::verdicts(list, CleanupPlan::guardFor(home.path()));
    ASSERT_EQ(verdicts.entries.size(), list.size());
    using V = CleanupPlan::Verdict;
    EXPECT_EQ(verdicts.entries[0], (V{std::nullopt, {"korv-holder (~/.cache/held-only)"}, true}));
    EXPECT_EQ(verdicts.entries[1], (V{std::nullopt, {"korv-other (~/.cache/held-part)"}, false}));
    EXPECT_EQ(verdicts.entries[2], V{});
    EXPECT_EQ(verdicts.entries[3], V{}) << "a place gone is not in use";
    EXPECT_EQ(CleanupPlan::defaultSelection(list, {}, verdicts.entries),
              (std::set<std::string>{"part", "free", "gone"}));
}

// A place opened while it moved, whose name something else took meanwhile, cannot go back: it stays in the
// Trash, which knows where it came from, and the person is told.
TEST(CleanupPlan, APlaceThatCannotGoBackIsReportedAndStaysRestorable) {
    ScratchDir home;
    const auto place = home.file(".cache/retaken/index.db", 4096).parent_path();
    std::unique_ptr<HoldingChild> late;
    platform::TrashOutcome moved;
    const CleanupPlan::Mover retaking = [&](const fs::path& url) {
        moved = CleanupPlan::defaultMover(home.path())(url);
        late = std::make_unique<HoldingChild>("korv-retake", moved.trashedPath / "index.db");
        fs::create_directory(url);
        return moved;
    };
    const auto outcome = CleanupPlan::trash({entry("retaken", {place}, CleanupSection::caches, 4096)},
                                            home.path(), {}, retaking);
    ASSERT_TRUE(late && late->ready());
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(
        outcome.failures[0].reason,
        "korv-retake opened ~/.cache/retaken while it moved; it is in the Trash and could not be put back "
        "(Something else has taken its name)");
    EXPECT_TRUE(fs::exists(moved.trashedPath / "index.db"));
    std::ifstream info(moved.trashedPath.parent_path().parent_path() / "info" /
                       (moved.trashedPath.filename().string() + ".trashinfo"));
    const std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Path=" + place.string() + "\n"), std::string::npos) << text;
    EXPECT_TRUE(outcome.skippedRunning.empty());
}

// The home folder reached through a link (HOME=/link, /link -> /real): the program's descriptor names the
// real path, the list the linked one, and the folder still stays.
TEST(CleanupPlan, AHeldFolderStaysUnderALinkedHome) {
    ScratchDir real;
    ScratchDir links;
    const fs::path home = links / "home";
    fs::create_directory_symlink(real.path(), home);
    const auto held = real.file(".cache/linked-cache/index.db", 4096).parent_path();
    const auto spare = real.file(".cache/linked-spare/blob", 4096).parent_path();
    HoldingChild holder("korv-linked", home / ".cache/linked-cache/index.db");
    ASSERT_TRUE(holder.ready());

    const auto outcome =
        CleanupPlan::trash({entry("other", {home / ".cache/linked-cache", home / ".cache/linked-spare"},
                                  CleanupSection::caches, 8192)},
                           home, {}, CleanupPlan::defaultMover(home));
    EXPECT_TRUE(fs::exists(held / "index.db"));
    EXPECT_FALSE(fs::exists(spare));
    EXPECT_EQ(outcome.skippedRunning, (std::vector<std::string>{"korv-linked (~/.cache/linked-cache)"}));
    EXPECT_TRUE(outcome.failures.empty());
}

TEST(CleanupPlan, UserOfAPlace) {
    test::TempTree proc;
    proc.file("/proc/10/comm", "openbox\n")
        .file("/proc/10/cmdline", std::string("openbox\0", 8))
        .link("/proc/10/fd/3", "/home/al/.config/openbox/rc.xml");
    proc.file("/proc/12/comm", "c++\n").file("/proc/12/cmdline", std::string("c++\0", 4));
    proc.file("/proc/11/comm", "Code\n")
        .file("/proc/11/cmdline", std::string("/usr/share/code/code\0", 21))
        .link("/proc/11/cwd", "/home/al/work");
    // A kernel thread is no program, whatever its name.
    proc.file("/proc/2/comm", "kcache\n").file("/proc/2/cmdline", "");
    // A program of this user whose descriptors cannot be read, and one of another user.
    const std::string me = std::to_string(::geteuid());
    proc.file("/proc/13/comm", "korv-agent\n")
        .file("/proc/13/cmdline", std::string("korv-agent\0", 11))
        .file("/proc/13/status", "Name:\tkorv-agent\nUid:\t" + me + "\t" + me + "\t" + me + "\t" + me + "\n")
        .file("/proc/13/fd", "");
    proc.file("/proc/14/comm", "sync-daemon\n")
        .file("/proc/14/cmdline", std::string("sync-daemon\0", 12))
        .file("/proc/14/status", "Name:\tsync-daemon\nUid:\t4242\t4242\t4242\t4242\n")
        .file("/proc/14/fd", "");
    struct Case {
        const char* path;
        bool byName;
        std::optional<std::string> user;
    };
    const Case cases[] = {
        {"/home/al/.cache/openbox", true, "openbox"},
        {"/home/al/.cache/OpenBox/", true, "openbox"},
        {"/home/al/.cache/openbox", false, std::nullopt},
        {"/home/al/.cache/open", true, std::nullopt},
        {"/home/al/.cache/c", true, std::nullopt},       // "c++" reduced to its letters says too little
        {"/home/al/.config/openbox", false, "openbox"},  // holds a file below it
        {"/home/al/.config/openbox/rc.xml", false, "openbox"},
        {"/home/al/.config/openbox-old", false, std::nullopt},
        {"/home/al/.cache/code", true, "Code"},
        {"/home/al/work", false, "Code"},  // its working folder
        {"/home/al/wor", false, std::nullopt},
        {"/home/al/.cache/kcache", true, std::nullopt},
        {"/home/al/.cache/korv-agent-data", true, "korv-agent"},  // tied by a word of its name
        {"/home/al/.cache/Agent", true, "korv-agent"},
        {"/home/al/.cache/korv-agent-data", false, std::nullopt},
        {"/home/al/.cache/other-data", true, std::nullopt},
        {"/home/al/.cache/sync-data", true, std::nullopt},  // another user's program: not this user's to hide
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanupPlan::userOf(c.path, c.byName, proc.root()), c.user) << c.path;
}
