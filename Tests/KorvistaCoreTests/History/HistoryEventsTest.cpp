#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::ClockedStore;
using test::RawDatabase;
using Rows = std::vector<std::vector<std::string>>;

constexpr double TEN = 1'700'000'000;  // stands for 10:00:00

SlowMoment moment(double start, double end, SlowMoment::Severity severity = SlowMoment::Severity::bad) {
    return SlowMoment{start, end, severity, {}};
}

TEST(HistorySlowMoments, StoredStretchCoversTheMomentAndCausesAreJson) {
    ClockedStore s;
    SlowMoment m = moment(TEN + 0.4, TEN + 119.2, SlowMoment::Severity::severe);
    m.causes = {{SlowMoment::Kind::cpu, 12.5, 97, {{"/usr/share/applications/x.desktop", "X", 50}}},
                {SlowMoment::Kind::hang, 3, 3, {}}};
    s.store.writer().recordSlowMoment(m);
    const auto back = s.store.reader().slowMoments(0, HistoryStore::distantFuture);
    RawDatabase db(s.path);
    EXPECT_EQ(
        db.rows("SELECT start, end, severity, causes FROM slow_moments"),
        (Rows{
            {"1700000000", "1700000120", "3",
             R"([{"kind":"cpu","seconds":12.5,"peak":97,"apps":[{"appID":"\/usr\/share\/applications\/x.desktop","name":"X","value":50}]},)"
             R"({"kind":"hang","seconds":3,"peak":3,"apps":[]}])"}}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].start, TEN);
    EXPECT_EQ(back[0].end, TEN + 120);
    EXPECT_EQ(back[0].severity, SlowMoment::Severity::severe);
    EXPECT_EQ(back[0].causes, m.causes);
}

TEST(HistorySlowMoments, MomentsThatOverlapThePeriodLatestFirst) {
    ClockedStore s;
    s.store.writer().recordSlowMoment(moment(TEN - 3600, TEN + 240));   // 9:00 to 10:04
    s.store.writer().recordSlowMoment(moment(TEN, TEN + 360));          // 10:00 to 10:06
    s.store.writer().recordSlowMoment(moment(TEN + 3600, TEN + 3720));  // 11:00 to 11:02
    s.clock.setNow(TEN + 3720);                                         // a period without an end ends now
    const auto found = s.store.reader().slowMoments(TEN + 300, HistoryStore::distantFuture);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, TEN + 3600);
    EXPECT_EQ(found[1].start, TEN);
    EXPECT_EQ(s.store.reader().slowMoments(TEN + 300, std::numeric_limits<double>::infinity()).size(), 2u);
    // An upper bound leaves out what begins after it.
    EXPECT_EQ(s.store.reader().slowMoments(TEN + 300, TEN + 3599).size(), 1u);
    // The same moment stored twice is two rows, listed once: the copy is counted as left out.
    s.store.writer().recordSlowMoment(moment(TEN, TEN + 360));
    std::int64_t leftOut = -1;
    const auto once = s.store.reader().slowMoments(TEN + 300, TEN + 1'000, &leftOut);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].start, TEN);
    EXPECT_EQ(leftOut, 1);
    RawDatabase db(s.path);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM slow_moments WHERE start = ?", {TEN}), 2);
}

// The causes are decoded from stored text, outside input like any row: a time, peak or culprit's figure
// outside the range of its kind's unit leaves the moment out, counted, as does a severity that is none.
TEST(HistorySlowMoments, CausesWhoseFiguresCannotBeTrueLeaveTheirMomentOut) {
    const auto cause = [](const char* kind, double seconds, double peak, double culprit = 1) {
        return fmt::format(
            R"({{"kind":"{}","seconds":{},"peak":{},"apps":[{{"appID":"tool:alpha","name":"alpha","value":{}}}]}})",
            kind, seconds, peak, culprit);
    };
    struct Case {
        const char* what;
        std::string causes;
        int severity;
        std::int64_t leftOut;
    };
    // The moment lasts 60 s.
    const Case cases[] = {
        {"a real moment of every kind",
         "[" + cause("memory", 60, 8e9, 3e9) + "," + cause("swap", 40, 5e8, 2e9) + "," +
             cause("cpu", 60, 100, 150) + "," + cause("gpu", 30, 99, 250) + "," +
             cause("thermal", 50, 3, 90) + "," + cause("hang", 61, 20, 20) + "," +
             cause("disk", 30, 3e9, 9e10) + "]",
         2, 0},
        {"a processor at a billion percent", "[" + cause("cpu", 60, 1e9) + "]", 2, 1},
        {"a culprit at -5 %", "[" + cause("cpu", 60, 100, -5) + "]", 2, 1},
        {"a cause of 1e12 s", "[" + cause("cpu", 1e12, 100) + "]", 2, 1},
        {"a cause of negative time", "[" + cause("disk", -1, 3e9) + "]", 2, 1},
        {"graphics at 500 %", "[" + cause("gpu", 30, 500) + "]", 2, 1},
        {"a thermal level of 7", "[" + cause("thermal", 30, 7) + "]", 2, 1},
        {"an app not responding for longer than the moment", "[" + cause("hang", 30, 1e6, 1e6) + "]", 2, 1},
        {"an app holding 1e30 bytes", "[" + cause("memory", 30, 8e9, 1e30) + "]", 2, 1},
        {"a disk at 1e300 B/s", "[" + cause("disk", 30, 1e300) + "]", 2, 1},
        {"a severity of 7", "[]", 7, 1},
        {"a severity as text", "[]", -1, 1},
    };
    for (const auto& c : cases) {
        ClockedStore s;  // now: TEN
        RawDatabase db(s.path);
        db.run("INSERT INTO slow_moments VALUES (?1 - 3600, ?1 - 3540, 2, '[]')", {TEN});
        if (c.severity < 0)
            db.run("INSERT INTO slow_moments VALUES (?1 - 600, ?1 - 540, 'bad', ?2)", {TEN, c.causes});
        else
            db.run("INSERT INTO slow_moments VALUES (?1 - 600, ?1 - 540, ?2, ?3)",
                   {TEN, c.severity, c.causes});
        std::int64_t leftOut = -1;
        const auto found = s.store.reader().slowMoments(TEN - 86'400, HistoryStore::distantFuture, &leftOut);
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
        ASSERT_EQ(found.size(), c.leftOut > 0 ? 1u : 2u) << c.what;
        EXPECT_EQ(found.back().start, TEN - 3600) << c.what;
        if (c.leftOut == 0) {
            EXPECT_EQ(found[0].causes.size(), 7u) << c.what;
        }
    }
}

// A stored moment that cannot be true is not marked: one that begins before 1970 or in 1970 long before the
// period, one longer than the period, one that ends before it begins, or one whose end is no number.
TEST(HistorySlowMoments, MomentsThatCannotBeTrueAreLeftOut) {
    ClockedStore s;  // now: TEN
    RawDatabase db(s.path);
    const auto day = static_cast<std::int64_t>(TEN) - 86'400;
    db.run(
        "INSERT INTO slow_moments (start, end, severity, causes) VALUES (?1 + 600, ?1 + 720, 2, '[]'), "
        "(0, ?1 + 3600, 2, '[]'), (-100, ?1 + 60, 2, '[]'), (?1 + 1200, 9223372036854775807, 2, '[]'), "
        "(?1 + 1800, ?1 + 1700, 2, '[]'), (?1 + 2400, 'later', 2, '[]'), (?1 - 120, ?1 + 30, 2, '[]')",
        {day});
    const auto found = s.store.reader().slowMoments(static_cast<double>(day), HistoryStore::distantFuture);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, static_cast<double>(day + 600));
    EXPECT_EQ(found[1].start, static_cast<double>(day - 120));  // begun before the period, ending within it
    EXPECT_EQ(s.store.reader().slowMoments(static_cast<double>(day), TEN).size(), 2u);
}

TEST(HistorySlowMoments, UnusualStoredValuesAndUnwritableCauses) {
    ClockedStore s;
    RawDatabase db(s.path);
    db.run(
        "INSERT INTO slow_moments VALUES (10, 20, 7, '[]'), (30, 40, 2, 'not json'), "
        "(50, 60, 1, '[{\"kind\":\"fog\",\"seconds\":1,\"peak\":1,\"apps\":[]}]')");
    std::int64_t leftOut = -1;
    const auto found = s.store.reader().slowMoments(0, HistoryStore::distantFuture, &leftOut);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(leftOut, 1);  // a severity of 7 is none
    EXPECT_EQ(found[1].severity, SlowMoment::Severity::bad);
    EXPECT_TRUE(found[1].causes.empty());  // causes that do not decode: a moment without causes
    EXPECT_TRUE(found[0].causes.empty());
    // A cause with a number that cannot be written is not stored at all, and that is logged.
    test::CapturedFailures failures;
    SlowMoment bad = moment(100, 200);
    bad.causes = {{SlowMoment::Kind::disk, std::nan(""), 1, {}}};
    s.store.writer().recordSlowMoment(bad);
    EXPECT_EQ(s.store.reader().slowMoments(0, HistoryStore::distantFuture).size(), 2u);
    EXPECT_EQ(failures.take(),
              std::vector<std::string>{
                  "History database: slow moment not stored: its causes hold a number that is not finite"});
}

AppStop stop(double date, std::int32_t pid, std::int64_t ns, std::uint64_t code) {
    AppStop s;
    s.date = date;
    s.pid = pid;
    s.name = "Name " + std::to_string(pid);
    s.identifier = "org.example.app" + std::to_string(pid);
    s.kind = AppStop::Kind::app;
    s.namespace_ = ns;
    s.code = code;
    return s;
}

TEST(HistoryAppStops, DuplicatesAreOneRowAndTheRestOfTheBatchIsKept) {
    ClockedStore s;
    auto a = stop(TEN + 0.2, 10, 1, 9);
    a.hostBundleID = "org.example.host";
    a.kind = AppStop::Kind::appService;
    const auto b = stop(TEN + 0.7, 10, 1, 9);  // same second, process, namespace and code as a
    const auto c = stop(TEN + 5, 11, 2, 3);
    s.store.writer().recordAppStops({a, b, c});
    s.store.writer().recordAppStops({a, c});
    s.store.writer().recordAppStops({});
    const auto found = s.store.reader().appStops(0, HistoryStore::distantFuture);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, 11);  // latest first
    EXPECT_EQ(found[0].hostBundleID, std::nullopt);
    EXPECT_EQ(found[1].date, TEN);
    EXPECT_EQ(found[1].hostBundleID, "org.example.host");
    EXPECT_EQ(found[1].kind, AppStop::Kind::appService);
    EXPECT_EQ(found[1].name, "Name 10");
    EXPECT_EQ(found[1].identifier, "org.example.app10");
    EXPECT_EQ(s.store.reader().appStops(TEN + 1, TEN + 5).size(), 1u);
    EXPECT_EQ(s.store.reader().appStops(TEN + 1, TEN + 4.9).size(), 0u);
}

TEST(HistoryAppStops, EveryNamespaceAndCodeReadsBackAsStored) {
    ClockedStore s;
    const std::uint64_t bigCode = (std::uint64_t{1} << 63) + 5;
    const std::int64_t wideNamespace = std::int64_t{1} << 40;
    s.store.writer().recordAppStops({stop(TEN, 1, wideNamespace, bigCode), stop(TEN, 2, -3, 0)});
    const auto found = s.store.reader().appStops(0, HistoryStore::distantFuture);
    ASSERT_EQ(found.size(), 2u);
    const auto& wide = found[0].pid == 1 ? found[0] : found[1];
    EXPECT_EQ(wide.code, bigCode);
    EXPECT_EQ(wide.namespace_, wideNamespace);
    EXPECT_EQ(wide.id(), "1700000000:1:1099511627776:9223372036854775813");
}

TEST(HistoryAppStops, UnknownKindTextReadsAsService) {
    ClockedStore s;
    RawDatabase db(s.path);
    db.run(
        "INSERT INTO app_stops VALUES (5, 1, 'n', 'i', NULL, 'daemon', 0, 1), (6, 2, 'n', 'i', NULL, "
        "'process', 0, 1)");
    const auto found = s.store.reader().appStops(0, HistoryStore::distantFuture);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].kind, AppStop::Kind::service);
    EXPECT_EQ(found[0].kind, AppStop::Kind::process);
}

}  // namespace
}  // namespace korvista

namespace korvista {
namespace {

// The fan card and the fan tool read the spin-ups and the day's series at once: the series is the part of
// the spin-ups' own read between the bounds (whole seconds, as a read of its own takes them), and the app
// windows, read only around each spin-up through one statement, name the culprits one read of every window
// would.
TEST(HistoryFans, OneReadGivesWhatSeparateReadsGive) {
    ClockedStore s;
    const double now = s.clock.now();
    RawDatabase raw(s.path);
    std::string sql = "BEGIN;";
    // Four days of minutes at rest; 10-minute spin-ups 1, 6 and 11 hours ago and one 30 hours ago.
    for (double t = now - 4 * 86'400; t <= now; t += 60) {
        double rpm = 1200;
        for (const double hours : {1.0, 6.0, 11.0, 30.0})
            if (t >= now - hours * 3600 && t < now - hours * 3600 + 600) rpm = 3000 + hours;
        sql += fmt::format("INSERT INTO system (ts, secs, cpu, fan_rpm) VALUES ({}, 60, 5, {});",
                           static_cast<std::int64_t>(t), rpm);
    }
    // Busy apps in the windows before two of the spin-ups, and a window stored twice.
    for (const auto& [hours, app, cpu] : {std::tuple{1.0, "a", 300.0}, std::tuple{1.0, "b", 20.0},
                                          std::tuple{11.0, "c", 150.0}, std::tuple{11.0, "c", 90.0}})
        sql += fmt::format("INSERT INTO apps (ts, app_id, name, cpu, gpu) VALUES ({}, '{}', '{}', {}, NULL);",
                           static_cast<std::int64_t>(now - hours * 3600 - 120), app, app, cpu);
    raw.exec(sql + "COMMIT;");

    auto& reader = s.store.reader();
    const double since = now - 86'400 + 0.5;  // its whole second holds a minute
    const double until = now - 30;            // the newest minute lies past it
    const auto both = reader.fanHistory(since, until, 8);

    EXPECT_EQ(both.series, reader.fanSeries(since, until));
    ASSERT_FALSE(both.series.empty());
    EXPECT_EQ(both.series.front().date, now - 86'400) << "the minute at the whole second of `since`";
    EXPECT_EQ(both.series.back().date, now - 60) << "none past `until`";

    auto whole = FanSpinUps::detect(reader.fanSeries(now - 259'200, now),
                                    reader.appLoadWindows(since - 900, now + 600), 8, 2);
    std::erase_if(whole, [&](const auto& spinUp) { return spinUp.end < since; });
    ASSERT_EQ(both.spinUps.size(), 3u);
    EXPECT_EQ(both.spinUps, whole);
    EXPECT_EQ(both.spinUps, reader.fanSpinUps(since, 8));
    const auto named = std::count_if(both.spinUps.begin(), both.spinUps.end(),
                                     [](const auto& spinUp) { return !spinUp.topApps.empty(); });
    EXPECT_EQ(named, 2) << "culprits read from two stretches apart";
}

}  // namespace
}  // namespace korvista
