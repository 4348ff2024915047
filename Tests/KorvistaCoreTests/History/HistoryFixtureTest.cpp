/*
 * Runs the fixture writer once, then reads its output back through the same classes the program
 * uses: the history store, the alert log and the settings loaders. The facts returned by the
 * writer carry the expected times, ids and counts, so most checks compare what was read with what
 * the writer reported. The writer has to run first, since the store, the log and the settings all
 * read what it left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/HistoryFixture.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

constexpr double kNow = 1'765'000'000;  // a Saturday afternoon; rounded down to 1'764'999'960

// The pages' snapshots and tests read these rows; a change to the recording that loses any of them shows
// here.
TEST(HistoryFixture, WritesThreeWeeksOfEveryRowKindAndTheFilesBeside) {
    const test::HistoryFixture where{std::filesystem::path(test::homeDir()) / "history-fixture"};
    MemoryDefaults settings;
    // The clock value goes in unrounded and comes back as a whole minute, 40 s earlier; later
    // reads must use facts.now, not kNow.
    const auto facts = test::writeHistoryFixture(where, kNow, settings);
    EXPECT_EQ(facts.now, 1'764'999'960);

    HistoryStore store(where.database());
    const auto month = store.reader().systemSeries(HistoryStore::Range::days30, facts.now + 1);
    ASSERT_FALSE(month.empty());
    // Points of this range stand for whole buckets, so the first may lie up to one bucket from the
    // start; the oldest raw sample below gets only a minute.
    EXPECT_NEAR(month.front().date, facts.start, bucketSeconds(HistoryStore::Range::days30));
    EXPECT_NEAR(*store.reader().oldestSample(), facts.start, 60);
    const auto hours = store.reader().systemSeries(HistoryStore::Range::hours12, facts.now + 1);
    // One matching point in the twelve hours is enough. Each predicate tests its optional before
    // reading it, because a point may lack that value.
    const auto has = [&](auto pick) { return std::any_of(hours.begin(), hours.end(), pick); };
    EXPECT_TRUE(has([](const auto& p) { return p.thermal && level(*p.thermal) >= 2; }));
    EXPECT_TRUE(has([](const auto& p) { return p.pressure && *p.pressure == 4; }));
    EXPECT_TRUE(has([](const auto& p) { return p.wifiRSSI && *p.wifiRSSI < -75; }));
    EXPECT_TRUE(has([](const auto& p) { return p.wifiNoise && *p.wifiNoise < -85; }));
    EXPECT_FALSE(store.reader().fanSeries(facts.now - 3600, facts.now).empty());

    const auto apps = store.reader().topApps(HistoryStore::Range::hours24, facts.now + 1);
    ASSERT_FALSE(apps.empty());
    EXPECT_TRUE(
        std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.appID == facts.browserID; }));
    const auto around = store.reader().processesAround(facts.slowMomentStart + 600, 10);
    EXPECT_TRUE(
        std::any_of(around.begin(), around.end(), [](const auto& p) { return p.name == "Web Content"; }));
    EXPECT_FALSE(store.reader().topProcesses(facts.browserID, facts.now - 86400, facts.now, 5).empty());

    // Comparing counts catches both a lost row and an extra one.
    EXPECT_EQ(store.reader().slowMoments(facts.start, facts.now).size(), facts.slowMoments.size());
    EXPECT_EQ(store.reader().appStops(facts.start, facts.now).size(), facts.appStops.size());
    const auto sessions = store.reader().sessions();
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& s : sessions) {
        EXPECT_TRUE(s.ended.has_value()) << s.name;
        EXPECT_GT(s.samples, 200) << s.name;
        EXPECT_FALSE(store.reader().sessionApps(s.id).empty()) << s.name;
    }

    const auto alerts = AlertLog::load(where.alertLog());
    ASSERT_FALSE(alerts.empty());
    const auto hang =
        std::find_if(alerts.begin(), alerts.end(), [&](const auto& a) { return a.id == facts.hangAlertID; });
    // Stops the test here when the id is missing, as the lines below dereference the iterator.
    ASSERT_NE(hang, alerts.end());
    EXPECT_EQ(hang->kind, AppAlert::Kind::hang);
    ASSERT_TRUE(hang->reportPath.has_value());
    EXPECT_EQ(std::filesystem::path(*hang->reportPath).parent_path(), where.freezes());
    EXPECT_TRUE(std::filesystem::is_regular_file(*hang->reportPath));
    EXPECT_EQ(AutomationRule::loadAll(settings).size(), 5u);
    EXPECT_EQ(AlertSettings::load(settings).ignoredApps.size(), 3u);
}

}  // namespace
}  // namespace korvista
