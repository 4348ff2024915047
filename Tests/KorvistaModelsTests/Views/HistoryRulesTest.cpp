#include <gtest/gtest.h>

#include <tuple>

#include "Korvista/Models/Components/ChartRules.hpp"
#include "Korvista/Models/History/HistoryRules.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;
namespace HR = korvista::HistoryRules;
namespace C = korvista::HistoryRules::Conditions;

namespace {

HistoryStore::AppTotal app(std::string id, double cpu, double memory = 0) {
    HistoryStore::AppTotal a;
    a.appID = id;
    a.name = id;
    a.averageCPU = cpu;
    a.averageMemory = memory;
    return a;
}

// A point whose bucket recorded `seconds` from its start, all of it at the one heat and pressure given.
HistoryStore::SystemPoint point(double date, std::optional<std::int64_t> thermal,
                                std::optional<std::int64_t> pressure = std::nullopt,
                                std::optional<double> rssi = std::nullopt, double seconds = 60) {
    HistoryStore::SystemPoint p;
    p.date = date;
    if (thermal) p.thermal = thermalLevelFromLevel(*thermal);
    p.pressure = pressure;
    p.wifiRSSI = rssi;
    p.recordedFrom = date;
    p.recordedTo = date + seconds;
    p.recordedSeconds = seconds;
    if (thermal) p.heatTime = {seconds, *thermal == 1 ? seconds : 0, *thermal >= 2 ? seconds : 0};
    if (pressure)
        p.pressureTime = {seconds, *pressure == 2 || *pressure == 3 ? seconds : 0,
                          *pressure >= 4 ? seconds : 0};
    return p;
}

SlowMoment moment(double start, double length, SlowMoment::Severity severity,
                  std::vector<SlowMoment::Kind> kinds = {SlowMoment::Kind::cpu}) {
    SlowMoment m;
    m.start = start;
    m.end = start + length;
    m.severity = severity;
    for (auto k : kinds) m.causes.push_back({k, length, 90, {}});
    return m;
}

AppStop stop(double date, std::optional<std::string> host) {
    AppStop s;
    s.date = date;
    s.pid = 42;
    s.name = "WebContent";
    s.identifier = "web";
    s.hostBundleID = std::move(host);
    s.kind = AppStop::Kind::appService;
    return s;
}

HR::StopNames names() {
    return [](const AppStop& s) {
        return std::pair<std::string, std::optional<std::string>>{"Firefox",
                                                                  BackgroundDiagnosis::helperNote(s)};
    };
}

}  // namespace

TEST(HistoryRules, RankingSortsCapsAndScales) {
    std::vector<HistoryStore::AppTotal> apps;
    for (int i = 0; i < 17; ++i) apps.push_back(app("a" + std::to_string(i), i, 100 - i));
    const auto cpu = HR::ranking(Metric::cpu, apps);
    ASSERT_EQ(cpu.apps.size(), 15u);
    EXPECT_EQ(cpu.apps.front().appID, "a16");
    EXPECT_EQ(cpu.scale, 16);
    // Switching the metric re-ranks the same data.
    EXPECT_EQ(HR::ranking(Metric::memory, apps).apps.front().appID, "a0");
    const auto none = HR::ranking(Metric::cpu, {});
    EXPECT_TRUE(none.apps.empty());
    EXPECT_EQ(none.scale, 1);
    // A largest key of 0 leaves every bar empty.
    EXPECT_EQ(HR::barFraction(0, 0), 0);
    EXPECT_EQ(HR::barFraction(5, 10), 0.5);
    // The preset selection expands the first of the largest keys.
    EXPECT_EQ(HR::largestApp(Metric::cpu, {app("x", 3), app("y", 7), app("z", 7)}), "y");
    EXPECT_EQ(HR::largestApp(Metric::cpu, {}), std::nullopt);
}

TEST(HistoryRules, FiguresByMetric) {
    auto a = app("a", 12.345, 1.5 * 1024 * 1024 * 1024);
    a.energyWh = 3.46;
    a.diskBytes = 2'500'000;
    EXPECT_EQ(HR::appFigure(Metric::cpu, a), "12.3% avg");
    EXPECT_EQ(HR::appFigure(Metric::memory, a), "1.50 GB avg");
    EXPECT_EQ(HR::appFigure(Metric::disk, a), "2.50 MB");
    EXPECT_EQ(HR::appFigure(Metric::energy, a), "3.5 Wh");
    a.energyWh = 0;
    EXPECT_EQ(HR::appFigure(Metric::energy, a), "\u2013") << "none recorded: not measured, not 0.0 Wh";
    EXPECT_EQ(HR::appFigure(Metric::gpu, a), "\u2013") << "stored as unknown, not 0.0%";
    a.gpuAverage = 0;
    EXPECT_EQ(HR::appFigure(Metric::gpu, a), "0.0% avg") << "measured idle";
    a.diskBytes.reset();
    EXPECT_EQ(HR::appFigure(Metric::disk, a), "\u2013") << "another user's, out of sight: not 0 bytes";
    HistoryStore::SystemPoint p;
    EXPECT_EQ(HR::chartValue(Metric::energy, p), std::nullopt)
        << "power not measured: no point, not a 0 line";
    p.power = 0.5;
    EXPECT_EQ(HR::chartValue(Metric::energy, p), 0.5);
    EXPECT_EQ(HR::chartValue(Metric::gpu, p), std::nullopt) << "no card: no point, not a 0 line";
    p.gpu = 0;
    EXPECT_EQ(HR::chartValue(Metric::gpu, p), 0) << "measured idle";
    ProcessTotal proc;
    proc.name = "node";
    proc.peakMemory = 2048;
    EXPECT_EQ(HR::processText(proc), "node");  // an empty command shows the name
    EXPECT_EQ(HR::processFigure(Metric::memory, proc), "2.00 kB peak");
    EXPECT_EQ(HR::processFigure(Metric::disk, proc), "\u2013");
    proc.diskBytes = 0;
    EXPECT_EQ(HR::processFigure(Metric::disk, proc), "0 B");
}

// Three-minute buckets of an evening, a night with the program closed, and two of the morning: the chart's
// line stops at the evening's last bucket and starts again in the morning, and a bucket without a GPU reading
// breaks the GPU's line too.
TEST(HistoryRules, TheChartBreaksWhereNothingWasRecorded) {
    using Points = std::vector<std::pair<double, double>>;
    std::vector<HistoryStore::SystemPoint> buckets;
    for (const auto& [date, cpu, gpu] : {std::tuple{0.0, 10.0, std::optional(5.0)},
                                         {180.0, 20.0, std::optional<double>()},
                                         {360.0, 30.0, std::optional(7.0)},
                                         {28'800.0, 40.0, std::optional(8.0)},
                                         {28'980.0, 50.0, std::optional(9.0)}}) {
        HistoryStore::SystemPoint p;
        p.date = date;
        p.cpu = cpu;
        p.gpu = gpu;
        buckets.push_back(p);
    }
    const auto drawn = [&](Metric metric) {
        return ChartRules::runs(HR::chartPoints(metric, buckets, HistoryStore::Range::hours12));
    };
    EXPECT_EQ(drawn(Metric::cpu),
              (std::vector<Points>{{{0, 10}, {180, 20}, {360, 30}}, {{28'800, 40}, {28'980, 50}}}));
    EXPECT_EQ(drawn(Metric::gpu), (std::vector<Points>{{{0, 5}}, {{360, 7}}, {{28'800, 8}, {28'980, 9}}}));
    // Two hours apart: the next bucket on the 30-day range, nearly two hours unrecorded on the 12-hour one.
    auto later = buckets[0];
    later.date = 7'200;
    const auto stretches = [&](HistoryStore::Range range) {
        return ChartRules::runs(HR::chartPoints(Metric::cpu, {buckets[0], later}, range)).size();
    };
    EXPECT_EQ(stretches(HistoryStore::Range::days30), 1u);
    EXPECT_EQ(stretches(HistoryStore::Range::hours12), 2u);
}

// Network stored as unknown (another user's processes, per-app network off) is a dash and ranks after every
// measured app, even one that moved nothing; its bar is empty.
TEST(HistoryRules, UnmeasuredNetworkIsADashAndRanksLast) {
    auto unread = app("unread", 50);
    auto silent = app("silent", 1);
    silent.networkBytes = 0;
    auto busy = app("busy", 2);
    busy.networkBytes = 2'500'000;
    const auto ranked = HR::ranking(Metric::network, {unread, silent, busy});
    std::vector<std::string> order;
    for (const auto& a : ranked.apps) order.push_back(a.appID);
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "silent", "unread"}));
    EXPECT_EQ(ranked.scale, 2'500'000);
    EXPECT_EQ(HR::largestApp(Metric::network, {unread, silent}), "silent");
    EXPECT_EQ(HR::barFraction(HR::rankingKey(Metric::network, unread), ranked.scale), 0);
    EXPECT_EQ(HR::appFigure(Metric::network, unread), "\u2013");
    EXPECT_EQ(HR::appFigure(Metric::network, silent), Format::storage(0));
    ProcessTotal proc;
    EXPECT_EQ(HR::processFigure(Metric::network, proc), "\u2013");
}

// Rows left out because they could not be true are said once, the range's minutes and the totals' being
// mostly the same rows; none left out says nothing.
TEST(HistoryRules, RowsLeftOutAreSaidOnce) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> points;  // per bucket
        std::int64_t apps, today, week;
        std::int64_t said;  // 0: nothing said
    };
    const Case cases[] = {
        {"none", {0, 0}, 0, 0, 0, 0},
        {"minutes of the range", {1, 2}, 0, 1, 3, 3},
        {"a minute of the week before the range", {0}, 0, 0, 1, 1},
        {"an app window", {}, 1, 0, 0, 1},
        {"both", {1}, 2, 1, 1, 3},
    };
    for (const auto& c : cases) {
        std::vector<HistoryStore::SystemPoint> points;
        for (const auto n : c.points) {
            HistoryStore::SystemPoint p;
            p.leftOutRows = n;
            points.push_back(p);
        }
        HistoryStore::Totals today, week;
        today.leftOutRows = c.today;
        week.leftOutRows = c.week;
        EXPECT_EQ(HistoryRules::leftOutNote(points, c.apps, today, week),
                  c.said > 0 ? leftOutRowsText(c.said) : std::string())
            << c.what;
    }
}

TEST(HistoryRules, TilesAddEnergyOnlyWhenThereIsSome) {
    HistoryStore::Totals today, week;
    EXPECT_EQ(HR::tiles(today, week).size(), 4u);
    today.energyWh = 12.6;
    const auto t = HR::tiles(today, week);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t.back(), (HR::Tile{"Energy today", "13 Wh", NamedColor::green}));
}

TEST(HistoryRules, TrafficTilesShowADashForAPeriodWithoutARecordedMinute) {
    HistoryStore::Totals today, week;
    const auto traffic = [](const std::vector<HR::Tile>& t) {
        return std::vector<std::string>{t[1].value, t[2].value, t[3].value};
    };
    EXPECT_EQ(traffic(HR::tiles(today, week)), (std::vector<std::string>{"\u2013", "\u2013", "\u2013"}));
    // The week recorded minutes, today not yet; a recorded zero is a figure.
    week.firstMinute = 1'000'000;
    week.received = 4'000'000;
    EXPECT_EQ(traffic(HR::tiles(today, week)),
              (std::vector<std::string>{"\u2013", Format::storage(4'000'000), Format::storage(0)}));
}

TEST(HistoryRules, WrittenTodayIsTheOverviewsFigure) {
    HistoryStore::Totals today, week;
    today.since = 1'000'000;
    today.diskWritten = 32'800;
    const std::uint64_t sinceLaunch = 635'000'000;
    const auto launchedToday = HR::tiles(today, week, sinceLaunch, today.since + 60);
    EXPECT_EQ(launchedToday[0].value, Format::storage(sinceLaunch));
    // Launched yesterday: what was written before today is not today's.
    EXPECT_EQ(HR::tiles(today, week, sinceLaunch, today.since - 3600)[0].value, Format::storage(32'800));
}

TEST(HistoryRules, FooterWritesTheHomeFolderOnlyAsTheLeadingComponent) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/a/.local/share/Korvista/history.sqlite", "/home/a", "~/.local/share/Korvista/history.sqlite"},
        {"/home/al/history.sqlite", "/home/a", "/home/al/history.sqlite"},
        {"/data/home/a/h.sqlite", "/home/a", "/data/home/a/h.sqlite"},
        {"/home/a/x", "/home/a/", "~/x"},
        {"/x/h.sqlite", "/", "/x/h.sqlite"},
    };
    for (const auto& c : cases) EXPECT_EQ(HR::abbreviateHome(c.path, c.home), c.shown) << c.path;
    EXPECT_EQ(HR::footer("/home/a/h.sqlite", "/home/a", 2'000'000),
              "Stored on this computer in ~/h.sqlite (2.00 MB).");
}

TEST(HistoryRules, PresetAndPendingFocus) {
    EXPECT_EQ(HR::presetMinutes("90"), 90);
    EXPECT_EQ(HR::presetMinutes("2.5"), 2.5);
    EXPECT_EQ(HR::presetMinutes("soon"), std::nullopt);
    EXPECT_EQ(HR::presetMinutes(nullptr), std::nullopt);

    const double now = 1'700'000'000;
    using R = HistoryStore::Range;
    struct Case {
        double age;
        R shown;
        std::optional<R> switchTo;
    };
    const Case cases[] = {
        {3 * 86400, R::hours24, R::days7},  // switches first; the date stays pending
        {23 * 3600, R::hours24, R::days7},  // 24 h takes only ages under 82,080 s
        {10 * 86400, R::hours24, R::days30},
        {3600, R::hours12, std::nullopt},  // already shown: selected at once
    };
    for (const auto& c : cases) {
        const auto step = HR::focus(now - c.age, c.shown, now);
        EXPECT_EQ(step.switchTo, c.switchTo) << c.age;
        EXPECT_EQ(step.select.has_value(), !c.switchTo) << c.age;
    }
    EXPECT_FALSE(HR::focus(std::nullopt, R::hours24, now).select);

    HR::Generations loads;
    const auto first = loads.next();
    const auto second = loads.next();
    EXPECT_FALSE(loads.isCurrent(first));  // a late result of an older load is dropped
    EXPECT_TRUE(loads.isCurrent(second));
}

TEST(HistoryRules, MarkerEntriesMergeNewestFirstWithTheirTexts) {
    HR::Markers markers;
    markers.moments = {
        moment(1000, 120, SlowMoment::Severity::severe, {SlowMoment::Kind::memory, SlowMoment::Kind::cpu}),
        moment(500, 30, SlowMoment::Severity::noticeable), moment(400, 90, SlowMoment::Severity::bad)};
    markers.stops = {stop(1000, "firefox-esr.desktop"), stop(700, std::nullopt)};
    const auto e = HR::entries(markers, names());
    ASSERT_EQ(e.size(), 5u);
    // Same date: the moment first.
    EXPECT_EQ(e[0].id, "m1000.0");
    EXPECT_EQ(e[0].tint, NamedColor::red);
    EXPECT_EQ(e[0].text, "Slow for 2 min: " + title(markers.moments[0].causes[0]) + ", " +
                             title(markers.moments[0].causes[1]));
    EXPECT_EQ(e[1].id, "s" + markers.stops[0].id());
    EXPECT_EQ(e[1].text.rfind("Linux stopped a web page of Firefox ", 0), 0u) << e[1].text;
    EXPECT_EQ(e[1].tint, NamedColor::purple);
    EXPECT_EQ(e[2].text.rfind("Firefox stopped ", 0), 0u) << e[2].text;
    EXPECT_EQ(e[3].text.rfind("Slow for 30 s: ", 0), 0u);
    EXPECT_EQ(e[3].tint, NamedColor::yellow);
    EXPECT_EQ(e[4].text.rfind("Slow for 1 min 30 s: ", 0), 0u);
    EXPECT_EQ(e[4].tint, NamedColor::orange);

    const auto rules = HR::ruleMarks(markers);
    EXPECT_FALSE(rules[0].dashed);
    EXPECT_EQ(rules[0].width, 2);
    EXPECT_TRUE(rules.back().dashed);
    EXPECT_EQ(rules.back().width, 1);
    EXPECT_EQ(rules.back().color, NamedColor::purple);
}

TEST(HistoryRules, MarkerListShowsFiveThenAll) {
    struct Case {
        std::size_t entries;
        bool showAll;
        std::size_t rows;
        std::optional<std::string> button;
    };
    const Case cases[] = {
        {0, false, 0, std::nullopt}, {5, false, 5, std::nullopt},   {6, false, 5, "Show all 6"},
        {6, true, 6, "Show fewer"},  {40, false, 5, "Show all 40"},
    };
    for (const auto& c : cases) {
        const auto list = HR::markerList(c.entries, c.showAll);
        EXPECT_EQ(list.rows, c.rows) << c.entries;
        EXPECT_EQ(list.button, c.button) << c.entries;
    }
}

TEST(HistoryRules, ConditionsBandsTellOnlyTheRecordedTime) {
    // The app closed overnight: one hot minute at 01:00, then 20 h later four recorded buckets of five
    // minutes, one of them hot.
    const std::vector night{point(3600, 2, 4), point(75600, 0, 1, std::nullopt, 300),
                            point(75900, 2, 1, std::nullopt, 300), point(76200, 0, 1, std::nullopt, 300),
                            point(76500, 0, 1, std::nullopt, 300)};
    EXPECT_EQ(C::heatSummary(night), "not recorded for most of the time; hot for about 6m");
    EXPECT_EQ(C::pressureSummary(night), "not recorded for most of the time; critical for about 1m");
    const auto band = C::stretches(C::recorded(night), &C::heatShade);
    ASSERT_EQ(band.size(), 5u);
    EXPECT_EQ(band[0], (C::Stretch{3600, 3660, {NamedColor::orange, 1}})) << "the lone minute, not the night";
    EXPECT_EQ(band[1].from, 75600);
    EXPECT_EQ(band[4].to, 76800);

    // Recording began two minutes before the end of a bucket and ran 4.2 minutes into the next: 6.2 minutes,
    // drawn from where they began.
    auto started = point(300, 1, 1, std::nullopt, 120);
    started.recordedFrom = 480;
    started.recordedTo = 600;
    auto next = point(600, 1, 1, std::nullopt, 252);
    const std::vector contiguous{started, next};
    EXPECT_EQ(C::heatSummary(contiguous), "warm for about 6m, never hot");
    EXPECT_EQ(C::pressureSummary(contiguous), "normal the whole time");
    EXPECT_EQ(C::stretches(contiguous, &C::pressureShade),
              (std::vector<C::Stretch>{{480, 600, {NamedColor::green, 0.35}},
                                       {600, 852, {NamedColor::green, 0.35}}}));

    // Half an hour away between recorded minutes is told; so is what was normal.
    const std::vector away{point(0, 0, 1, std::nullopt, 3600), point(5400, 0, 1, std::nullopt, 3600)};
    EXPECT_EQ(C::heatSummary(away), "not recorded for about 30m; normal while recorded");
}

TEST(HistoryRules, ConditionsBucketsColoursAndSummaries) {
    // Three warm buckets of 300 s.
    const std::vector warm{point(0, 1, 1, std::nullopt, 300), point(300, 1, 1, std::nullopt, 300),
                           point(600, 1, 1, std::nullopt, 300), point(900, 0, 1, std::nullopt, 300)};
    EXPECT_EQ(C::heatSummary(warm), "warm for about 15m, never hot");
    EXPECT_EQ(C::pressureSummary(warm), "normal the whole time");

    // One critical heat point and ten warm ones: only the hot time is spoken of.
    std::vector<HistoryStore::SystemPoint> hot{point(0, 3, 1)};
    for (int i = 1; i <= 10; ++i) hot.push_back(point(60.0 * i, 1, i < 3 ? 4 : 2));
    EXPECT_EQ(C::heatSummary(hot), "hot for about 1m");
    EXPECT_EQ(C::pressureSummary(hot), "critical for about 2m");

    EXPECT_EQ(C::heatShade(point(0, 0)), (C::Shade{NamedColor::green, 0.35}));
    EXPECT_EQ(C::heatShade(point(0, 2)).color, NamedColor::orange);
    EXPECT_EQ(C::heatShade(point(0, 3)).color, NamedColor::red);
    EXPECT_EQ(C::pressureShade(point(0, 0, 1)), (C::Shade{NamedColor::green, 0.35}));
    EXPECT_EQ(C::pressureShade(point(0, 0)).color, NamedColor::gray) << "no pressure reading: not normal";
    EXPECT_EQ(C::pressureShade(point(0, 0, 3)).color, NamedColor::yellow);
    EXPECT_EQ(C::pressureShade(point(0, 0, 4)).color, NamedColor::red);

    // Minutes of a computer that tells no thermal state: the pressure band shows, heat is not called normal.
    const std::vector unmeasured{point(0, std::nullopt, 1), point(60, std::nullopt, 2)};
    EXPECT_TRUE(C::showsBands(unmeasured));
    EXPECT_EQ(C::heatSummary(unmeasured), "these minutes hold no heat reading");
    EXPECT_EQ(C::heatShade(unmeasured[0]).color, NamedColor::gray);
    EXPECT_EQ(C::pressureSummary(unmeasured), "elevated for about 1m");
    EXPECT_EQ(C::pressureSummary({point(0, 0), point(60, 1)}),
              "these minutes hold no memory-pressure reading");
    // An unmeasured minute among measured ones is not counted as normal time.
    EXPECT_EQ(C::heatSummary({point(0, 1), point(60, std::nullopt, 1), point(120, 0)}),
              "not measured for about 1m; warm for about 1m, never hot");
    // Two hours of which 110 minutes were not measured: not "normal the whole time".
    std::vector<HistoryStore::SystemPoint> mostlyUnmeasured;
    for (int i = 0; i < 120; ++i) {
        const bool read = i >= 110;
        mostlyUnmeasured.push_back(point(60.0 * i, read ? std::optional<std::int64_t>(0) : std::nullopt,
                                         read ? std::optional<std::int64_t>(1) : std::nullopt));
    }
    EXPECT_EQ(C::pressureSummary(mostlyUnmeasured),
              "not measured for most of the time; normal while measured");
    EXPECT_EQ(C::heatSummary(mostlyUnmeasured), "not measured for most of the time; normal while measured");
    mostlyUnmeasured[100] = point(6000, std::nullopt, 2);
    EXPECT_EQ(C::pressureSummary(mostlyUnmeasured),
              "not measured for most of the time; elevated for about 1m");
    // Some minutes missing, most measured: how long is told.
    std::vector<HistoryStore::SystemPoint> fewMissing(mostlyUnmeasured.begin() + 100, mostlyUnmeasured.end());
    fewMissing[0] = point(6000, std::nullopt);
    EXPECT_EQ(C::pressureSummary(fewMissing), "not measured for about 10m; normal while measured");

    // The bands need two readings, Wi-Fi needs two signal readings as well.
    EXPECT_FALSE(C::showsBands({point(0, 1, 1, -50), point(60, std::nullopt, std::nullopt, -60)}));
    EXPECT_TRUE(C::showsBands({point(0, 1), point(60, 1, std::nullopt, -60)}));
    // Where the bands do not show: minutes without heat or pressure in any are said to hold no such reading,
    // with no guess at what the kernel keeps, and not a history too new.
    const auto none = C::emptyNote({point(0, std::nullopt), point(60, std::nullopt, std::nullopt, -60)});
    EXPECT_EQ(none, "The minutes recorded in this range hold no heat or memory-pressure reading.");
    for (const char* guess : {"kernel", "This computer", "Linux"})
        EXPECT_EQ(none.find(guess), std::string::npos) << guess;
    EXPECT_NE(C::emptyNote({point(0, 1)}).find("Come back in a few minutes"), std::string::npos);
    EXPECT_NE(C::emptyNote({}).find("Come back in a few minutes"), std::string::npos);
    EXPECT_FALSE(C::showsWifi({point(0, 1), point(60, 1, std::nullopt, -60)}));
    const std::vector signal{point(0, 0, 1, -50.4), point(60, 0, 1, -71.6)};
    EXPECT_TRUE(C::showsWifi(signal));
    EXPECT_EQ(C::wifiSummary(C::wifi(signal)), "average -61 dBm, weakest -72 dBm");
    EXPECT_EQ(C::wifiSummary({}), "");
}
