/*
 * Checks the AppsRules functions, which turn measured apps and trash results into the texts,
 * selections and yes-or-no answers shown to the user. Each test builds AppDiskUsage and
 * StorageLocation values by hand, passes them in and compares what comes back, so nothing is read
 * from or moved on the disk. The order follows a user's path: scan texts and bars, ticking and
 * moving places, then who may be uninstalled, what goes with an app and which running copies
 * belong to it. Expected sizes go through Format::storage, so the tests fix the figures and not
 * how sizes are written.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Storage/AppsRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;
namespace AR = korvista::AppsRules;
using Kind = StorageLocation::Kind;

namespace {

// A fixed home folder keeps path results the same on every machine. It is short on purpose of the
// near misses below: "/home/alice" begins with the same characters but is another home.
const std::string home = "/home/al";

// A place counts as unsafe unless the test says otherwise, so a size enters the cleanable totals
// only where true is passed.
StorageLocation place(const std::string& path, Kind kind, uint64_t bytes, bool safe = false) {
    return StorageLocation{path, kind, bytes, safe};
}

// The id doubles as the name. A test in which the two must differ, such as the one with two copies
// of an editor, sets them afterwards.
AppDiskUsage app(const std::string& id, std::optional<std::string> bundleID,
                 std::optional<std::string> bundlePath, std::vector<StorageLocation> locations) {
    AppDiskUsage a;
    a.id = id;
    a.name = id;
    a.bundleID = std::move(bundleID);
    a.bundlePath = std::move(bundlePath);
    a.locations = std::move(locations);
    return a;
}

}  // namespace

TEST(AppsRules, ScanTextsSecondLineAndTheGreenEdge) {
    EXPECT_EQ(AR::scanButton(std::nullopt), "Scan apps");
    EXPECT_EQ(AR::scanButton(1.0), "Scan again");
    EXPECT_NE(AR::scanText(std::nullopt, {}).find("Nothing is removed without asking"), std::string::npos);
    // The total takes in both places, 300 MB, while the second figure takes only the one marked
    // safe, 150 MB.
    const auto big =
        app("big", "big", std::nullopt,
            {place("/a", Kind::caches, 150'000'000, true), place("/b", Kind::bundle, 150'000'000)});
    EXPECT_EQ(AR::scanText(1.0, {big}), "Apps and their data use " + Format::storage(300'000'000) + ". " +
                                            Format::storage(150'000'000) +
                                            " of it is caches and logs that apps rebuild on their own.");

    struct Case {
        uint64_t cleanable;
        AR::SecondLine line;
    };
    // The flag turns true strictly above 100,000,000 bytes: 100,000,001 sets it and 100,000,000
    // does not. With nothing cleanable the line falls back to the number of places, 2 here, and
    // the empty cache still counts as one.
    for (const auto& c : {Case{150'000'000, {Format::storage(150'000'000) + " cleanable", true}},
                          Case{100'000'001, {Format::storage(100'000'001) + " cleanable", true}},
                          Case{100'000'000, {Format::storage(100'000'000) + " cleanable", false}},
                          Case{0, {"2 locations", false}}}) {
        // The 5-byte log is not marked safe, so it must not show up in the cleanable figure.
        const auto a =
            app("a", std::nullopt, std::nullopt,
                {place("/c", Kind::caches, c.cleanable, c.cleanable > 0), place("/d", Kind::logs, 5)});
        EXPECT_EQ(AR::secondLine(a), c.line) << c.cleanable;
    }
    EXPECT_EQ(AR::kindText(Kind::groupContainers), "Shared container");
    EXPECT_EQ(AR::kindText(Kind::developer), "Developer cache");
    // With no apps the top is 1 and not 0, so it can be used as a divisor as it stands.
    EXPECT_EQ(AR::barTop({}), 1u);
    EXPECT_DOUBLE_EQ(AR::barFraction(50, 0), 50.0);  // an empty top divides by 1
    // Only the home folder as a whole leading component becomes "~".
    EXPECT_EQ(AR::locationPath("/home/al/.cache/x", home), "~/.cache/x");
    // Comparing characters alone would turn this path into "~ice/.cache/x"; the match has to end
    // at a slash.
    EXPECT_EQ(AR::locationPath("/home/alice/.cache/x", home), "/home/alice/.cache/x");
    EXPECT_EQ(AR::locationPath("/opt/home/al/x", home), "/opt/home/al/x");
}

TEST(AppsRules, SelectionLeavesOutPathsNoLongerListedAndTrashOutcomes) {
    // The flags cross the kinds on purpose: /c2 is an unsafe cache, /l1 a safe log and /c3 a safe
    // developer place. A rule that went by kind would pick a different set.
    const std::vector<AppDiskUsage> apps{
        app("one", "one", std::nullopt,
            {place("/c1", Kind::caches, 10, true), place("/c2", Kind::caches, 20, false),
             place("/l1", Kind::logs, 30, true)}),
        app("two", "two", std::nullopt, {place("/c3", Kind::developer, 40, true)})};
    // Every safe place, whatever its kind; an unsafe cache stays out.
    EXPECT_EQ(AR::allCaches(apps), (std::set<std::string>{"/c1", "/l1", "/c3"}));
    // Ticks no longer listed count neither in the size nor in the title.
    const auto chosen = AR::selectedLocations(apps, {"/c3", "/gone", "/c1"});
    // Stops the test here if the count is off, because the next line indexes into the result.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].path, "/c1");  // list order, not tick order
    // 10 for /c1 and 40 for /c3; the vanished /gone adds nothing.
    EXPECT_EQ(AR::totalBytes(chosen), 50u);
    EXPECT_EQ(AR::moveButton(50), "Move " + Format::storage(50) + " to Trash\u2026");
    // The number comes from the places still listed and not from the ticks, so a lone tick on a
    // vanished path gives 0 and not 1.
    EXPECT_EQ(AR::confirmTitle(AR::selectedLocations(apps, {"/gone"}).size()), "Move 0 items to the Trash?");
    EXPECT_NE(AR::confirmMessage(50).find("Quit the apps first"), std::string::npos);

    StorageScanner::TrashResult none;
    EXPECT_EQ(AR::trashOutcome(none, 1), "Moved " + Format::storage(0) + " to the Trash.");
    StorageScanner::TrashResult oneFailed{30, {{"/c2", "denied"}}};
    // One of three was refused, so the move counts as partly done and the freed size is reported
    // with the number of failures.
    EXPECT_EQ(AR::trashOutcome(oneFailed, 3),
              "Moved " + Format::storage(30) + " to the Trash. 1 item(s) could not be moved.");
    EXPECT_FALSE(AR::movedNothing(oneFailed, 3));
    // Every place refused: the refusal is the result, not "Moved 0 B".
    EXPECT_EQ(AR::trashOutcome(oneFailed, 1), "Nothing was moved to the Trash: denied");
    // The same result flips when only 1 place was asked for. The answer rests on failures against
    // places asked, since the 30 freed bytes are still in the result.
    EXPECT_TRUE(AR::movedNothing(oneFailed, 1));
    const StorageScanner::TrashResult twoFailed{0, {{"/c1", "denied"}, {"/c2", "denied"}}};
    // A single refusal is quoted with its reason; from two on only their number is given.
    EXPECT_EQ(AR::trashOutcome(twoFailed, 2), "Nothing was moved to the Trash: 2 items could not be moved.");
    const std::vector<StorageLocation> three{place("/c1", Kind::caches, 10), place("/c2", Kind::caches, 20),
                                             place("/l1", Kind::logs, 30)};
    // The moved paths are worked out as those asked for less those that failed: /c1, /c2 and /l1
    // without /c2.
    EXPECT_EQ(AR::movedPaths(three, oneFailed), (std::set<std::string>{"/c1", "/l1"}));
}

TEST(AppsRules, OnlyAppsInAnApplicationsFolderMayBeUninstalled) {
    const std::optional<std::string> own = "Korvista";
    struct Case {
        std::optional<std::string> bundleID;
        std::optional<std::string> bundlePath;
        bool allowed;
    };
    // Every case must pass each condition at once: a program path, an Applications folder at the
    // root or in this user's home, and an identifier that is neither this application's nor a
    // com.apple one.
    for (const auto& c : {
             Case{"org.tool", home + "/Applications/Tool.AppImage", true},
             Case{std::nullopt, home + "/Applications/Tool.AppImage", true},  // no id still may
             Case{"org.tool", "/Applications/Tool.AppImage", true},
             Case{"org.tool", "/usr/bin/tool", false},              // the package manager's
             Case{"org.tool", "/System/Applications/Tool", false},  // also with an Applications folder
             Case{"com.apple.Tool", "/Applications/Tool", false},
             Case{"Korvista", home + "/Applications/Korvista.AppImage", false},  // this application
             Case{"org.tool", std::nullopt, false},
             Case{"org.tool", "/home/alice/Applications/Tool.AppImage", false},  // another home
         }) {
        // The entry's id is the same system-wide desktop file in every case, so the answer can
        // only come from the bundle id and the program's path.
        const auto a = app("/usr/share/applications/tool.desktop", c.bundleID, c.bundlePath, {});
        EXPECT_EQ(AR::canUninstall(a, own, home), c.allowed) << c.bundlePath.value_or("-");
    }
    // With no identifier of its own, an app without one counts as this application.
    EXPECT_FALSE(AR::canUninstall(app("x", std::nullopt, home + "/Applications/x", {}), std::nullopt, home));
}

TEST(AppsRules, UninstallMovesTheAppsOwnPlacesOnly) {
    // The same place goes into both apps' lists below, which is what makes it shared.
    const auto shared = place(home + "/.config/shared", Kind::preferences, 7);
    auto editor = app("editor", "org.editor", home + "/Applications/Editor.AppImage",
                      {place(home + "/Applications/Editor.AppImage", Kind::bundle, 100),
                       place(home + "/.cache/editor", Kind::caches, 20, true),
                       place(home + "/.var/app/group", Kind::groupContainers, 5), shared});
    editor.name = "Editor";
    const auto other = app("other", "org.other", std::nullopt, {shared});
    const std::vector<AppDiskUsage> list{editor, other};

    const auto moving = AR::uninstallLocations(editor, list);
    // The preferences folder stays because another app lists it too. The group container stays for
    // its kind alone, as only the editor lists it.
    ASSERT_EQ(moving.size(),
              2u);  // the program and its cache; neither the group container nor the shared folder
    EXPECT_EQ(moving[1].path, home + "/.cache/editor");
    EXPECT_EQ(AR::uninstallTitle("Editor"), "Uninstall Editor?");
    // The size is 100 for the program plus 20 for the cache. The program is already named by
    // "Editor", so only the cache counts as a folder, and the two that stay are the group
    // container and the preferences.
    EXPECT_EQ(
        AR::uninstallMessage(editor, list),
        "Editor and 1 folder with its settings, caches and data (" + Format::storage(120) +
            ") move to the Trash. 2 shared folder(s) stay, because other apps use them too. If it is "
            "running, it is asked to quit first. You can put it back from the Trash until you empty it.");

    // A second copy of the same app moves only its program: its data is the other copy's too.
    auto copy = editor;
    // A new id with the name and bundle id kept makes this a second installed copy and not the
    // same entry again.
    copy.id = "editor-copy";
    copy.locations = {place("/Applications/Editor", Kind::bundle, 90),
                      place(home + "/.cache/editor2", Kind::caches, 3)};
    const std::vector<AppDiskUsage> twins{editor, copy};
    // No other app lists the editor2 cache, yet it stays, because the other copy has the same
    // bundle id. Only the 90-byte program moves, and the cache becomes the 1 shared folder in the
    // message.
    ASSERT_EQ(AR::uninstallLocations(copy, twins).size(), 1u);
    EXPECT_EQ(
        AR::uninstallMessage(copy, twins),
        "Editor and 0 folders with its settings, caches and data (" + Format::storage(90) +
            ") move to the Trash. 1 shared folder(s) stay, because other apps use them too. If it is "
            "running, it is asked to quit first. You can put it back from the Trash until you empty it.");
    // Alone, nothing is shared and no sentence about shared folders is added.
    const auto alone = app("solo", "org.solo", home + "/Applications/Solo",
                           {place(home + "/Applications/Solo", Kind::bundle, 1)});
    EXPECT_EQ(AR::uninstallMessage(alone, {alone}).find("shared"), std::string::npos);

    StorageScanner::TrashResult ok{120, {}};
    EXPECT_EQ(AR::uninstallOutcome("Editor", ok),
              "Uninstalled Editor: " + Format::storage(120) + " moved to the Trash.");
    StorageScanner::TrashResult failed{100, {{"/x", "denied"}}};
    // After a partial failure the text no longer says "Uninstalled", and it gives both the 100
    // bytes that moved and the number that did not.
    EXPECT_EQ(
        AR::uninstallOutcome("Editor", failed),
        "Editor: " + Format::storage(100) +
            " moved to the Trash, 1 item(s) could not be moved (they may belong to another user or need an "
            "administrator).");
    EXPECT_EQ(AR::stillRunning("Editor"), "Editor is still running. Quit it and try again.");
}

TEST(AppsRules, RunningCopiesAreTheGroupsOfTheSameDesktopEntry) {
    auto a = app("/home/al/.local/share/applications/tool.desktop", "tool",
                 home + "/Applications/Tool.AppImage", {});
    const auto group = [](const std::string& entry, std::optional<std::string> id) {
        return AppGroup(entry, "Tool", AppGroup::Kind::app, entry, std::move(id), std::nullopt, {});
    };
    // The second group has the same bundle id but comes from another desktop file, so matching by
    // bundle id would wrongly return two copies.
    const std::vector<AppGroup> groups{group("/home/al/.local/share/applications/tool.desktop", "tool"),
                                       group("/usr/share/applications/tool.desktop", "tool"),
                                       group("/home/al/.local/share/applications/other.desktop", "other")};
    const auto copies = AR::runningCopies(a, groups);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].id, "/home/al/.local/share/applications/tool.desktop");
    // The desktop entry still matches, but an app without a program path gets no running copies at
    // all.
    a.bundlePath.reset();
    EXPECT_TRUE(AR::runningCopies(a, groups).empty());
}
