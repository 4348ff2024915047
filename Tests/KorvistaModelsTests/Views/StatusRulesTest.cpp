/*
 * Checks which startup items, privacy notes, backup states and security states are shown, and in
 * which words and colours. The tests fill plain records by hand, so nothing depends on the machine
 * they run on. Startup items pass a filter for the system's own entries, then a search, and end up
 * grouped by owner. The overview rules work on readings that may be absent or empty, and keep "not
 * read yet" apart from "read, and nothing found".
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Status/StatusRules.hpp"

namespace korvista {
namespace {

namespace SR = StartupRules;
namespace OR = OverviewStatusRules;

StartupItem item(std::string label, std::string owner, bool apple = false, bool running = false) {
    StartupItem i;
    // Must come before the label is moved away in the next line, or the id would be built from a
    // moved-from string.
    i.id = "/x/" + label;
    i.label = std::move(label);
    i.ownerName = std::move(owner);
    i.isApple = apple;
    i.isRunning = running;
    return i;
}

TEST(StartupRules, VisibleGroupsSearchAndOrder) {
    // "b" and "B" share an owner but carry different bundle paths, which makes both the row order
    // and the choice of the group's bundle visible.
    auto b = item("b", "beta", false, true);
    b.ownerBundlePath = "/usr/share/applications/beta.desktop";
    auto bigB = item("B", "beta");
    bigB.ownerBundlePath = "/elsewhere/beta.desktop";
    const std::vector<StartupItem> items{b, bigB, item("a", "beta"), item("x", "Alpha"),
                                         item("sys", "Linux", true, true)};

    EXPECT_EQ(SR::visible(items, false).size(), 4u) << "the system's own items are left out";
    EXPECT_EQ(SR::visible(items, true).size(), 5u);

    const auto groups = SR::groups(items, false, "");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].owner, "Alpha");
    EXPECT_EQ(groups[1].owner, "beta");
    // "B" comes first in the sorted rows, yet the bundle is that of "b", so sorting must not
    // influence the choice.
    EXPECT_EQ(groups[1].bundle, b.ownerBundlePath) << "the first item's owner app, in scan order";
    std::vector<std::string> labels;
    for (const auto& i : groups[1].items) labels.push_back(i.label);
    // Upper case precedes lower case in character order, hence "B" before "a".
    EXPECT_EQ(labels, (std::vector<std::string>{"B", "a", "b"})) << "plain character order";

    EXPECT_EQ(SR::groups(items, false, "BETA").size(), 1u) << "an owner's name in other letter case";
    // None of the three labels contains the search text; a match on the owner keeps the whole
    // group.
    EXPECT_EQ(SR::groups(items, false, "BETA")[0].items.size(), 3u);
    EXPECT_TRUE(SR::groups(items, false, "nothing").empty());
    EXPECT_TRUE(SR::groups(items, false, "sys").empty()) << "hidden items are not searched";
    EXPECT_EQ(SR::headerTitle(4), "4 items start automatically");
}

TEST(StartupRules, RowTextsMenusAndQuestions) {
    auto running = item("sync.service", "Sync", false, true);
    // The running flag alone picks the wording, and the pid is printed as it stands, even when it
    // was not set.
    EXPECT_EQ(SR::statusHelp(running), "Running (pid 0)");
    running.pid = 42;
    EXPECT_EQ(SR::statusHelp(running), "Running (pid 42)");
    EXPECT_EQ(SR::statusHelp(item("x", "X")), "Not running");

    auto daemon = item("d.service", "D");
    daemon.scope = StartupItem::Scope::globalDaemon;
    daemon.runAtLoad = daemon.keepAlive = true;
    daemon.plistPath = "/etc/systemd/system/d.service";
    // The order is fixed: scope, start at login, restart.
    EXPECT_EQ(SR::badges(daemon), (std::vector<std::string>{"System daemon", "At login", "Restarts itself"}));
    EXPECT_EQ(SR::adminMenuTitle(daemon), "Copy Terminal command to turn off (needs admin)");
    // No program was set on this item, so the row shows the path of its file. The question for
    // turning it on, further down, does the same.
    EXPECT_EQ(SR::subtitle(daemon), "/etc/systemd/system/d.service");
    auto shared = daemon;
    // Only the scope differs from the item above, so the shorter menu title must come from it.
    shared.scope = StartupItem::Scope::globalAgent;
    EXPECT_EQ(SR::adminMenuTitle(shared), "Copy Terminal command to turn off");
    EXPECT_EQ(SR::scopeText(StartupItem::Scope::userAgent), "Your account");

    EXPECT_EQ(SR::turnOff(running).title, "Turn off sync.service?");
    EXPECT_EQ(SR::turnOff(running).action, "Turn Off");
    EXPECT_EQ(SR::turnOn(daemon).message,
              "It starts now and at every login. Its program: /etc/systemd/system/d.service");
}

TEST(StartupRules, Leftovers) {
    std::vector<StartupItem> items(10, item("x", "X"));
    // Without leftovers there is no summary at all, not a sentence about 0 items.
    EXPECT_FALSE(SR::orphanSummary(items));
    for (int i : {1, 4, 7})
        items[static_cast<std::size_t>(i)].orphan =
            OrphanedItem{OrphanedItem::Reason::programMissing, "/usr/bin/gone"};
    EXPECT_TRUE(
        SR::orphanSummary(items)->starts_with("3 items start a program that does not exist any more."));
    // Copied after the loop, so it carries the orphan record whose path the question quotes.
    auto leftover = items[1];
    leftover.plistPath = "/home/u/.config/systemd/user/x.service";
    const auto c = SR::trashConfirmation(leftover);
    EXPECT_EQ(c.title, "Move x to the Trash?");
    // The file name is the last part of plistPath, while the program is quoted with its full path.
    EXPECT_EQ(c.message,
              "The file x.service moves to the Trash and the item is stopped in your session. /usr/bin/gone "
              "does not "
              "exist, so nothing is lost. You can put the file back from the Trash.");
}

TEST(OverviewStatusRules, PrivacyBanner) {
    using C = PrivacyReader::Client;
    EXPECT_TRUE(OR::privacyRows({}, false, {}, {}).empty());
    const std::vector<C> five{{"A", std::nullopt, 1},
                              {"B", std::nullopt, 2},
                              {"C", std::nullopt, 3},
                              {"D", std::nullopt, 4},
                              {"E", std::nullopt, 5}};
    auto rows = OR::privacyRows(five, false, {}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "Microphone in use by A, B, C, D, and E");
    EXPECT_EQ(rows[0].apps.size(), 3u) << "icons of the first three";
    // Two cameras are passed, but the label names only the first.
    rows = OR::privacyRows({five[0], five[1]}, true, {"Integrated Camera", "USB Camera"}, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "Microphone in use by A and B");
    EXPECT_EQ(rows[1].label, "Camera in use (Integrated Camera)");
    EXPECT_TRUE(rows[1].apps.empty());
    // With a likely user in the last argument, the label names that app in place of the device and
    // marks it as a guess.
    rows = OR::privacyRows({}, true, {"Cam"}, {five[2]});
    EXPECT_EQ(rows[0].label, "Camera in use, probably by C");
}

TEST(OverviewStatusRules, BackupCard) {
    // A fixed time, 15 June 2025 at 15:06 UTC, keeps ages and dates the same on each run.
    const double now = 1'750'000'000;
    // An absent reading still shows the card with a placeholder; only a finished reading without a
    // destination hides it.
    EXPECT_TRUE(OR::showsBackupCard(std::nullopt));
    EXPECT_EQ(OR::backupContent(std::nullopt, now).lines[0].first, "Checking…");
    EXPECT_EQ(OR::backupTint(std::nullopt, now), NamedColor::secondary);
    TimeMachineInfo info;
    EXPECT_FALSE(OR::showsBackupCard(info)) << "read, no destination: no card";
    info.needsFullDiskAccess = true;
    info.tool = "Timeshift";
    info.destinations = {{"Disk", "rsync", std::nullopt}};
    EXPECT_TRUE(OR::showsBackupCard(info));
    // An unknown date gets the neutral colour, not the orange of an overdue backup.
    EXPECT_EQ(OR::backupTint(info, now), NamedColor::secondary);
    EXPECT_EQ(OR::backupContent(info, now).lines[0].first,
              "Timeshift's backup device is not connected, so the date of its last backup is unknown.")
        << "an unknown date is never \"no backup yet\"";
    info.needsFullDiskAccess = false;
    info.progress = {true, std::nullopt, 0.425};
    auto c = OR::backupContent(info, now);
    EXPECT_EQ(c.progress, 0.425);
    // 0.425 is shown as 42, not rounded up to 43.
    EXPECT_EQ(c.lines[1].first, "42 % done");
    EXPECT_EQ(OR::backupTint(info, now), NamedColor::blue);
    info.progress = {true, std::nullopt, std::nullopt};
    EXPECT_EQ(OR::backupContent(info, now).lines[1].first, "Starting…");
    // Clears the running state first; otherwise the card would go on describing a backup in
    // progress.
    info.progress = {};
    // 2 days and 23 hours count as 2 whole days, and the card stays green.
    info.lastBackup = now - (2 * 86400 + 23 * 3600);
    info.destinationReachable = true;
    c = OR::backupContent(info, now);
    EXPECT_EQ(c.lines[0].first, "Last backup 2 days ago to Disk");
    EXPECT_TRUE(c.lines[1].first.starts_with("Jun 12, 2025")) << c.lines[1].first;
    EXPECT_EQ(OR::backupTint(info, now), NamedColor::green);
    // Two things change at once: the age passes 3 days, told in the first line, and the disk is
    // gone, told at the end of the second.
    info.lastBackup = now - (3 * 86400 + 3600);
    info.destinationReachable = false;
    c = OR::backupContent(info, now);
    EXPECT_EQ(c.lines[0], (std::pair<std::string, NamedColor>{"No backup for 3 days", NamedColor::orange}));
    EXPECT_TRUE(c.lines[1].first.starts_with("Last backup to Disk on "));
    EXPECT_TRUE(c.lines[1].first.ends_with(" · Backup disk not connected"));
    EXPECT_EQ(OR::backupTint(info, now), NamedColor::orange);
}

TEST(OverviewStatusRules, SecurityCard) {
    using L = SecurityCheck::Level;
    EXPECT_FALSE(OR::securityAllGood({})) << "nothing read yet";
    std::vector<SecurityCheck> checks(4);
    for (auto& c : checks) c.level = L::good;
    EXPECT_TRUE(OR::securityAllGood(checks));
    // One unknown check among good ones is enough to withhold the all-good state.
    checks[2].level = L::unknown;
    EXPECT_FALSE(OR::securityAllGood(checks));
    EXPECT_EQ(OR::levelSymbol(L::unknown),
              (std::pair<std::string, NamedColor>{"questionmark.circle", NamedColor::secondary}));
}

}  // namespace
}  // namespace korvista
