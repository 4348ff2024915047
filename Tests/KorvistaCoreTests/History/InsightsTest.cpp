// Anomalies and leak forecasts: pure computations over baselines and readings.

#include <gtest/gtest.h>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/Anomaly.hpp"
#include "KorvistaCore/History/LeakForecast.hpp"

namespace korvista {
namespace {

// The name is built from the id, so an expected title can be written out in full: id "a" gives
// "App a".
AppGroup group(const std::string& id, std::uint64_t memory, AppGroup::Kind kind = AppGroup::Kind::app) {
    AppGroup g;
    g.id = id;
    g.name = "App " + id;
    g.kind = kind;
    g.memory = memory;
    return g;
}

// The argument order is processor, usual memory, typical peak. The default of 36 windows is the
// smallest count that MemoryLimits shows to suffice, so a test that omits it is not held back by
// too short a history.
HistoryStore::Baseline baseline(double cpu, double memory, double peak, std::int64_t windows = 36) {
    return {"", cpu, memory, peak, windows};
}

// A constant series has the same mean whichever part of it is averaged, so only its length and
// value matter to a case.
std::vector<double> samples(std::size_t count, double value) {
    return std::vector<double>(count, value);
}

// A memory finding needs at least 36 windows, more than 500,000,000 bytes, at least 2.5 times the
// usual memory and more than 1.5 times the typical peak. Each case moves one of these to its limit
// while the other three hold, so a failure points at one rule.
TEST(AnomalyDetector, MemoryLimits) {
    struct Case {
        const char* what;
        std::uint64_t memory;
        HistoryStore::Baseline baseline;
        bool anomaly;
    };
    // In the floor cases 500,000,000 bytes are already 5 times the usual 1e8, so only the floor
    // can refuse them. In the peak cases the factor is 15 and the limit is 1.5 × 1e9, which must
    // be exceeded, not just reached.
    const Case cases[] = {
        {"35 windows are too few", 10'000'000'000, baseline(1, 1e8, 1e8, 35), false},
        {"36 windows suffice", 10'000'000'000, baseline(1, 1e8, 1e8, 36), true},
        {"exactly 500,000,000 bytes", 500'000'000, baseline(1, 1e8, 1e8), false},
        {"one byte more", 500'000'001, baseline(1, 1e8, 1e8), true},
        {"factor exactly 2.5", 1'000'000'000, baseline(1, 4e8, 1e8), true},
        {"factor just below 2.5", 999'999'999, baseline(1, 4e8, 1e8), false},
        {"exactly 1.5 times the typical peak", 1'500'000'000, baseline(1, 1e8, 1e9), false},
        {"above 1.5 times the typical peak", 1'500'000'001, baseline(1, 1e8, 1e9), true},
    };
    for (const auto& c : cases) {
        // No recent processor samples are passed, so only the memory rules can produce a finding
        // and the count is 0 or 1.
        const auto found = AnomalyDetector::detect({group("a", c.memory)}, {{"a", c.baseline}}, {});
        EXPECT_EQ(found.size(), c.anomaly ? 1u : 0u) << c.what;
    }
}

TEST(AnomalyDetector, MemoryTexts) {
    // The locale is shared by all formatting, and the expected title contains a decimal point, so
    // the test sets it before any text is built.
    Format::setLocale(std::nullopt);
    const auto found = AnomalyDetector::detect({group("/apps/mail.desktop", 3'420'000'000)},
                                               {{"/apps/mail.desktop", baseline(1, 1e9, 1e9)}}, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id(), "memory:/apps/mail.desktop");
    EXPECT_EQ(found[0].title, "App /apps/mail.desktop uses 3.4\u00d7 its usual memory");
    EXPECT_EQ(found[0].detail,
              Format::memory(3'420'000'000) + " now; normally about " + Format::memory(1'000'000'000) + ".");
    // The finding keeps the exact ratio, 3,420,000,000 / 1,000,000,000 = 3.42, while the title
    // rounds it to 3.4.
    EXPECT_DOUBLE_EQ(found[0].factor, 3.42);
    // Usual memory of 0 counts as 1 byte: only the floor and the peak rule decide.
    const auto zero = AnomalyDetector::detect({group("z", 600'000'000)}, {{"z", baseline(1, 0, 0)}}, {});
    ASSERT_EQ(zero.size(), 1u);
    // The factor is 600,000,000 / 1; without the minimum of 1 byte the division would be by zero.
    EXPECT_EQ(zero[0].factor, 600'000'000);
    EXPECT_EQ(zero[0].detail,
              Format::memory(600'000'000) + " now; normally about " + Format::memory(1) + ".");
}

// A processor finding needs at least 30 samples, a mean above 30 over at most the last 60 of them,
// and a factor of at least 3 over a usual value that counts as no less than 1.
TEST(AnomalyDetector, ProcessorLimits) {
    struct Case {
        const char* what;
        std::vector<double> recent;
        double usual;
        bool anomaly;
        double factor;
    };
    std::vector<double> old40(40, 0.0);
    std::vector<double> tail60(60, 40.0);
    // Forty zeros come before sixty samples of 40. The last 60 average 40, a factor of 4 over 10;
    // all 100 would average 24, which is under the limit of 30 and would give no finding.
    std::vector<double> hundred = old40;
    hundred.insert(hundred.end(), tail60.begin(), tail60.end());
    // The factor limit is inclusive: 31.5 / 10.5 is exactly 3, while 31.5 / 10.6 is about 2.97.
    // With the usual value raised from 0.4 to 1, the factor is 31 and not 77.5.
    const Case cases[] = {
        {"29 samples: no check", samples(29, 100), 1, false, 0},
        {"30 samples: the mean of all", samples(30, 100), 10, true, 10},
        {"100 samples: the mean of the last 60", hundred, 10, true, 4},
        {"a mean of exactly 30", samples(30, 30), 1, false, 0},
        {"a factor of exactly 3", samples(30, 31.5), 10.5, true, 3},
        {"a factor below 3", samples(30, 31.5), 10.6, false, 0},
        {"usual 0.4 counts as 1", samples(30, 31), 0.4, true, 31},
    };
    for (const auto& c : cases) {
        // Memory of 0 is under the floor, so a finding here can only come from the processor
        // samples.
        const auto found =
            AnomalyDetector::detect({group("a", 0)}, {{"a", baseline(c.usual, 1e9, 1e9)}}, {{"a", c.recent}});
        // This must stop the test on a mismatch, because found[0] is read right after it.
        ASSERT_EQ(found.size(), c.anomaly ? 1u : 0u) << c.what;
        if (!c.anomaly) continue;
        EXPECT_EQ(found[0].kind, Anomaly::Kind::cpu) << c.what;
        EXPECT_DOUBLE_EQ(found[0].factor, c.factor) << c.what;
    }
    Format::setLocale(std::nullopt);
    const auto usualOne =
        AnomalyDetector::detect({group("a", 0)}, {{"a", baseline(0.4, 1e9, 1e9)}}, {{"a", samples(30, 31)}});
    EXPECT_EQ(usualOne[0].title, "App a is much busier than usual");
    EXPECT_EQ(usualOne[0].detail, "31% CPU for the last minutes; it usually averages 1%.");
}

// One app can yield two findings, and findings are sorted by falling factor across both kinds, so
// those of one app need not be adjacent.
TEST(AnomalyDetector, SelectionAndOrder) {
    const std::map<std::string, HistoryStore::Baseline> baselines = {
        {"both", baseline(10, 2e8, 2e8)},  {"cpu", baseline(10, 1e9, 1e9)},
        {"tie1", baseline(10, 1e9, 1e9)},  {"tie2", baseline(10, 1e9, 1e9)},
        {"system", baseline(1, 1e6, 1e6)}, {"nosamples", baseline(10, 1e8, 1e8)},
    };
    const std::map<std::string, std::vector<double>> recent = {
        {"both", samples(30, 40)}, {"cpu", samples(30, 90)},     {"tie1", samples(30, 50)},
        {"tie2", samples(30, 50)}, {"system", samples(30, 400)}, {"nobaseline", samples(30, 400)},
    };
    // The app without a baseline and the one of kind system yield nothing. The latter has a
    // baseline that its 9,000,000,000 bytes and 400% exceed by far, so its kind alone keeps it
    // out.
    const auto found = AnomalyDetector::detect(
        {group("tie1", 0), group("both", 1'000'000'000), group("nobaseline", 9'000'000'000),
         group("system", 9'000'000'000, AppGroup::Kind::system), group("cpu", 0), group("tie2", 0),
         group("nosamples", 600'000'000)},
        baselines, recent);
    std::vector<std::string> ids;
    // The id starts with the kind, which keeps the two findings of "both" distinct.
    for (const auto& a : found) ids.push_back(a.id());
    // Factors: nosamples memory 6, cpu 9, both memory 5 and cpu 4, ties 5 each (in the order of the apps).
    EXPECT_EQ(ids, (std::vector<std::string>{"cpu:cpu", "memory:nosamples", "cpu:tie1", "memory:both",
                                             "cpu:tie2", "cpu:both"}));
}

TEST(AnomalyKind, TextForms) {
    EXPECT_EQ(toString(Anomaly::Kind::leak), "leak");
    EXPECT_EQ(nlohmann::json(Anomaly::Kind::memory), "memory");
    // An unknown kind must throw when read from JSON instead of turning into some default kind.
    EXPECT_THROW(nlohmann::json("heat").get<Anomaly::Kind>(), nlohmann::json::exception);
}

// Evenly spaced readings on an exact line from 1e9 bytes, with the first at start and the last at
// start + spanSeconds. The count must be at least 2, since the step divides by count - 1. For
// example, line(6, 3600, 3e8) gives readings 720 s apart that end at 1.3e9 bytes.
std::vector<LeakDetector::Reading> line(std::size_t count, double spanSeconds, double perHour,
                                        double start = 1e9) {
    std::vector<LeakDetector::Reading> out;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = spanSeconds * static_cast<double>(k) / static_cast<double>(count - 1);
        out.push_back({start + t, 1e9 + perHour * t / 3600});
    }
    return out;
}

// A forecast needs at least six readings, a span of at least 3,600 s and growth above 150,000,000
// bytes per hour. The case with no span also checks that equal times give no forecast, as a slope
// cannot be computed from them.
TEST(LeakDetector, Limits) {
    struct Case {
        const char* what;
        std::vector<LeakDetector::Reading> readings;
        bool forecast;
    };
    // Reversing keeps the same points and therefore the same fitted slope, so the missing forecast
    // is due to the order alone: readings have to come oldest first.
    auto reversed = line(8, 7200, 3e8);
    std::reverse(reversed.begin(), reversed.end());
    auto jumpy = line(12, 7200, 3e8);
    const Case cases[] = {
        {"five readings over ten hours", line(5, 36'000, 1e9), false},
        {"six readings spanning exactly an hour", line(6, 3600, 3e8), true},
        {"six readings spanning 3,599 s", line(6, 3599, 3e8), false},
        {"constant memory", line(8, 7200, 0), false},
        {"all at one moment", line(8, 0, 3e8), false},
        {"falling memory", line(8, 7200, -3e8), false},
        {"exactly 150,000,000 per hour", line(8, 7200, 150'000'000), false},
        {"150,000,001 per hour", line(8, 7200, 150'000'001), true},
        {"newest first", reversed, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeakDetector::forecast(c.readings).has_value(), c.forecast) << c.what;

    // Two hours of growth at 150,000,001 per hour add 300,000,002 bytes to the starting 1e9.
    // Points exactly on a line give a confidence of 1.
    const auto perfect = LeakDetector::forecast(line(8, 7200, 150'000'001));
    ASSERT_TRUE(perfect);
    EXPECT_NEAR(perfect->confidence, 1, 1e-9);
    EXPECT_NEAR(perfect->growthPerHour, 150'000'001, 1e-3);
    EXPECT_NEAR(perfect->current, 1e9 + 300'000'002, 1e-3);
}

TEST(LeakDetector, FitLimit) {
    // A steep climb (400,000,000 bytes per hour) whose fifth reading drops back: a drop of 320,000,000 leaves
    // r² at 0.814, one of 340,000,000 brings it to 0.794.
    auto readings = [](double drop) {
        std::vector<LeakDetector::Reading> r;
        // One reading every 900 s, each 1e8 higher, makes 4e8 per hour. The span of 6,300 s and
        // the growth pass their limits with either drop, so only the quality of the fit decides.
        for (int k = 0; k < 8; ++k) r.push_back({k * 900.0, k * 1e8 - (k == 4 ? drop : 0)});
        return r;
    };
    const auto kept = LeakDetector::forecast(readings(3.2e8));
    ASSERT_TRUE(kept.has_value());
    EXPECT_NEAR(kept->confidence, 0.81367, 1e-5);
    // The drop lies half a step right of the middle, so it lowers the slope per step from 1e8 to
    // (42e8 - 0.5 × 3.2e8) / 42, about 96,190,476; four steps make an hour.
    EXPECT_NEAR(kept->growthPerHour, 384'761'904.76, 1e-2);
    EXPECT_FALSE(LeakDetector::forecast(readings(3.4e8)).has_value());
}

// The projection is linear: 1e9 + 2 × 2e8 = 1.4e9, and reaching 2e9 takes (2e9 - 1e9) / 2e8 = 5
// hours.
TEST(LeakForecast, ProjectionAndHours) {
    const LeakForecast f{2e8, 0.9, 1e9};
    EXPECT_EQ(f.projected(2), 1.4e9);
    EXPECT_EQ(f.hours(2e9), 5);
    // A limit already reached or passed has no time left to give, so the result is empty and not 0
    // or negative.
    EXPECT_EQ(f.hours(1e9), std::nullopt);
    EXPECT_EQ(f.hours(5e8), std::nullopt);
    // Without growth the limit is never reached, and the division would be by zero.
    EXPECT_EQ((LeakForecast{0, 1, 1}).hours(2), std::nullopt);
}

}  // namespace
}  // namespace korvista
