/*
 * Checks the rules that turn storage findings into the words, figures and button states a person
 * reads: duplicates, system data, hidden space, disk wear and speed, and the cleanup result. Each
 * test builds its input in memory, passes it to the rule functions and compares what comes back,
 * so no test depends on another. Many expected strings are put together with the same formatters
 * the rules are expected to use, such as Format::storage, so those checks fix the wording and the
 * arithmetic, not the number format. Within a test, some values are changed step by step, so the
 * order of those lines matters.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;
namespace DR = korvista::DuplicatesRules;
namespace SR = korvista::SystemDataRules;
namespace KR = korvista::DiskCardRules;

TEST(DuplicatesRules, SettingPhasesAndShowMore) {
    struct MinCase {
        std::optional<int64_t> stored;
        int value;
    };
    // Among these cases only 1, 10 and 100 come back as stored. Absent, zero, negative and huge
    // values fall back to 1, and so does 50: it is not rounded to a neighbouring choice. In a
    // failure message an absent value prints as -1.
    for (const auto& c : {MinCase{std::nullopt, 1}, MinCase{1, 1}, MinCase{10, 10}, MinCase{100, 100},
                          MinCase{0, 1}, MinCase{-5, 1}, MinCase{50, 1}, MinCase{INT64_MAX, 1}})
        EXPECT_EQ(DR::minMB(c.stored), c.value) << c.stored.value_or(-1);

    using P = DuplicateFinder::Progress;
    using Ph = DuplicateFinder::Phase;
    EXPECT_EQ(DR::phaseText(std::nullopt), "Collecting files from the map\u2026");
    EXPECT_EQ(DR::phaseText(P{Ph::sizes, 500, 2000}), "Comparing sizes\u2026");
    // The last number of a Progress is the total, and the text counts that, not the files done so
    // far. A total of 1 needs the singular "file".
    EXPECT_EQ(DR::phaseText(P{Ph::partial, 0, 1}), "Comparing the first and last bytes of 1 file\u2026");
    EXPECT_EQ(DR::phaseText(P{Ph::full, 20, 42}), "Comparing the full contents of 42 files\u2026");
    EXPECT_DOUBLE_EQ(DR::fraction(std::nullopt), 0);
    // Each phase owns a share of the bar. Half of the sizes phase gives 0.025, so its share is
    // 0.05. Half of the partial phase adds 0.125 on top of that 0.05, so its share is 0.25 and the
    // full phase starts at 0.30.
    EXPECT_DOUBLE_EQ(DR::fraction(P{Ph::sizes, 500, 1000}), 0.025);
    EXPECT_DOUBLE_EQ(DR::fraction(P{Ph::partial, 1, 2}), 0.05 + 0.125);
    // A phase with a total of 0 counts as complete, which also avoids dividing 0 by 0.
    EXPECT_DOUBLE_EQ(DR::fraction(P{Ph::full, 0, 0}), 1.0);

    // The second argument is how many groups are already shown. The button disappears once that
    // reaches the total: 41 groups with 40 shown leave 1, while 40 with 40 leave nothing to offer.
    // The word "groups" stays plural even for 1.
    EXPECT_EQ(DR::showMore(100, DR::firstGroups), std::optional<std::string>("Show more (60 more groups)"));
    EXPECT_EQ(DR::showMore(100, DR::firstGroups + DR::moreGroups), std::nullopt);
    EXPECT_EQ(DR::showMore(40, 40), std::nullopt);
    EXPECT_EQ(DR::showMore(41, 40), std::optional<std::string>("Show more (1 more groups)"));

    DuplicatesModel::State done{DuplicatesModel::State::Kind::done, std::nullopt};
    EXPECT_EQ(DR::findButton(true, done), "Search again");
    EXPECT_EQ(DR::findButton(false, done), "Find duplicates");
    // "Search again" needs both the true flag and a finished state. A default state is not
    // finished, so the flag alone does not change the label.
    EXPECT_EQ(DR::findButton(true, DuplicatesModel::State{}), "Find duplicates");
    EXPECT_EQ(DR::noDuplicates(10), "No duplicates of 10 MB or more.");
    DuplicateFinder::Group g{"g", 1000, {{"/a", 1000, 2}, {"/b", 1000, 1}, {"/c", 1000, 0}}};
    // One copy is always kept, so three files of 1000 bytes count as 2000 bytes of extra copies,
    // not 3000.
    EXPECT_EQ(DR::summary({g}),
              "1 file exists more than once. The extra copies take " + Format::storage(2000) + ".");
    EXPECT_EQ(DR::groupTitle(g), Format::storage(1000) + " \u00D7 3");
    EXPECT_EQ(DR::moveButton(2, 2000), "Move 2 copies (" + Format::storage(2000) + ") to Trash\u2026");
    EXPECT_EQ(DR::confirmTitle(2), "Move 2 copies to the Trash?");
    // Only the start of the message is compared, because the verb must agree with the count: "1
    // copy moves" but "2 copies move".
    EXPECT_TRUE(
        DR::confirmMessage(1, 2000).starts_with(Format::storage(2000) + " in 1 copy moves to the Trash."));
    EXPECT_TRUE(
        DR::confirmMessage(2, 2000).starts_with(Format::storage(2000) + " in 2 copies move to the Trash."));
}

TEST(DuplicatesRules, TwoCopiesKeepOneEitherWay) {
    DuplicateFinder::Group g{"g", 10, {{"/home/al/a", 10, 2}, {"/home/al/b", 10, 1}}};
    // Builds the row for copy i with the given paths ticked. The selection holds paths, not
    // indexes, so it must use the same strings as the group's files.
    const auto row = [&](std::size_t i, const std::set<std::string>& sel) {
        return DR::copyRow(g.files[i], g, sel, std::nullopt, "/home/al", "/home/al");
    };
    // Nothing ticked: both may be ticked, the first wears Keep.
    EXPECT_TRUE(row(0, {}).enabled);
    EXPECT_TRUE(row(0, {}).keepBadge);
    EXPECT_EQ(row(1, {}).checkboxTip, "Move this copy to the Trash");
    // Ticking the kept copy hides its badge and locks the other.
    EXPECT_FALSE(row(0, {"/home/al/a"}).keepBadge);
    // With two copies and one ticked, the other is the last that would remain, so its checkbox is
    // disabled and the tip gives the reason.
    EXPECT_FALSE(row(1, {"/home/al/a"}).enabled);
    EXPECT_EQ(row(1, {"/home/al/a"}).checkboxTip, "One copy always stays.");
    EXPECT_TRUE(row(0, {"/home/al/a"}).enabled);  // it can be unticked
}

TEST(SystemDataRules, StylesBarTotalsAndRevealTargets) {
    EXPECT_EQ(SR::tint("developer"), NamedColor::indigo);
    EXPECT_EQ(SR::icon("macos"), "gearshape.2");
    // An id the rules do not know still gets a colour, gray, instead of failing.
    EXPECT_EQ(SR::tint("anything"), NamedColor::gray);
    EXPECT_EQ(SR::safetyLabel(Safety::managedByMacOS), "Managed by Linux");

    // The id doubles as the title, which is why the tooltip checked below starts with "macos: ".
    const auto group = [](std::string id, Safety safety,
                          std::vector<std::pair<std::string, uint64_t>> items) {
        SystemDataBreakdown::Group g;
        g.id = id;
        g.title = id;
        g.safety = safety;
        for (auto& [itemID, bytes] : items) {
            ReclaimableItem i;
            i.id = itemID;
            i.bytes = bytes;
            g.items.push_back(i);
        }
        return g;
    };
    // The purgeable item counts in no figure.
    const std::vector<SystemDataBreakdown::Group> groups{
        group("caches", Safety::safeToClear, {{"c", 600}}), group("developer", Safety::lookFirst, {{"d", 1}}),
        group("logs", Safety::safeToClear, {}),
        group("macos", Safety::managedByMacOS,
              {{"s", 399}, {std::string(SystemDataBreakdown::purgeableID), 5000}})};
    const auto segments = SR::segments(groups, 1000);
    ASSERT_EQ(segments.size(), 3u);  // the empty group has none
    // The total is 600 + 1 + 399 = 1000 bytes over a width of 1000, so each byte is worth 1 and
    // each segment gives up 2: 600 becomes 598. The developer group would get 1 - 2 = -1 and is
    // raised to 3. If the 5000 purgeable bytes were counted, the total would be 6000 and this
    // width 98.
    EXPECT_DOUBLE_EQ(segments[0].width, 1000.0 * 600 / 1000 - 2);
    EXPECT_DOUBLE_EQ(segments[1].width, 3.0);  // a tiny group still shows
    EXPECT_EQ(segments[2].tooltip, "macos: " + Format::storage(399));
    // All empty: the total counts as 1 and nothing is drawn.
    EXPECT_TRUE(SR::segments({group("a", Safety::lookFirst, {})}, 1000).empty());
    EXPECT_EQ(SR::safetyTotal(groups, Safety::safeToClear), 600u);
    EXPECT_EQ(SR::safetyTotal(groups, Safety::managedByMacOS), 399u);
    EXPECT_EQ(SR::safetyTotal(groups, Safety::lookFirst), 1u);

    ReclaimableItem one;
    one.urls = {"/var/cache/x"};
    one.location = "~/elsewhere";
    const auto exists = [](const std::string& p) { return p == "/home/al/.cache"; };
    // A single url wins over the location and is returned without asking exists, which is true for
    // /home/al/.cache only.
    EXPECT_EQ(SR::revealTarget(one, "/home/al", exists), std::optional<std::string>("/var/cache/x"));
    ReclaimableItem two;
    two.urls = {"/a", "/b"};
    two.location = "~/.cache";
    // With several urls there is no one file to show, so the location is used: "~" becomes the
    // home folder and the result must exist. A missing folder, or a location that is a description
    // and not a path, gives no target.
    EXPECT_EQ(SR::revealTarget(two, "/home/al", exists), std::optional<std::string>("/home/al/.cache"));
    two.location = "~/gone";
    EXPECT_EQ(SR::revealTarget(two, "/home/al", exists), std::nullopt);
    two.location = "Caches of 3 apps";
    EXPECT_EQ(SR::revealTarget(two, "/home/al", exists), std::nullopt);
    ReclaimableItem purgeable;
    purgeable.id = std::string(SystemDataBreakdown::purgeableID);
    purgeable.bytes = 5;
    // The item has 5 bytes, so it is its id and not an empty size that hides the bar.
    EXPECT_FALSE(SR::showsBar(purgeable));
}

TEST(HiddenSpaceRules, RowsByKindAndScheduledOnesByTool) {
    using K = HiddenSpace::Snapshot::Kind;
    EXPECT_TRUE(HiddenSpaceRules::rows({}).empty());
    HiddenSpace::Summary s;
    // Kinds and tools are mixed on purpose and the list starts with an "other" entry, so the rows
    // checked below cannot simply follow the input order. One snapper snapshot has no date.
    s.snapshots = {{"o1", K::other, false, std::nullopt, ""},
                   {"/.snapshots/9/snapshot", K::timeMachine, true, 2'000'000'000.0, "snapper"},
                   {"/timeshift/snapshots/a", K::timeMachine, true, 1'500'000'000.0, "Timeshift"},
                   {"o2", K::other, false, std::nullopt, ""},
                   {"/.snapshots/7/snapshot", K::timeMachine, true, std::nullopt, "snapper"},
                   {"/.snapshots/8/snapshot", K::macOSUpdate, true, std::nullopt, "snapper"},
                   {"/.snapshots/3/snapshot", K::timeMachine, true, 1'000'000'000.0, "snapper"},
                   {"o3", K::other, false, std::nullopt, ""},
                   {"o4", K::other, false, std::nullopt, ""}};
    const auto rows = HiddenSpaceRules::rows(s);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, "3 scheduled snapper snapshots");
    // The oldest date is the smallest of those known: 1,000,000,000 is listed after 2,000,000,000
    // and still wins. The undated snapshot is skipped here but counted in the title's 3.
    EXPECT_EQ(rows[0].detail,
              "Oldest from " + ExploreRules::scanDate(1'000'000'000.0) +
                  ". snapper keeps them on its timeline and removes them by its cleanup rules.");
    EXPECT_EQ(rows[1].title, "1 Timeshift snapshot");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with this prefix.
    EXPECT_EQ(
        rows[1].detail.rfind("Oldest from " + ExploreRules::scanDate(1'500'000'000.0) + ". Timeshift", 0),
        0u);
    EXPECT_EQ(rows[2].title, "1 package update snapshot");
    EXPECT_EQ(rows[3].title, "4 other snapshots");
    // The title counts all four snapshots, but the detail names the first three only, which keeps
    // the line short.
    EXPECT_EQ(rows[3].detail, "o1, o2, o3. Made by a backup app or by hand.");
}

TEST(HiddenSpaceRules, ReserveAndTrashOrADashWhenNotMeasured) {
    HiddenSpace::Summary s;
    auto f = HiddenSpaceRules::figures(s);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].label, "Reserved for the administrator");
    EXPECT_EQ(f[0].value, "\u2013") << "not measured is not 0 B";
    EXPECT_EQ(f[1].label, "Trash");
    EXPECT_EQ(f[1].value, "\u2013");
    // Storage sizes are decimal: 13,500,000,000 / 1,000,000,000 gives 13.5 GB.
    s.reservedBytes = 13'500'000'000;
    s.trashBytes = 0;
    f = HiddenSpaceRules::figures(s);
    EXPECT_EQ(f[0].value, "13.5 GB");
    EXPECT_NE(f[0].detail.find("neither used by your files nor free for them"), std::string::npos);
    EXPECT_EQ(f[1].value, Format::storage(0)) << "an empty Trash is measured";
    // A measured 0 is not the same as an absent value: it gets a sentence of its own instead of
    // the dash.
    s.reservedBytes = 0;
    EXPECT_EQ(HiddenSpaceRules::figures(s)[0].detail,
              "This file system keeps no space back for the administrator.");
}

TEST(DiskCardRules, YearsDailyWearAndCountingEdges) {
    struct YearCase {
        double years;
        const char* text;
    };
    // Checks both sides of each limit. Exactly 50 is still "about", whole years start at 2.0, and
    // below that one decimal is shown, so 1.99 reads as "2.0" while 2.0 reads as "2". Below 1 the
    // text becomes a warning.
    for (const auto& c :
         {YearCase{50.01, "more than 50 years"}, YearCase{50, "about 50 years"},
          YearCase{2.0, "about 2 years"}, YearCase{1.99, "about 2.0 years"}, YearCase{1.5, "about 1.5 years"},
          YearCase{0.99, "under a year, check the apps below"}})
        EXPECT_EQ(KR::years(c.years), c.text) << c.years;

    EXPECT_EQ(KR::dailyLabel({0, 7}), std::nullopt);
    // The second value is the number of days measured. The label changes at 6.5, where rounding
    // reaches 7. With nothing written there is no label, even after 7 days.
    EXPECT_EQ(KR::dailyLabel({1e9, 6.49}), std::optional<std::string>("Written per day so far"));
    EXPECT_EQ(KR::dailyLabel({1e9, 6.5}), std::optional<std::string>("Written per day, last 7 days"));

    DriveInfo drive;
    drive.isInternal = true;
    drive.nvmeHealth = NVMeHealth{};
    drive.nvmeHealth->percentageUsed = 3;
    drive.nvmeHealth->dataWrittenTB = 12.0;
    const auto wear = KR::wear(drive, 40e9);
    // 12 TB for 3 % suggests a rated 400 TB. The 388 TB left, at 40 GB a day, last 9700 days or
    // about 26.6 years, which rounds to 27. The full 400 TB would give 27.4 and also round to 27,
    // so this case does not show whether the used part is subtracted.
    EXPECT_EQ(wear.pace, std::optional<std::string>("about 27 years"));
    ASSERT_TRUE(wear.explanation);
    EXPECT_EQ(wear.explanation->rfind("The drive says 3 % of its rated endurance is used after " +
                                          Format::fixed(12.0, 1) + " TB written.",
                                      0),
              0u);
    drive.nvmeHealth->percentageUsed = 0;
    // At 0 % used there is no rate to project from, so no pace is given. The explanation still
    // appears, even with no daily writes.
    EXPECT_FALSE(KR::wear(drive, 40e9).pace);
    EXPECT_EQ(KR::wear(drive, 0).explanation->rfind("The drive reports less than 1 %", 0), 0u);
    drive.nvmeHealth->percentageUsed = 100;
    EXPECT_FALSE(KR::wear(drive, 40e9).explanation);
    EXPECT_FALSE(KR::wear(std::nullopt, 40e9).explanation);

    const double now = 10'000'000;
    // The limit is 29 days and is strict: at exactly 29 days the date is no longer mentioned, one
    // second less and it still is.
    EXPECT_TRUE(KR::countedSince(now - 10 * 86400.0, now));
    EXPECT_FALSE(KR::countedSince(now - 29 * 86400.0, now));
    EXPECT_TRUE(KR::countedSince(now - 29 * 86400.0 + 1, now));
    EXPECT_FALSE(KR::countedSince(std::nullopt, now));

    DriveInfo external;
    external.nvmeHealth = NVMeHealth{};
    DriveInfo bare;
    bare.isInternal = true;
    drive.id = "nvme0n1";
    // The external drive has health data but is not internal, and the bare one is internal but has
    // no health data, so both are passed over although they come first in the list.
    EXPECT_EQ(KR::wearDrive({external, bare, drive})->id, "nvme0n1");
    EXPECT_FALSE(KR::wearDrive({external, bare}));
    // Only a drive that reports its wear is known to be an SSD.
    EXPECT_EQ(KR::wearTitle(KR::wearDrive({external, bare, drive})), "What wears your SSD");
    EXPECT_EQ(KR::wearTitle(KR::wearDrive({external, bare})), "What writes to your disk");

    // A drive whose health was not read: the card is about it and says why, with no figure.
    DriveInfo unread = drive;
    unread.nvmeHealth = NVMeHealth{std::nullopt, 38.85, std::nullopt, std::nullopt};
    unread.healthGap = DriveHealthGap::needsHelper;
    EXPECT_EQ(KR::wearDrive({bare, unread})->id, "nvme0n1");
    EXPECT_EQ(KR::wearTitle(unread), "What wears your SSD");
    EXPECT_FALSE(KR::wear(unread, 40e9).pace);
    EXPECT_EQ(KR::wear(unread, 40e9).explanation,
              "Reading this drive's health needs the helper: Linux gives an NVMe drive's health log to "
              "administrators only. Install it in Settings, General.");
    DriveInfo sata = bare;
    sata.id = "sda";
    // Apart from its id, this differs from the bare drive only in the recorded gap. That is enough
    // to be chosen, since the card then has a reason to show.
    sata.healthGap = DriveHealthGap::notRead;
    EXPECT_EQ(KR::wearDrive({sata})->id, "sda");
    EXPECT_EQ(KR::wearTitle(sata), "What writes to your disk") << "not known to be an SSD";
    EXPECT_EQ(KR::wear(sata, 40e9).explanation,
              "This drive's health is not read: Korvista reads the wear of NVMe drives only.");
    EXPECT_EQ(KR::wearDrive({sata, drive})->id, "nvme0n1") << "a drive with figures comes first";
    // The slower current link comes first and the device's own ability follows it.
    EXPECT_EQ(KR::usbValue({"Stick", "USB 3.1", "USB 2 \u00B7 480 Mbit/s"}),
              "USB 2 \u00B7 480 Mbit/s, can do USB 3.1");
}

TEST(DiskCardRules, SpeedFiguresAndTheStoredList) {
    // The unit is chosen before rounding: 999.6 is below 1000 and stays in MB/s, although it
    // prints as 1000.
    EXPECT_EQ(KR::speedFigure(999.6), "1000 MB/s");
    EXPECT_EQ(KR::speedFigure(1000), "1.00 GB/s");
    EXPECT_EQ(KR::speedFigure(2850), "2.85 GB/s");

    std::vector<DiskBenchmark::Result> results;
    for (int i = 0; i < 12; ++i)
        results.push_back({1'700'000'000.0 + i, KR::testBytes, 2850.0 + i, 1000.0 + i});
    // The first entry is the current result and is left out of the line, so a list of one has
    // nothing earlier to show. With twelve entries the line starts at 2851, not 2850.
    EXPECT_FALSE(KR::earlierLine({results[0]}));
    // Four earlier entries at most, in MB/s also above 1000.
    EXPECT_EQ(KR::earlierLine(results),
              std::optional<std::string>(
                  "Earlier: 2851 / 1001 MB/s, 2852 / 1002 MB/s, 2853 / 1003 MB/s, 2854 / 1004 MB/s"));

    // Twelve stored entries are read as they are; a new result keeps ten.
    const std::string stored = KR::encodeResults(results);
    EXPECT_EQ(stored.find(' '), std::string::npos);
    // Stored dates count from 2001, 978,307,200 seconds after the 1970 epoch used in memory:
    // 1,700,000,000 - 978,307,200 = 721,692,800. Decoding must add the same offset, or the round
    // trip below fails.
    EXPECT_NE(stored.find("\"date\":721692800"), std::string::npos);  // seconds since 2001
    EXPECT_EQ(KR::decodeResults(stored), results);
    // The new result goes to the front and moves the others back by one, so the tenth place holds
    // results[8] and the last three are dropped.
    const auto next = KR::withResult(results, {1'800'000'000.0, KR::testBytes, 1, 2});
    ASSERT_EQ(next.size(), 10u);
    EXPECT_EQ(next[0].date, 1'800'000'000.0);
    EXPECT_EQ(next[9], results[8]);

    // Absent text, text that is not JSON, an object in place of a list, a missing readMBps and a
    // date given as a string all decode to an empty list.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>{}, std::optional<std::string>("not json"),
          std::optional<std::string>("{}"),
          std::optional<std::string>(R"([{"date":1,"bytes":1,"writeMBps":1}])"),
          std::optional<std::string>(R"([{"date":"1","bytes":1,"writeMBps":1,"readMBps":2}])")})
        EXPECT_TRUE(KR::decodeResults(bad).empty()) << bad.value_or("<absent>");
    // Unknown keys are ignored, the order of keys carries no meaning.
    EXPECT_EQ(KR::decodeResults(R"([{"readMBps":2,"x":0,"writeMBps":1,"bytes":5,"date":0}])"),
              (std::vector<DiskBenchmark::Result>{{978'307'200, 5, 1, 2}}));
}

TEST(CleanupRules, AMoveOfNothingSaysSoInsteadOfMovedZero) {
    // No bytes and no items were moved, and one failure is recorded. The line says that nothing
    // moved and leaves the reason for the failure out.
    const CleanupModel::Summary refused{0, 0, {{"Other caches", "Permission denied"}}, {}, {}};
    EXPECT_EQ(CleanupRules::summaryLine(refused), "Nothing was moved to the Trash.");
    const CleanupModel::Summary moved{4096, 1, {}, {}, {}};
    EXPECT_EQ(
        CleanupRules::summaryLine(moved),
        "Moved " + Format::storage(4096) + " in 1 item to the Trash. Empty the Trash to free the space.");
}
