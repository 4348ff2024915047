#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "KorvistaCore/History/WeeklyReport.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::ClockedStore;
using test::RawDatabase;

TEST(WeeklyReportBounds, IsoWeeksInBerlin) {
    struct Case {
        const char* what;
        double date;
        bool current;
        double start, end;
    };
    const Case cases[] = {
        // 1 January 2021 is a Friday of ISO week 53 of 2020.
        {"new year's day, this week so far", 1'609'498'800, true, 1'609'110'000, 1'609'498'800},
        {"new year's day, the week before", 1'609'498'800, false, 1'608'505'200, 1'609'110'000},
        {"monday 00:00 exactly, this week: empty", 1'609'714'800, true, 1'609'714'800, 1'609'714'800},
        {"monday 00:00 exactly, the week before", 1'609'714'800, false, 1'609'110'000, 1'609'714'800},
        // Summer time began on Sunday 31 March 2024: that week had 167 hours.
        {"week after the change to summer time", 1'712'138'400, false, 1'711'321'200, 1'711'922'400},
        // Winter time began on Sunday 27 October 2024: that week had 169 hours.
        {"week after the change to winter time", 1'730'070'000 + 86'400, false, 1'729'461'600, 1'730'070'000},
    };
    for (const auto& c : cases) {
        const auto [start, end] = WeeklyReport::weekBounds(c.date, c.current, "Europe/Berlin");
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
    const auto [s1, e1] = WeeklyReport::weekBounds(1'712'138'400, false, "Europe/Berlin");
    EXPECT_EQ(e1 - s1, 167 * 3600.0);
}

TEST(WeeklyReportBounds, CurrentTimeZoneByDefault) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    std::string zoneID;
    zone->getID(id).toUTF8String(zoneID);
    for (bool current : {true, false})
        EXPECT_EQ(WeeklyReport::weekBounds(1'609'502'400, current),
                  WeeklyReport::weekBounds(1'609'502'400, current, zoneID));
}

class WeeklyBuild : public ::testing::Test {
protected:
    static constexpr double S = 2'000'000;
    static constexpr double E = S + 604'800;
    ClockedStore s;
    RawDatabase db{s.path};

    void app(double ts, const std::string& id, double energy, double cpu = 0, double mem = 0,
             double net = 0) {
        db.insertApp(static_cast<std::int64_t>(ts), id,
                     {{"name", "Name " + id}, {"energy", energy}, {"cpu", cpu}, {"mem", mem}, {"net", net}});
    }
};

TEST_F(WeeklyBuild, IncreasesTopListsAndTotals) {
    struct Change {
        const char* id;
        std::optional<double> before;
        double now;
    };
    const Change changes[] = {
        {"tool:c1", 0.5, 5},              // before exactly 0.5: never
        {"tool:c2", 4, 6},                // now exactly 1.5 × before
        {"tool:c3", 1, 2},                // exactly 1.0 Wh more
        {"tool:c4", 0.6, 1.5},            // more than 1.5 times but only 0.9 Wh more
        {"tool:c5", 2, 3.5},              // a change, 1.5 Wh more
        {"tool:c6", 1, 10},               // 9 Wh more
        {"tool:c7", 3, 6},                // 3 Wh more
        {"tool:c8", 0.6, 3},              // 2.4 Wh more
        {"tool:c9", 1, 2.6},              // 1.6 Wh more
        {"tool:new", std::nullopt, 100},  // not there before: never an increase
    };
    int k = 0;
    for (const auto& c : changes) {
        ++k;
        if (c.before) app(S - 300, c.id, *c.before);
        app(S + 300, c.id, c.now, k, 1000.0 * k, 10.0 * (11 - k));
    }
    app(S + 300, "system", 1000, 1000, 1e12, 1e12);  // the operating system's group is in no list
    db.insertSystem(static_cast<std::int64_t>(S + 60), 62, {{"power", 18'000.0}, {"disk_w", 10.0}});
    db.insertSystem(static_cast<std::int64_t>(S - 60), 60, {{"power", 60.0}});

    const auto report = WeeklyReport::build(s.store.reader(), S, E);
    EXPECT_EQ(report.start, S);
    EXPECT_EQ(report.end, E);
    ASSERT_EQ(report.biggestIncreases.size(), 3u);
    EXPECT_EQ(report.biggestIncreases[0],
              (WeeklyReport::Change{"tool:c6", "Name tool:c6", std::nullopt, 10, 1}));
    EXPECT_EQ(report.biggestIncreases[1].appID, "tool:c7");
    EXPECT_EQ(report.biggestIncreases[2].appID, "tool:c8");
    EXPECT_EQ(report.topEnergy.size(), 5u);
    EXPECT_EQ(report.topEnergy[0].appID, "tool:new");
    EXPECT_EQ(report.topEnergy[1].appID, "tool:c6");
    EXPECT_EQ(report.topCPU.front().appID, "tool:new");
    EXPECT_EQ(report.topMemory.front().appID, "tool:new");
    EXPECT_EQ(report.topNetwork.front().appID, "tool:c1");
    for (const auto* list : {&report.topEnergy, &report.topCPU, &report.topMemory, &report.topNetwork})
        for (const auto& a : *list) EXPECT_NE(a.appID, "system");
    EXPECT_DOUBLE_EQ(report.totals.energyWh.value_or(0), 310);
    EXPECT_DOUBLE_EQ(report.totals.diskWritten, 620);
    EXPECT_DOUBLE_EQ(report.previousTotals.energyWh.value_or(0), 1);
    EXPECT_TRUE(report.hasPreviousWeek);
    EXPECT_EQ(report.headline(),
              "Name tool:new used the most energy last week (100 of 310 Wh). Name tool:c6 needed 10.0\u00d7 "
              "more than "
              "the week before.");
}

TEST_F(WeeklyBuild, EmptyPeriodAndPreviousWeekOfTheSystemAlone) {
    const auto empty = WeeklyReport::build(s.store.reader(), S, E);
    EXPECT_TRUE(empty.topEnergy.empty());
    EXPECT_FALSE(empty.hasPreviousWeek);
    EXPECT_EQ(empty.headline(), "Not enough history for a weekly report yet.");
    app(S - 300, "system", 5);
    const auto onlySystem = WeeklyReport::build(s.store.reader(), S, E);
    EXPECT_TRUE(onlySystem.hasPreviousWeek);
    EXPECT_EQ(onlySystem.headline(), "Not enough history for a weekly report yet.");
}

TEST(WeeklyReportHeadline, Parts) {
    WeeklyReport r;
    HistoryStore::AppTotal mail;
    mail.name = "Mail";
    mail.energyWh = 42.4;
    r.topEnergy = {mail};
    EXPECT_EQ(r.headline(), "Mail used the most energy last week.");
    r.totals.energyWh = 310.2;
    r.biggestIncreases = {{"p", "Photos", std::nullopt, 4.8, 2}};
    EXPECT_EQ(r.headline(),
              "Mail used the most energy last week (42 of 310 Wh). Photos needed 2.4\u00d7 more than the "
              "week before.");
    // No app with energy recorded (Linux measures none per process): no app is named for it.
    HistoryStore::AppTotal editor;
    editor.name = "Editor";
    mail.energyWh = 0;
    r.topEnergy = {mail, editor};
    r.topCPU = {editor, mail};
    r.biggestIncreases.clear();
    EXPECT_EQ(r.headline(), "Editor used the most CPU last week.");
    EXPECT_EQ((WeeklyReport::Change{"x", "x", std::nullopt, 3.5, 2}).factor(), 1.75);
    EXPECT_EQ((WeeklyReport::Change{"x", "x", std::nullopt, 3.5, 0}).factor(),
              std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace korvista
