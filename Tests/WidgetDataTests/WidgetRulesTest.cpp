/*
 * Checks the rules that turn a WidgetSnapshot into what a widget shows: timeline entries, texts,
 * grid rows, ring opacity and the mapping between options, metrics and kinds. The tests that need
 * a whole snapshot start from WidgetSnapshot::sample(date), whose figures the last test pins, then
 * vary its date or drop optional readings. Times are plain seconds handed in as arguments, so
 * nothing here depends on the clock. The stale limit of 900 s is tested for both the timeline and
 * the rings, so a change to it touches both tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "WidgetData/WidgetRules.hpp"

namespace korvista {
namespace {

using Reading = WidgetSnapshot::Reading;

// The second entry is dated 901 s after the snapshot. At age 100 that is now + 801, at age 900 it
// is now + 1, and at age 901 it would be now itself, so a single entry is left.
TEST(WidgetTimeline, SecondEntryAtTheFirstStaleSecondWhileTheSnapshotIsFresh) {
    const double now = 1'700'000'000;
    struct Case {
        const char* what;
        double age;  // now minus the snapshot's date
        std::size_t entries;
    };
    const Case cases[] = {
        {"100 s old", 100, 2},
        {"exactly 900 s old is not stale yet", 900, 2},
        {"901 s old is stale at once", 901, 1},
        {"dated in the future (clock set back)", -500, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotEntry entry{now, WidgetSnapshot::sample(now - c.age), WidgetMetric::memory};
        const auto timeline = makeTimeline(entry, now);
        ASSERT_EQ(timeline.entries.size(), c.entries);
        EXPECT_EQ(timeline.entries[0], entry);
        // The reload time depends on now alone: a stale snapshot and one dated in the future both
        // get now + 900.
        EXPECT_EQ(timeline.reloadAt, now + 900);
        if (c.entries == 2) {
            EXPECT_EQ(timeline.entries[1].date, now - c.age + 901);
            EXPECT_GT(timeline.entries[1].date, now);
            EXPECT_EQ(timeline.entries[1].snapshot, entry.snapshot);
            EXPECT_EQ(timeline.entries[1].metric, WidgetMetric::memory);
        }
    }
    // Without a file: one empty entry.
    const auto none = makeTimeline(SnapshotEntry{now, std::nullopt, WidgetMetric::cpu}, now);
    ASSERT_EQ(none.entries.size(), 1u);
    EXPECT_FALSE(none.entries[0].snapshot);
}

TEST(WidgetRules, PercentTextRoundsHalvesAwayFromZeroWithoutClamping) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.125 is exact in binary, so 12.5 is a true half and must go up to 13, and -12.5 down to
    // -13. 9.2e16 times 100 is 9.2e18, just under the 64-bit limit of about 9.22e18; 1e300 is past
    // it and gives the dash.
    const struct {
        std::optional<double> fraction;
        const char* text;
    } cases[] = {
        {0.125, "13%"},
        {0.124, "12%"},
        {1.234, "123%"},
        {0.004, "0%"},
        {0.62, "62%"},
        {-0.125, "-13%"},
        {std::nullopt, "\u2013"},
        {1e300, "\u2013"},
        {inf, "\u2013"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2013"},
        {9.2e16, "9200000000000000000%"},  // still within 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction ? std::to_string(*c.fraction) : "none");
        EXPECT_EQ(WidgetRules::percentText(c.fraction), c.text);
    }
}

TEST(WidgetRules, CentreTextIsAPercentOnlyForMemoryAndDiskWithAFraction) {
    Reading withFraction("11.4 GB", 0.62);
    Reading noFraction("11.4 GB");
    EXPECT_EQ(WidgetRules::metricCenterText(WidgetMetric::memory, withFraction), "62%");
    EXPECT_EQ(WidgetRules::metricCenterText(WidgetMetric::disk, withFraction), "62%");
    EXPECT_EQ(WidgetRules::metricCenterText(WidgetMetric::memory, noFraction), "11.4 GB");
    // The fractions disagree with the texts on purpose: if cpu used its fraction, the result would
    // be 50% instead of 18%.
    EXPECT_EQ(WidgetRules::metricCenterText(WidgetMetric::cpu, Reading("18%", 0.5)), "18%");
    EXPECT_EQ(WidgetRules::metricCenterText(WidgetMetric::battery, Reading("86%", 0.1)), "86%");
}

TEST(WidgetRules, OptionalReadingsDecideGridRowsAndRings) {
    using Row = WidgetRules::GridRow;
    auto s = WidgetSnapshot::sample(0);
    EXPECT_EQ(WidgetRules::gridRows(s),
              (std::vector{Row::memory, Row::disk, Row::network, Row::temperature, Row::battery}));
    s.temperature.reset();
    EXPECT_EQ(WidgetRules::gridRows(s), (std::vector{Row::memory, Row::disk, Row::network, Row::battery}));
    s.battery.reset();
    // The gpu has no grid row, so dropping it shows only in the null readings checked below.
    s.gpu.reset();
    EXPECT_EQ(WidgetRules::gridRows(s), (std::vector{Row::memory, Row::disk, Row::network}));
    for (const auto m :
         {WidgetMetric::gpu, WidgetMetric::temperature, WidgetMetric::battery, WidgetMetric::network})
        EXPECT_EQ(WidgetRules::reading(s, m), nullptr) << toString(m);
    // Compares addresses: the result points into the snapshot, so it must not outlive it.
    EXPECT_EQ(WidgetRules::reading(s, WidgetMetric::disk), &s.disk);
}

TEST(WidgetRules, MonochromeForAVibrantPreviewOrAnyModeButFullColour) {
    using Mode = WidgetRules::RenderingMode;
    EXPECT_FALSE(WidgetRules::isMonochrome(Mode::fullColor, false));
    EXPECT_TRUE(WidgetRules::isMonochrome(Mode::fullColor, true));
    EXPECT_TRUE(WidgetRules::isMonochrome(Mode::accented, false));
    EXPECT_TRUE(WidgetRules::isMonochrome(Mode::vibrant, false));
}

TEST(WidgetRules, RingsDimOneSecondAfterTheStaleLimit) {
    const auto s = WidgetSnapshot::sample(1000);
    // With a date of 1000, 1900 is an age of exactly 900 s and still fresh, 1901 is stale, and 0
    // is before the date and counts as fresh.
    EXPECT_EQ(WidgetRules::ringOpacity(s, 1900), 1.0);
    EXPECT_EQ(WidgetRules::ringOpacity(s, 1901), 0.45);
    EXPECT_EQ(WidgetRules::ringOpacity(s, 0), 1.0);
}

TEST(WidgetChoices, OptionsMapToTheirMetricAndEachIsRecommended) {
    const auto recs = recommendations();
    ASSERT_EQ(recs.size(), kMetricOptions.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const auto option = kMetricOptions[i].option;
        EXPECT_EQ(recs[i].option, option);
        EXPECT_EQ(toString(metric(option)), toString(option));
        EXPECT_EQ(recs[i].description, title(metric(option)));
        EXPECT_EQ(metricOptionFromString(toString(option)), option);
    }
    // Pins the order of the options as well, since the loop would pass for any order the two lists
    // share.
    EXPECT_EQ(recs[4].description, "Network");
    EXPECT_FALSE(metricOptionFromString("CPU"));
    EXPECT_EQ(widgetKindFromIdentifier("at.quorvel.korvista.widget.overview"), WidgetKind::overview);
    EXPECT_FALSE(widgetKindFromIdentifier("overview"));
}

TEST(WidgetSnapshotSample, HoldsTheFixedFiguresAndRoundTrips) {
    const auto s = WidgetSnapshot::sample(1234);
    EXPECT_EQ(s.date, 1234);
    EXPECT_EQ(s.cpu, Reading("18%", 0.18, "User 12% \u00B7 System 6%"));
    EXPECT_EQ(s.disk, Reading("214 GB free", 0.58, "of 494 GB"));
    EXPECT_EQ(s.temperature, Reading("48 \u00B0C", 0.48));
    ASSERT_EQ(s.topApps.size(), 3u);
    EXPECT_EQ(s.topApps[0].name, "Chromium");
    EXPECT_FALSE(s.topApps[0].icon);
    // Goes through JSON text and compares the whole snapshot, optional parts included.
    EXPECT_EQ(WidgetSnapshot::decode(nlohmann::json(s).dump()), s);
}

}  // namespace
}  // namespace korvista
