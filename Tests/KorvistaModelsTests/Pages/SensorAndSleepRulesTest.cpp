/*
 * Checks the rules behind the sensor list, the fan texts, the battery drain and the record of
 * nights and wakes. Inputs are built by hand and sit on both sides of a limit, so a changed
 * threshold, cap or sort order shows up as a wrong text or count. Temperature unit, locale and
 * time zone are settings of the whole process: a test sets those it depends on before it formats
 * anything, and puts unit and locale back when done.
 */
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

#include "Korvista/Models/Power/SensorRules.hpp"
#include "Korvista/Models/Power/SleepRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;
namespace SR = SensorRules;

namespace {

// The value defaults to 1 for the list tests, where only id, name, group and kind matter.
SensorReading reading(std::string id, std::string name, std::string group, SensorReading::Kind kind,
                      double v = 1) {
    return {std::move(id), std::move(name), std::move(group), kind, v};
}

// Local time in UTC, for ICU's formats as well as the C library's.
void utc() {
    // The 1 overwrites a TZ that is already set. A failed ASSERT leaves this function but not the
    // test that called it.
    ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
    // Has to follow setenv, so that the C library takes up the new TZ.
    tzset();
    // ICU keeps a default zone of its own once it has one, so it is set separately. adoptDefault
    // takes ownership of the zone, which therefore must not be deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

}  // namespace

TEST(SensorRules, TemperatureCardsFansAndList) {
    // Set before the tints on purpose: their limits are in Celsius and have to hold while the
    // display uses Fahrenheit.
    Format::setTemperatureUnit(Format::TemperatureUnit::fahrenheit);
    // Green ends just below 60, orange starts at exactly 60, and red at exactly 80.
    EXPECT_EQ(SR::temperatureTint(59.9), NamedColor::green);
    EXPECT_EQ(SR::temperatureTint(60), NamedColor::orange);
    EXPECT_EQ(SR::temperatureTint(80), NamedColor::red);
    EXPECT_EQ(Format::temperature(60, 0, true), "140 \u00b0F")
        << "the figure follows the unit, the tint does not";
    // Tested as "at least 1", so a caller can't rely on the fraction stopping at 1.
    EXPECT_GE(SR::temperatureFraction(110), 1);
    // 45.3 × 1.8 + 32 = 113.54, shown with one decimal.
    EXPECT_EQ(SR::format(reading("T", "T", "CPU", SensorReading::Kind::temperature, 45.3)), "113.5 \u00b0F");
    // The unit is shared by the whole process, so it goes back to Celsius before other checks use
    // it.
    Format::setTemperatureUnit(Format::TemperatureUnit::celsius);
    SensorStats s;
    // With just one figure present there is one card: sensors without a reading get none, not an
    // empty one.
    s.gpuTemperature = 50;
    ASSERT_EQ(SR::temperatureCards(s).size(), 1u);
    EXPECT_EQ(SR::temperatureCards(s)[0].title, "GPU");
    EXPECT_EQ(SR::thermalLine(ThermalLevel::nominal, {}), "Linux is not slowing anything down.");
    EXPECT_EQ(SR::thermalLine(std::nullopt, {}), SR::thermalNotMeasured) << "never read is not Normal";
    EXPECT_FALSE(SR::showsChart(2));
    EXPECT_TRUE(SR::showsChart(3));

    EXPECT_FALSE(SR::fanFraction({"F", 1000, std::nullopt, std::nullopt}));
    // A maximum of zero gives no fraction, like a missing one; there is no range to divide by.
    EXPECT_FALSE(SR::fanFraction({"F", 1000, std::nullopt, 0.0}));
    // The range starts at the fan's minimum: (3500 − 1000) / (6000 − 1000) = 0.5.
    EXPECT_DOUBLE_EQ(*SR::fanFraction({"F", 3500, 1000.0, 6000.0}), 0.5);
    // Below the minimum the result is (500 − 1000) / 5000 = −0.1. It is not clamped, so whoever
    // draws it has to handle negative values.
    EXPECT_LT(*SR::fanFraction({"F", 500, 1000.0, 6000.0}), 0);
    EXPECT_STREQ(SR::fansEmptyText(false), "Reading the fan sensors\u2026") << "not read yet is not no fans";
    EXPECT_STREQ(SR::fansEmptyText(true), SR::noFansText);
    // Switched off wins over both other states, so the text is checked with and without a first
    // reading.
    for (const bool read : {false, true}) {
        const std::string off = SR::fansEmptyText(read, false);
        EXPECT_NE(off.find("off"), std::string::npos) << off;
        EXPECT_NE(off.find("Settings \u2192 Performance"), std::string::npos) << "says where to switch it on";
    }
    Format::setLocale("en_US");
    // Speeds are cut to whole turns, not rounded: 1499.8 becomes 1,499. The comma comes from the
    // locale set above.
    EXPECT_EQ(SR::rpmText(1499.8), "1,499 rpm");
    EXPECT_EQ(SR::format(reading("F", "F", "Fan", SensorReading::Kind::fan, 1234.9)), "1,234 rpm");
    Format::setLocale("de_DE");
    // Voltage keeps three decimals and power two, with a decimal point even under a German locale.
    EXPECT_EQ(SR::format(reading("V", "V", "Power", SensorReading::Kind::voltage, 12.345)), "12.345 V");
    EXPECT_EQ(SR::format(reading("P", "P", "Power", SensorReading::Kind::power, 4.2)), "4.20 W");
    Format::setLocale(std::nullopt);

    using K = SensorReading::Kind;
    // Each entry serves a rule: TB0T has its id as its name and so counts as unnamed, "core 2"
    // equals "Core 2" apart from case, and the last two groups start with a lowercase and a
    // non-ASCII letter.
    const std::vector<SensorReading> list{
        reading("Tp10", "Core 10", "CPU", K::temperature),  reading("Tp02", "Core 2", "CPU", K::temperature),
        reading("TB0T", "TB0T", "Battery", K::temperature), reading("F0Ac", "Fan 1", "Fan", K::fan),
        reading("a", "core 2", "CPU", K::temperature),      reading("x", "Board", "other", K::voltage),
        reading("y", "Ärger", "Ärger", K::current)};
    EXPECT_EQ(SR::filtered(list, {}).size(), 6u) << "an unnamed key is hidden";
    // The filter's third value shows the unnamed sensors too, which brings back the seventh.
    EXPECT_EQ(SR::filtered(list, {std::nullopt, "", true}).size(), 7u);
    EXPECT_EQ(SR::filtered(list, {K::fan, "", false}).size(), 1u);
    EXPECT_TRUE(SR::filtered(list, {K::power, "", false}).empty());
    const auto byId = SR::filtered(list, {std::nullopt, "tb0t", true});
    ASSERT_EQ(byId.size(), 1u) << "search by id, case ignored";
    // The search text is not trimmed. A space matches the four names that contain one: "Core 10",
    // "Core 2", "Fan 1" and "core 2".
    EXPECT_EQ(SR::filtered(list, {std::nullopt, " ", false}).size(), 4u) << "a space is a search";
    const auto groups = SR::groups(SR::filtered(list, {}));
    // Four and not five: the one battery sensor is the unnamed one, so its group goes when it is
    // hidden.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].first, "CPU");
    EXPECT_EQ(groups[1].first, "Fan");
    EXPECT_EQ(groups[2].first, "other") << "lowercase after every uppercase initial";
    EXPECT_EQ(groups[3].first, "\u00c4rger") << "plain code-point order";
    ASSERT_EQ(groups[0].second.size(), 3u);
    EXPECT_EQ(groups[0].second[0].id, "Tp02") << "2 before 10, equal names in the sampler's order";
    EXPECT_EQ(groups[0].second[1].id, "a");
    EXPECT_EQ(groups[0].second[2].id, "Tp10");
    EXPECT_EQ(SR::listTrailing(0, 0), "reading\u2026");
    EXPECT_EQ(SR::listTrailing(0, 0, true), "none") << "read, and no sensors: not forever reading";
    // A search without matches still shows the total, so the reader knows that sensors exist.
    EXPECT_EQ(SR::listTrailing(0, 7), "0 of 7");
    EXPECT_EQ(SR::listTrailing(0, 0, false, false), "off") << "switched off is not forever reading";
    EXPECT_EQ(SR::kindLabel(K::temperature), "Temperature");
}

TEST(SensorRules, SpinUpRows) {
    Format::setLocale("en_US");
    // Start and end are equal, yet the row says one minute: the end marks the beginning of the
    // last minute, so the length is end − start + 60. With the end at 1060 below it becomes 120
    // seconds, "2m".
    FanSpinUps::SpinUp s{1000, 1000, 4200.9, {}};
    EXPECT_EQ(SR::spinUpRow(s), (SR::SpinUpRow{"Up to 4,200 rpm for 1m", "No single app stood out."}));
    s.end = 1060;
    // Editor's 12 % GPU is shown and Backup's 4.9 % is left out. Raising the latter to 5 below
    // adds it, so the limit of 5 is included.
    s.topApps = {{"e", "Editor", 240, 12, 50}, {"b", "Backup", 8, 4.9, 4}};
    EXPECT_EQ(SR::spinUpRow(s).mainLine, "Up to 4,200 rpm for 2m");
    EXPECT_EQ(SR::spinUpRow(s).culprits, "Busiest before: Editor (240% CPU, 12% GPU), Backup (8% CPU)");
    s.topApps[1].gpu = 5;
    EXPECT_EQ(SR::spinUpRow(s).culprits,
              "Busiest before: Editor (240% CPU, 12% GPU), Backup (8% CPU, 5% GPU)");
    // Given oldest first, so an order left unchanged would fail here.
    const auto ordered = SR::newestFirst({{1, 2, 0, {}}, {3, 4, 0, {}}});
    EXPECT_EQ(ordered[0].start, 3);
    Format::setLocale(std::nullopt);
}

// Plugged in "the whole time" only where the minutes cover the span; else how much was recorded, and how much
// of that was on battery.
TEST(SleepRules, PluggedInSaysWhatWasRecorded) {
    // Times in seconds; span is the length of the chosen range, such as 604,800 for seven days.
    struct Case {
        double onBatterySeconds, recordedSeconds, span;
        const char* text;
    };
    // A small gap still counts as the whole time: 86,300 of 86,400 seconds lacks 100 and passes,
    // while 86,280 lacks 120 and is reported as 23h 58m. More than the span, 86,460, is whole as
    // well.
    const Case cases[] = {
        {0, 600, 86'400,
         "Recorded for 10m of the last 24 hours: the computer was plugged in all of that time."},
        {0, 30, 604'800,
         "Recorded for under a minute of the last 7 days: the computer was plugged in all of that time."},
        {120, 600, 259'200,
         "Recorded for 10m of the last 3 days: the computer was on battery for 2m of it, too little to tell "
         "the "
         "drain."},
        {0, 86'300, 86'400, "The computer was plugged in the whole time."},
        {0, 86'460, 86'400, "The computer was plugged in the whole time."},
        {0, 86'280, 86'400,
         "Recorded for 23h 58m of the last 24 hours: the computer was plugged in all of that time."},
        {60, 86'400, 86'400,
         "Recorded the whole time: the computer was on battery for 1m of it, too little to tell the drain."},
    };
    for (const auto& c : cases) {
        HistoryStore::BatteryDrain d;
        // The drain counts in hours, so 120 seconds become 0.033. That is below the 0.05 from
        // which figures are shown, as the assert below confirms for each case.
        d.hoursOnBattery = c.onBatterySeconds / 3600;
        // Without this the body would be the one for a computer that has no battery.
        d.batteryRecorded = true;
        d.recordedSeconds = c.recordedSeconds;
        ASSERT_EQ(SleepRules::drainBody(false, d), SleepRules::DrainBody::pluggedIn);
        EXPECT_EQ(SleepRules::pluggedInText(d, c.span), c.text);
    }
}

TEST(SleepRules, DrainFiguresCapsAndReasons) {
    Format::setLocale(std::nullopt);
    using SR2 = SleepRules::DrainBody;
    // Loading comes first, even when the drain already holds enough to show figures.
    EXPECT_EQ(SleepRules::drainBody(true, {5, 10, 1}), SR2::loading);
    EXPECT_EQ(SleepRules::drainBody(false, {0.049, 10, 1, true}), SR2::pluggedIn);
    EXPECT_EQ(SleepRules::drainBody(false, {0, 0, 0, false}), SR2::noBattery) << "no battery was ever read";
    // 0.05 hours, three minutes, is the first value that gives figures; 0.049 above still counts
    // as plugged in.
    EXPECT_EQ(SleepRules::drainBody(false, {0.05, 10, 1}), SR2::figures);
    // 2 % in 0.05 hours would be 40 % per hour. The floor makes it 2 / 0.1 = 20 %, so a very short
    // time on battery can't give a wild rate.
    const auto short_ = SleepRules::drainFigures({0.05, 2, 0});
    ASSERT_EQ(short_.size(), 3u) << "no energy figure without energy";
    EXPECT_EQ(short_[0].value, "3m");
    EXPECT_EQ(short_[2].value, "20.0%") << "per hour with a floor of 0.1 h";
    // With energy there is a fourth figure at the end, rounded to whole watt-hours.
    EXPECT_EQ(SleepRules::drainFigures({2, 30, 41.6})[3].value, "42 Wh");

    std::vector<HistoryStore::AppTotal> apps;
    for (int i = 0; i < 12; ++i) {
        HistoryStore::AppTotal a;
        a.appID = "app" + std::to_string(i);
        a.name = a.appID;
        a.energyWh = 1;
        apps.push_back(a);
    }
    const auto bars = SleepRules::appBars(apps);
    ASSERT_EQ(bars.size(), 8u);
    // The fraction is taken before the list is cut to eight bars; a share of the visible ones
    // would be 1/8.
    EXPECT_DOUBLE_EQ(bars[0].fraction, 1.0 / 12) << "a share of all twelve";
    EXPECT_EQ(bars[0].energy, "1.0 Wh");
    for (auto& a : apps) a.energyWh = 0;
    EXPECT_TRUE(SleepRules::appBars(apps).empty()) << "no app with energy: unmeasured, not 0.0 Wh each";

    SleepRules::Loaded loaded;
    // Dates 0 to 56, oldest first. Every third event is a sleep, which leaves 38 dark wakes, 19
    // for "RTC" and 19 for "lid open".
    for (int i = 0; i < 57; ++i)
        loaded.events.push_back({double(i), i % 3 == 0 ? PowerEvent::Kind::sleep : PowerEvent::Kind::darkWake,
                                 i % 2 ? "RTC" : "lid open", std::nullopt});
    // Shares date 56 with the last event of the loop and is added after it, so the sort to newest
    // first has a tie to keep in order.
    loaded.events.push_back({56, PowerEvent::Kind::wake, "Maintenance", std::nullopt});
    loaded = SleepRules::ordered(loaded);
    EXPECT_EQ(loaded.events[0].date, 56);
    EXPECT_EQ(loaded.events[0].kind, PowerEvent::Kind::darkWake) << "equal dates keep their order";
    EXPECT_EQ(loaded.events[1].kind, PowerEvent::Kind::wake);
    EXPECT_EQ(SleepRules::eventsTrailing(false, loaded.events.size()), "58 events");
    EXPECT_EQ(SleepRules::eventsTrailing(true, 3), "reading\u2026");
    const auto reasons = SleepRules::reasons(loaded.events);
    ASSERT_EQ(reasons.size(), 2u) << "RTC and maintenance explain alike and count together";
    // The 19 dark wakes for "RTC" plus the one wake for "Maintenance". Sleeps carry reasons too
    // but are not counted, as the empty result below shows.
    EXPECT_EQ(reasons[0].count, 20);
    EXPECT_EQ(reasons[0].text, SleepAnalyzer::explain("RTC"));
    EXPECT_TRUE(SleepRules::reasons({{1, PowerEvent::Kind::sleep, "x", std::nullopt}}).empty());
    std::vector<PowerEvent> six;
    for (const char* r : {"a", "b", "c", "d", "e", "f"})
        six.push_back({1, PowerEvent::Kind::darkWake, r, std::nullopt});
    EXPECT_EQ(SleepRules::reasons(six).size(), 5u) << "five reasons at most";
    EXPECT_EQ(SleepRules::kindStyle(PowerEvent::Kind::darkWake).symbol, "moon.haze");

    // A blocker with no start time set, so its row must leave out since instead of showing a
    // made-up time.
    SleepBlocker b;
    b.preventsDisplaySleep = true;
    EXPECT_EQ(SleepRules::blockerRow(b).symbol, "display");
    EXPECT_EQ(SleepRules::blockerRow(b).what, "Keeps the display on");
    EXPECT_FALSE(SleepRules::blockerRow(b).since);
}

TEST(SleepRules, NightsTitlesAndWakeSections) {
    // Needed before any title is made: "last night" and "noon" depend on the local time zone, and
    // the dates below are midnights in UTC.
    utc();
    Format::setLocale("en_US");
    const double tuesday = 1765843200;  // Tue 2025-12-16 00:00 UTC
    const double monday = tuesday - 86'400, sunday = monday - 86'400;
    // A night is known by the midnight that starts its evening's day, so Monday's is "last night"
    // on Tuesday at eight.
    EXPECT_EQ(SleepRules::nightTitle(monday, tuesday + 8 * 3600), "Last night");
    // Older nights are named after the day they end on: the one that began on Sunday is the night
    // to Monday.
    EXPECT_EQ(SleepRules::nightTitle(sunday, tuesday + 8 * 3600), "Night to Monday, Dec 15");
    // At 14:00 a new night has begun with noon. It gets a title of its own, and Monday's remains
    // "last night".
    EXPECT_EQ(SleepRules::nightTitle(tuesday, tuesday + 14 * 3600), "Since noon today");
    EXPECT_EQ(SleepRules::nightTitle(monday, tuesday + 14 * 3600), "Last night");

    SleepWakes::Night night;
    // 12 wakes in 28,800 seconds, eight hours, are 1.5 per hour.
    night.wakes.resize(12);
    night.asleep = 28'800;
    EXPECT_EQ(SleepRules::nightSentence(night), "wakes in 8h 0m asleep, 1.5 per hour");
    // Ten minutes asleep are too few for a rate; the first second beyond that brings it back.
    night.asleep = 600;
    EXPECT_EQ(SleepRules::nightSentence(night), "wakes");
    night.asleep = 601;
    EXPECT_NE(SleepRules::nightSentence(night), "wakes");

    // Eight nights, newest first, with one wake each: one more than the chart takes. The causes go
    // by i % 6, so two of the six occur twice and the other four once.
    std::vector<SleepWakes::Night> nights(8);
    for (int i = 0; i < 8; ++i) {
        nights[i].evening = tuesday - i * 86'400.0;
        SleepWakes::Wake w;
        w.cause = static_cast<SleepWakes::Cause>(i % 6);
        // The same process holds all eight wakes and also requested the first, which gives a
        // chance to count it nine times.
        w.holders = {{"backupd", 1}};
        if (i == 0) {
            SleepWakes::Request r;
            r.process = "backupd";
            w.requester = r;
        }
        nights[i].wakes = {w};
    }
    const auto chart = SleepRules::chartNights(nights);
    ASSERT_EQ(chart.size(), 7u);
    // The chart takes the seven newest and turns them round, so index 6 comes first and the eighth
    // night is left out.
    EXPECT_EQ(chart.front().evening, nights[6].evening) << "the oldest of the seven at the left";
    const auto wakes = SleepRules::allWakes(nights);
    EXPECT_EQ(wakes.size(), 8u) << "all eight nights count";
    // Six causes occur and the list stops at five, with the most frequent in front.
    EXPECT_EQ(SleepRules::causes(wakes).size(), 5u);
    EXPECT_EQ(SleepRules::causes(wakes)[0].count, 2);
    const auto processes = SleepRules::processRows(wakes);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].count, "in 8 of 8 wakes") << "a requester that also held counts once";

    const auto busy = SleepRules::busyRows({{"Editor", 4, 12.4}});
    // 12.4 is rounded to whole percent.
    EXPECT_EQ(busy[0].text, "after 4 wakes, 12% CPU on average");
    Format::setLocale(std::nullopt);
}
