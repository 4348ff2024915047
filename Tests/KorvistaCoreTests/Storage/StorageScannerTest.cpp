/*
 * Runs StorageScanner against a made-up Linux system tree and a scratch home folder, so results
 * don't depend on what the real machine has installed. The first test plants folders that should
 * or should not be matched to an app, scans, and compares the records after byName has turned them
 * into short home-relative paths. The others cover a scan with no app sources, a cancel issued
 * from within the progress callback, the folder-name rules, and which locations moveToTrash
 * refuses. The scanner works from the Sources struct handed to it, so a test fills that in first
 * and keeps the folders it points to alive.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "StorageTestSupport.hpp"
#include "Support/InstalledAppsTree.hpp"

using namespace korvista;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;
using Kind = StorageLocation::Kind;

namespace {

// The four installed apps of the test machine, and a home of their own.
struct Machine {
    // The tree and home are declared before sources, which is built from their paths; members are
    // destroyed in reverse, so the folders outlast it.
    test::TempTree tree;
    ScratchDir home;
    StorageScanner::Sources sources;
    Machine() {
        test::installApps(tree);
        // A trap entry: its Name equals a shared data folder and its Exec starts an interpreter,
        // so matching on either would wrongly claim files. The scan test expects no record for it.
        tree.file("/usr/share/applications/icons.desktop",
                  "[Desktop Entry]\nType=Application\nName=icons\nExec=python3 /usr/bin/icon-tool\n");
        sources.entries = std::make_shared<platform::AppEntries>(tree.root(), test::dataFolders());
        sources.locator = platform::makeLinuxProgramLocator(tree.root());
        sources.root = tree.root();
        sources.home = home.path();
        sources.dataHome = home / ".local/share";
        sources.cacheHome = home / ".cache";
        sources.configHome = home / ".config";
    }
};

// Regroups the records by app name, keeping the order of locations within each app because the
// tests compare whole lists. An app without locations gets no key at all, and two apps of the same
// name would be merged.
std::map<std::string, std::vector<std::pair<Kind, std::string>>> byName(const std::vector<AppDiskUsage>& apps,
                                                                        const fs::path& home) {
    std::map<std::string, std::vector<std::pair<Kind, std::string>>> out;
    for (const auto& a : apps)
        for (const auto& l : a.locations) {
            // A path outside home comes out with leading ".." parts, for example /usr/bin/editor,
            // and is then kept absolute. The empty check must come first, since an empty path has
            // no first component to read.
            const auto rel = fs::path(l.path).lexically_relative(home);
            out[a.name].emplace_back(l.kind,
                                     rel.empty() || rel.begin()->string() == ".." ? l.path : rel.string());
        }
    return out;
}

}  // namespace

TEST(StorageScanner, EachAppWithItsProgramAndFolders) {
    Machine m;
    const auto& home = m.home;
    home.file(".local/share/org.example.Editor/settings.db", 10000);  // by desktop id
    home.file(".cache/editor/index", 300000);                         // by program name
    home.file(".config/Editor/prefs.ini", 100);                       // by Name=
    home.file(".var/app/org.gnome.Maps/data/tiles", 70000);           // the Flatpak's sandbox
    home.file("snap/firefox/common/profile", 90000);                  // the snap's
    home.file(".local/share/icons/hicolor/big.png", 500000);          // a folder every app shares
    home.file(".cache/python3/x", 4096);                              // an interpreter is no app's name
    // Package managers' caches belong to no desktop entry; they are expected as records of their
    // own with the developer kind.
    home.file(".npm/_cacache/index-v5/x", 12000);
    home.file(".cache/pip/wheels/y", 9000);
    fs::create_directories(home / ".cache/Homebrew");  // empty: no record
    // An empty folder matching an app's name must add no location: the list expected for Maps
    // below has only its program and its sandbox.
    fs::create_directories(home / ".local/share/Maps");
    fs::create_symlink(home / ".cache/editor", home / ".cache/Editor");  // a link counts 0

    StorageScanner scanner(m.sources);
    std::vector<std::pair<double, std::string>> progress;
    const auto apps =
        scanner.scan([&](double f, const std::string& item) { progress.emplace_back(f, item); });

    const auto found = byName(apps, home.path());
    using L = std::vector<std::pair<Kind, std::string>>;
    // The order is by kind, not by size: the 300000-byte cache comes last, after a 100-byte
    // preferences file. The index checks on locations 0, 1 and 3 further down rely on this order.
    EXPECT_EQ(found.at("Editor"), (L{{Kind::bundle, "/usr/bin/editor"},
                                     {Kind::applicationSupport, ".local/share/org.example.Editor"},
                                     {Kind::preferences, ".config/Editor"},
                                     {Kind::caches, ".cache/editor"}}));
    EXPECT_EQ(found.at("Tool"), (L{{Kind::bundle, "/opt/Tool-1.2.AppImage"}}));
    EXPECT_EQ(found.at("Maps"),
              (L{{Kind::bundle, "/var/lib/flatpak/app/org.gnome.Maps/x86_64/stable/0123abcd"},
                 {Kind::containers, ".var/app/org.gnome.Maps"}}));
    EXPECT_EQ(found.at("Firefox Web Browser"), (L{{Kind::bundle, "/var/lib/snapd/snaps/firefox_4200.snap"},
                                                  {Kind::containers, "snap/firefox"}}));
    EXPECT_EQ(found.at("npm cache"), (L{{Kind::developer, ".npm/_cacache"}}));
    EXPECT_EQ(found.at("pip cache"), (L{{Kind::developer, ".cache/pip"}}));
    // Absent names are tested with count, because at would throw and end the test.
    EXPECT_EQ(found.count("Ghost"), 0u);  // no program, no folder
    EXPECT_EQ(found.count("icons"), 0u);  // its name is a shared folder's, its program an interpreter
    EXPECT_EQ(found.count("Homebrew cache"), 0u);

    // The package counts its installed files once each; the app keeps its desktop id and entry path.
    const auto editor =
        std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.name == "Editor"; });
    // The iterator needs no check against end: at("Editor") above would already have thrown had
    // there been no such app. The id is the path as seen inside the tree, without the tree's real
    // location on disk.
    EXPECT_EQ(editor->id, "/usr/share/applications/org.example.Editor.desktop");
    EXPECT_EQ(editor->bundleID, "org.example.Editor");
    // The expected size is summed from the blocks the files really occupy, since written length
    // and allocated length differ and depend on the file system.
    EXPECT_EQ(
        editor->locations[0].bytes,
        test::allocatedBytes(m.tree.root().path("/usr/bin/editor")) +
            test::allocatedBytes(m.tree.root().path("/usr/share/editor/data.bin")) +
            test::allocatedBytes(m.tree.root().path("/usr/share/applications/org.example.Editor.desktop")));
    // Index 3 is the cache folder, the only one of the four that counts as cleanable here.
    EXPECT_EQ(editor->cleanableBytes(), editor->locations[3].bytes);
    EXPECT_TRUE(editor->locations[3].isSafeToClean);
    EXPECT_FALSE(editor->locations[1].isSafeToClean);
    EXPECT_TRUE(editor->lastUsed);

    // Largest first; progress names each app and tool, then ends with (1, "").
    for (std::size_t i = 1; i < apps.size(); ++i) EXPECT_GE(apps[i - 1].totalBytes(), apps[i].totalBytes());
    EXPECT_EQ(progress.back(), (std::pair<double, std::string>{1.0, ""}));
    EXPECT_EQ(progress.size(), 6u + 7 + 1);  // six entries shown in menus, seven tools
}

// With neither entries nor locator set there are no apps, which leaves the tools alone. Each
// report gives the share finished before the named tool starts, so the first of seven is 0 and the
// last 6/7; the closing report makes eight.
TEST(StorageScanner, WithoutAppsItNamesTheSevenToolsAndStopsWhenCancelled) {
    ScratchDir home;
    StorageScanner::Sources sources;
    sources.home = home.path();
    sources.dataHome = home / ".local/share";
    sources.cacheHome = home / ".cache";
    sources.configHome = home / ".config";
    std::vector<std::pair<double, std::string>> progress;
    EXPECT_TRUE(StorageScanner(sources)
                    .scan([&](double f, const std::string& i) { progress.emplace_back(f, i); })
                    .empty());
    ASSERT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress[0], (std::pair<double, std::string>{0.0, "npm cache"}));
    EXPECT_EQ(progress[6], (std::pair<double, std::string>{6.0 / 7, "Cargo registry"}));
    EXPECT_EQ(progress[7], (std::pair<double, std::string>{1.0, ""}));

    Machine m;
    // Gives a tool cache to find, so that a scan which ignored the cancel would produce a "dev:"
    // record and fail the check below.
    m.home.file(".npm/_cacache/x", 5000);
    m.home.file(".config/Editor/a", 5000);
    StorageScanner scanner(m.sources);
    // The callback cancels when the size reaches exactly 2; with the eight earlier reports still
    // in the list that would never happen.
    progress.clear();
    const auto apps = scanner.scan([&](double f, const std::string& i) {
        progress.emplace_back(f, i);
        if (progress.size() == 2) scanner.cancel();
    });
    // Apps are scanned before tools, so a cancel at the second report leaves at most two apps and
    // no tool. The closing (1, "") report still arrives after a cancel.
    EXPECT_LE(apps.size(), 2u);
    for (const auto& a : apps) EXPECT_FALSE(a.id.starts_with("dev:"));
    EXPECT_EQ(progress.back(), (std::pair<double, std::string>{1.0, ""}));
}

TEST(StorageScanner, SafeFolderNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Blanks are fine inside a name but not at either end, and the no-break space, two bytes in
    // UTF-8, counts as a blank too.
    const Case cases[] = {{"org.example.App", true}, {"My App", true},   {"", false},
                          {".hidden", false},        {"a/b", false},     {"a:b", false},
                          {" lead", false},          {"trail\t", false}, {"\xC2\xA0nbsp", false}};
    for (const auto& c : cases) EXPECT_EQ(StorageScanner::isSafeFolderName(c.name), c.safe) << c.name;
    // The explicit length keeps the zero byte in the view; built from the bare literal it would
    // end at "a" and pass as safe.
    EXPECT_FALSE(StorageScanner::isSafeFolderName(std::string_view("a\0b", 3)));
    EXPECT_TRUE(StorageScanner::isSharedFolderName("applications"));
    EXPECT_FALSE(StorageScanner::isSharedFolderName("org.example.App"));
}

TEST(StorageScanner, MoveToTrashOnlyWhatTheGuardAllows) {
    ScratchDir home;
    const auto cache = home.file(".cache/org.example.App/blob", 8192).parent_path();
    fs::create_directories(home / ".config");
    // Only the first entry can be moved. The second and fourth are refused before anything is
    // touched, and the third is allowed by place but does not exist.
    const std::vector<StorageLocation> locations{
        {cache.string(), Kind::caches, 8192, true},
        {(home / ".config").string(), Kind::preferences, 100, false},  // a folder the desktop needs
        {(home / ".cache/gone").string(), Kind::caches, 50, true},
        {"/usr/share/applications", Kind::applicationSupport, 10, false}};
    const auto result = StorageScanner::moveToTrash(locations, home.path());
    // Only what was really moved is counted, so the 100, 50 and 10 bytes of the failed entries are
    // left out.
    EXPECT_EQ(result.freed, 8192u);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(home / ".config"));
    EXPECT_EQ(result.failures.size(), 3u);
    EXPECT_EQ(result.failures.at((home / ".config").string()), "Outside your home folder or protected.");
    EXPECT_EQ(result.failures.at("/usr/share/applications"), "Outside your home folder or protected.");
    // Only the presence of a message is checked here, not its wording, unlike the two fixed
    // refusals above.
    EXPECT_FALSE(result.failures.at((home / ".cache/gone").string()).empty());
}
