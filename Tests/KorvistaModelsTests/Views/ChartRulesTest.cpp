#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "Korvista/Models/Components/ChartRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"

using namespace korvista;
using namespace korvista::ChartRules;

TEST(ChartRules, SparklineRanges) {
    struct Case {
        const char* what;
        std::vector<double> values;
        std::optional<double> max;
        double lo, hi;
    };
    const Case cases[] = {
        {"40 to 60", {40, 50, 60}, std::nullopt, 36, 64}, {"flat 50", {50, 50}, std::nullopt, 47.5, 52.5},
        {"all zero", {0, 0, 0}, std::nullopt, 0, 0.0001}, {"empty", {}, std::nullopt, 0, 1.2},
        {"fixed top", {10, 20}, 100.0, 0, 100},           {"fixed top of zero", {}, 0.0, 0, 0.0001},
    };
    for (const auto& c : cases) {
        const auto r = sparklineRange(c.values, c.max);
        EXPECT_NEAR(r.lo, c.lo, 1e-9) << c.what;
        EXPECT_NEAR(r.hi, c.hi, 1e-9) << c.what;
    }
    EXPECT_EQ(sparklineSpan(1), 1);
    EXPECT_EQ(sparklineSpan(2), 1);
    EXPECT_EQ(sparklineSpan(300), 299);
}

TEST(ChartRules, ThinningKeepsAtMostThreeHundredPointsPerLine) {
    std::vector<double> series(1800);
    std::iota(series.begin(), series.end(), 0.0);
    const std::vector<Line> one{{"CPU", series, NamedColor::blue}};
    {
        const auto s = shown(one, 10, 2);  // the newest 300, unchanged
        ASSERT_EQ(s.lines[0].values.size(), 300u);
        EXPECT_EQ(s.lines[0].values.front(), 1500);
        EXPECT_DOUBLE_EQ(s.secondsPerPoint, 2);
        EXPECT_DOUBLE_EQ(-(static_cast<double>(s.lines[0].values.size()) - 1) * s.secondsPerPoint, -598);
    }
    {
        const auto s = shown(one, 30, 2);  // the newest 900 in threes
        ASSERT_EQ(s.lines[0].values.size(), 300u);
        EXPECT_DOUBLE_EQ(s.lines[0].values.front(), (900 + 901 + 902) / 3.0);
        EXPECT_DOUBLE_EQ(s.secondsPerPoint, 6);
    }
    {
        const auto s = shown(one, 60, 1);  // step 12: 1800 values give 150 points
        EXPECT_EQ(s.lines[0].values.size(), 150u);
    }
    {
        const auto s = shown(one, 10, 0.05);  // counts as 0.1 s: 6000 asked, groups of 20, 1 s apart
        EXPECT_EQ(s.lines[0].values.size(), 90u);
        EXPECT_DOUBLE_EQ(s.secondsPerPoint, 1);
    }
    {
        // A short line is grouped too, the last group holding what is left.
        const std::vector<Line> shortLine{{"x", std::vector<double>(100, 3.0), NamedColor::red}};
        const auto s = shown(shortLine, 30, 2);
        EXPECT_EQ(s.lines[0].values.size(), 34u);
        EXPECT_DOUBLE_EQ(s.lines[0].values.back(), 3.0);
    }
}

// The CPU temperature chart over ticks read and not read (temperatures and fans turned off): the curves as
// the live chart places them, the newest value at 0 s ("now"), one point per `interval` seconds.
TEST(ChartRules, TheTemperatureLineEndsWhenReadingStops) {
    const auto curves = [](const std::vector<std::optional<double>>& ticks, std::int64_t minutes,
                           double interval) {
        LiveHistory history;
        for (const auto& t : ticks) {
            SystemSnapshot s;
            s.sensors.cpuTemperature = t;
            history.append(s);
        }
        const auto line = shown({{"CPU", history.cpuTemperature.history}}, minutes, interval);
        const auto& values = line.lines.front().values;
        std::vector<std::pair<double, double>> points;
        for (std::size_t j = 0; j < values.size(); ++j)
            points.emplace_back(-static_cast<double>(values.size() - 1 - j) * line.secondsPerPoint,
                                values[j]);
        return runs(points);
    };
    std::vector<std::optional<double>> ticks{std::nullopt, 70.0, 72.0, 75.0};
    for (int i = 0; i < 3; ++i) ticks.emplace_back(std::nullopt);
    auto drawn = curves(ticks, 5, 1);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].size(), 3u);
    EXPECT_EQ(drawn[0].back(), (std::pair{-3.0, 75.0})) << "the last reading stays three seconds ago";

    // Reading again: a second curve after the gap.
    ticks.emplace_back(60.0);
    drawn = curves(ticks, 5, 1);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1], (std::vector<std::pair<double, double>>{{0.0, 60.0}}));

    // Averaged in groups of twelve (an hour at one second): a group without readings stays a gap, one with a
    // few averages only those.
    std::vector<std::optional<double>> hour(24, 80.0);
    hour.emplace_back(50.0);
    for (int i = 0; i < 35; ++i) hour.emplace_back(std::nullopt);
    drawn = curves(hour, 60, 1);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].back(), (std::pair{-24.0, 50.0}));
    EXPECT_DOUBLE_EQ(liveChartTop(shown({{"CPU", {std::nan(""), 50}}}, 5, 1), std::nullopt), 55);
}

// What decides whether a chart, a sparkline or a tray picture is drawn again: a gap matches a gap at the same
// place (a steady series with a gap is unchanged), and nothing else matches a gap.
TEST(ChartRules, AGapEqualsAGapAtTheSamePlace) {
    const double gap = std::nan("");
    const struct {
        const char* what;
        std::vector<double> a;
        std::vector<double> b;
        bool same;
    } cases[] = {
        {"the same gap", {50, gap, 50}, {50, gap, 50}, true},
        {"the gap moved", {50, gap, 50}, {50, 50, gap}, false},
        {"a gap against a reading", {50, gap}, {50, 0}, false},
        {"a reading changed beside the gap", {50, gap, 50}, {51, gap, 50}, false},
        {"one value more", {gap}, {gap, gap}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameValues(c.a, c.b), c.same) << c.what;
        korvista::Series x(4), y(4);
        for (double v : c.a) x.append(v);
        for (double v : c.b) y.append(v);
        EXPECT_EQ(x == y, c.same) << c.what;
        EXPECT_EQ((Line{"CPU", c.a}) == (Line{"CPU", c.b}), c.same) << c.what;
        ModuleReading r, t;
        r.series = c.a;
        t.series = c.b;
        EXPECT_EQ(r == t, c.same) << c.what;
        std::vector<std::pair<double, double>> p, q;
        for (std::size_t i = 0; i < c.a.size(); ++i) p.emplace_back(static_cast<double>(i), c.a[i]);
        for (std::size_t i = 0; i < c.b.size(); ++i) q.emplace_back(static_cast<double>(i), c.b[i]);
        EXPECT_EQ((ChartRules::Series{"this", p}) == (ChartRules::Series{"this", q}), c.same) << c.what;
    }
    ModuleReading r, t;
    r.series = t.series = {gap};
    t.text = "50%";
    EXPECT_FALSE(r == t) << "the other fields still count";
}

TEST(ChartRules, ThinningToPixelColumnsKeepsPeaks) {
    // 1,000 samples of a quiet series over 100 columns, with a spike and a dip of one sample each.
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 1000; ++i) points.emplace_back(i, 10 + (i % 7));
    points[503].second = 95;
    points[777].second = -4;
    const auto thin = thinToColumns(points, 0, 999, 100);
    EXPECT_LE(thin.size(), 202u);
    EXPECT_EQ(thin.front(), points.front());
    EXPECT_EQ(thin.back(), points.back());
    EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end()));
    const auto has = [&](std::pair<double, double> p) {
        return std::find(thin.begin(), thin.end(), p) != thin.end();
    };
    EXPECT_TRUE(has({503, 95}));
    EXPECT_TRUE(has({777, -4}));
    // Every column still reaches the series' own range there: 10 and 16 around the peaks.
    EXPECT_TRUE(has({7, 10}) || has({0, 10}));
    EXPECT_TRUE(has({6, 16}));

    // Two points per column or fewer, a zero width or an empty domain: drawn as they are.
    const std::vector<std::pair<double, double>> few(200, {1, 2});
    EXPECT_EQ(thinToColumns(few, 0, 1, 100).size(), 200u);
    EXPECT_EQ(thinToColumns(points, 0, 999, 0).size(), 1000u);
    EXPECT_EQ(thinToColumns(points, 5, 5, 100).size(), 1000u);
}

TEST(ChartRules, TopsMarksAndTimeLabels) {
    const Shown s = shown({{"a", {10, 40}, NamedColor::blue}}, 10, 2);
    EXPECT_DOUBLE_EQ(liveChartTop(s, 100.0), 100);
    EXPECT_DOUBLE_EQ(liveChartTop(s, std::nullopt), 44);
    EXPECT_DOUBLE_EQ(liveChartTop(shown({}, 10, 2), std::nullopt), 1.1);
    EXPECT_DOUBLE_EQ(liveChartTop(shown({{"z", {0}, NamedColor::blue}}, 10, 2), std::nullopt), 0.0001);

    const auto marks = valueMarks(100, 4);
    ASSERT_GE(marks.size(), 3u);
    EXPECT_EQ(marks.front(), 0);
    EXPECT_LE(marks.back(), 100);
    const auto bytes = valueMarks(16.0 * (1ull << 30), 4, true);  // 16 GiB: whole 4 GiB steps
    ASSERT_EQ(bytes.size(), 5u);
    EXPECT_DOUBLE_EQ(bytes[1], 4.0 * (1ull << 30));

    EXPECT_EQ(timeLabel(0), "now");
    EXPECT_EQ(timeLabel(-90), "90s");
    EXPECT_EQ(timeLabel(-119), "119s");
    EXPECT_EQ(timeLabel(-120), "2m");
    EXPECT_EQ(timeLabel(-150), "2m");
    const auto t = timeMarks(-598, 5);
    EXPECT_EQ(t.front(), 0);
    EXPECT_LE(t.size(), 6u);
    EXPECT_GE(t.back(), -598);
}

// The seconds axis is labelled in whole seconds, so its marks are whole seconds: a recording of one sample
// (a domain of 0 to 1 s) gets "0" and "1", not "0 0 0 0 0 1".
TEST(ChartRules, SecondMarksAreWholeSeconds) {
    const struct {
        double end;
        int target;
        std::vector<double> marks;
    } cases[] = {
        {1, 10, {0, 1}},
        {1, 6, {0, 1}},
        {3, 6, {0, 1, 2, 3}},
        {0.5, 6, {0}},
        {14, 10, {0, 2, 4, 6, 8, 10, 12, 14}},
        {0, 6, {0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secondMarks({0, c.end}, c.target), c.marks)
            << c.end << " s, about " << c.target << " marks";
}

// A live chart whose lines have ticks but no reading says it is not measured; a line with one reading, or
// none yet at all, does not.
TEST(ChartRules, ALineWithoutReadingsIsNotMeasured) {
    const double gap = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(note(shown({{"Power", {gap, gap, gap}, NamedColor::green}}, 10, 2)), "Not measured");
    EXPECT_EQ(note(shown({{"Power", {gap, 3, gap}, NamedColor::green}}, 10, 2)), std::nullopt);
    EXPECT_EQ(note(shown({{"Power", {}, NamedColor::green}}, 10, 2)), std::nullopt)
        << "before the first tick";
    EXPECT_EQ(note(shown({{"a", {gap}, NamedColor::green}, {"b", {1}, NamedColor::blue}}, 10, 2)),
              std::nullopt);
}
