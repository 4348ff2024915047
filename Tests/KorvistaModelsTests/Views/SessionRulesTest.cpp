#include <gtest/gtest.h>

#include <cmath>

#include "Korvista/Models/Components/ChartRules.hpp"
#include "Korvista/Models/History/SessionRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryTypes.hpp"

using namespace korvista;
namespace SR = korvista::SessionRules;

namespace {

RecordingSession session(std::int64_t id, std::optional<double> ended, double cpu = 40) {
    RecordingSession s(id, "S" + std::to_string(id), 1000.0 * static_cast<double>(id), ended);
    s.samples = 10;
    s.averageCPU = cpu;
    return s;
}

}  // namespace

TEST(SessionRules, ReloadKeepsOrMovesTheSelection) {
    const auto a = session(1, 1500.0), b = session(2, 2500.0), running = session(3, std::nullopt);
    struct Case {
        const char* what;
        std::vector<RecordingSession> sessions;  // newest first
        SR::Selection before, after;
    };
    const Case cases[] = {
        {"first reload picks the newest finished", {b, a}, {}, {2, std::nullopt}},
        {"a running session is not picked", {running, b, a}, {}, {2, std::nullopt}},
        {"only a running session", {running}, {}, {3, std::nullopt}},
        {"a new recording keeps the selection", {running, b, a}, {1, std::nullopt}, {1, std::nullopt}},
        {"empty history", {}, {2, 1}, {std::nullopt, std::nullopt}},
        // The selected session was deleted; the newest finished one is the ticked one: it stays ticked.
        {"deleted selection onto the tick", {b, a}, {7, 2}, {2, 2}},
        {"a tick on a deleted session goes", {b}, {2, 1}, {2, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(SR::reload(c.sessions, c.before), c.after) << c.what;
}

TEST(SessionRules, SelectingAndTicking) {
    SR::Selection s{2, std::nullopt};
    s = SR::toggleCompare(s, 1);
    EXPECT_EQ(s, (SR::Selection{2, 1}));
    EXPECT_EQ(SR::toggleCompare(s, 3), (SR::Selection{2, 3}));  // the tick moves
    EXPECT_EQ(SR::toggleCompare(s, 1), (SR::Selection{2, std::nullopt}));
    EXPECT_EQ(SR::select(s, 1), (SR::Selection{1, std::nullopt}));  // selecting the ticked one unticks it
    const std::vector sessions{session(2, 2500.0), session(1, 1500.0)};
    EXPECT_EQ(SR::compared(sessions, {2, 1})->id, 1);
    EXPECT_FALSE(SR::compared(sessions, {2, 2}));
    EXPECT_FALSE(SR::canTick(session(3, std::nullopt), false));
    EXPECT_FALSE(SR::canTick(session(2, 2500.0), true));
    EXPECT_EQ(SR::detailKey(4, std::nullopt, 7), "4-0-7");
}

TEST(SessionRules, DeltasAndSummaryColumns) {
    struct Case {
        double value, reference;
        std::optional<SR::Delta> shown;
    };
    const Case cases[] = {
        {12, 10, SR::Delta{"+20 %", NamedColor::orange}},
        {9, 10, SR::Delta{"\u221210 %", NamedColor::green}},
        {10, 10, SR::Delta{"+0 %", NamedColor::green}},
        {30, 40, SR::Delta{"\u221225 %", NamedColor::green}},
        {900, 600, SR::Delta{"+50 %", NamedColor::orange}},
        {10.5, 10, SR::Delta{"+5 %", NamedColor::orange}},  // a half rounds away from zero
        {5, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SR::delta(c.value, c.reference), c.shown) << c.value;

    auto selected = session(2, 2600.0);   // 600 s
    auto other = session(1, 1900.0, 30);  // 900 s
    other.energyWh = 2;
    const auto plain = SR::summary(selected, std::nullopt, 0);
    EXPECT_EQ(plain.size(), 6u);  // no energy row
    for (const auto& line : plain) EXPECT_FALSE(line.delta) << line.label;
    const auto compared = SR::summary(other, selected, 0);
    ASSERT_EQ(compared.size(), 7u);
    EXPECT_EQ(compared[0].delta->text, "+50 %");
    EXPECT_EQ(compared[4].label, "Energy");
    EXPECT_FALSE(compared[4].delta);  // the reference has no energy
    EXPECT_EQ(SR::comparedTitle("Build"), "Compared with \"Build\"");
}

// A recording before its first measurement (or a session closed without one) has no figures yet: dashes, not
// zeros it did not measure. Measured, it shows its figures so far, and its row says it still records.
TEST(SessionRules, FiguresNotMeasuredYetAreDashes) {
    auto running = session(3, std::nullopt, 0);
    running.samples = 0;
    EXPECT_EQ(SR::averageText(running), "\u2013");
    EXPECT_EQ(SR::peakMemoryText(running), "\u2013");
    const auto lines = SR::summary(running, session(1, 1900.0), 3044);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].value, Format::elapsed(44));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].value, "\u2013") << lines[i].label;
        EXPECT_FALSE(lines[i].delta) << lines[i].label;
    }
    EXPECT_EQ(SR::lengthText(running, 3044), "Recording \u00b7 " + Format::elapsed(44));
    EXPECT_EQ(SR::runningLine(44, std::nullopt),
              "Recording \u00b7 " + Format::elapsed(44) + " \u00b7 CPU \u2013 \u00b7 memory \u2013");
    EXPECT_EQ(SR::runningLine(44, SR::RunningFigures{53, 2'000'000'000}),
              "Recording \u00b7 " + Format::elapsed(44) + " \u00b7 CPU " + Format::percent(53, 0) +
                  " \u00b7 memory " + Format::memory(2'000'000'000));

    running.samples = 22;
    running.averageCPU = 53;
    running.peakMemory = 2e9;
    EXPECT_EQ(SR::averageText(running), "\u2300 " + Format::percent(53, 0));
    EXPECT_EQ(SR::peakMemoryText(running), Format::memory(2'000'000'000));
    EXPECT_EQ(SR::summary(running, std::nullopt, 3044)[1].value, Format::percent(53, 0));
    EXPECT_EQ(SR::lengthText(session(2, 2600.0), 9999), Format::elapsed(600));
}

TEST(SessionRules, RowsChartsAndNames) {
    EXPECT_EQ(SR::energyText(0), "\u2013");
    EXPECT_EQ(SR::energyText(12.34), "12.3 Wh");
    std::vector<SessionApp> apps;
    for (int i = 0; i < 13; ++i)
        apps.push_back({"id" + std::to_string(i), "App", 1, 2, 3, 0, 0, 0, std::nullopt});
    apps[0].energyWh = 0.005;
    apps[1].energyWh = 0.006;
    apps[2].topProcess = "App";
    apps[3].topProcess = "helper";
    apps[4].peakMemory = std::nullopt;  // no live process in the session: unmeasured, not 0 B
    apps[5].peakMemory = 2e9;
    const auto rows = SR::appRows(apps);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[4].peakMemory, "\u2013");
    EXPECT_EQ(rows[5].peakMemory, Format::memory(2'000'000'000));
    EXPECT_EQ(rows[0].energy, "\u2013");
    EXPECT_EQ(rows[1].energy, "0.01 Wh");
    EXPECT_FALSE(rows[2].mostly);
    EXPECT_EQ(rows[3].mostly, "mostly helper");

    SessionSample a, b;
    a.date = 1010;
    b.date = 1020;
    b.power = 12;
    EXPECT_EQ(SR::charts({a}).size(), 2u);
    EXPECT_EQ(SR::charts({a, b}).back(), SR::Chart::power);
    // Power unmeasured for a stretch: no 0 W there, the line breaks.
    SessionSample c = b, d = a, e = b;
    c.date = 1030;
    d.date = 1040;
    e.date = 1050;
    e.power = 20;
    const auto power = SR::series(SR::Chart::power, {a, b, c, d, e}, 1000);
    ASSERT_EQ(power.size(), 5u);
    EXPECT_TRUE(std::isnan(power[0].second));
    EXPECT_TRUE(std::isnan(power[3].second));
    const auto drawn = ChartRules::runs(power);
    EXPECT_EQ(drawn, (std::vector<std::vector<std::pair<double, double>>>{{{20, 12}, {30, 12}}, {{50, 20}}}));
    EXPECT_FALSE(SR::plotted(SR::Chart::power, a));
    EXPECT_EQ(SR::plotted(SR::Chart::cpu, a), 0) << "the processor is always measured";
    // The axis's marks, in the number locale.
    EXPECT_EQ(SR::axisValue(0), "0");
    EXPECT_EQ(SR::axisValue(5), "5.0");
    EXPECT_EQ(SR::axisValue(25), "25");
    Format::setLocale("de_DE");
    EXPECT_EQ(SR::axisValue(5), "5,0");
    EXPECT_EQ(SR::axisValue(2.5), "2,5");
    Format::setLocale(std::nullopt);

    EXPECT_EQ(SR::exportName("Build/Test", true), "Build-Test.csv");
    EXPECT_EQ(SR::exportName("Build/Test", false), "Build-Test.json");
    EXPECT_EQ(SR::renamed(" \t "), std::nullopt);
    EXPECT_EQ(SR::renamed("  Build  "), "  Build  ");  // stored as typed
    EXPECT_EQ(SR::renamed("\n"), "\n");                // line breaks are no blanks
}

// A recording whose measurements fall behind the chosen pace says so; one that holds it says nothing.
// The page states the interval once, in the recorder's hint: the list's text makes no second claim.
TEST(SessionRules, ThePageStatesTheIntervalOnce) {
    Format::setLocale(std::nullopt);
    EXPECT_EQ(SR::recorderHint(2).rfind("Measures every 2 s until you stop it.", 0), 0u);
    EXPECT_EQ(std::string(SR::noSessionsText).find("every"), std::string::npos);
}

TEST(SessionRules, PaceNoteOnlyWhenTheRecordingFallsBehind) {
    struct Case {
        double measured, chosen;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases{
        {1.02, 1, std::nullopt},
        {1.4, 1, std::nullopt},
        {0, 1, std::nullopt},  // the first reading: no interval yet
        {2.37, 1, "Measuring every 2.4 s, not every 1 s: the computer is too busy to keep up."},
        {14.6, 2, "Measuring every 15 s, not every 2 s: the computer is too busy to keep up."},
        {5, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SR::paceNote(c.measured, c.chosen), c.note) << c.measured;
}

// A session whose end comes before its start (the clock set back while it recorded) says so wherever its
// length shows, with no delta against another; never a negative length.
TEST(SessionRules, AnEndBeforeTheStartSaysTheClockWasSetBack) {
    const auto backwards = session(5, 100.0);  // started at 5000, ended at 100
    const auto running = session(5, std::nullopt);
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const std::string said(SR::clockSetBackText);
    const Case cases[] = {
        {"the row of an ended session", SR::lengthText(backwards, 9999), said},
        {"the row of one recording", SR::lengthText(running, 4000), "Recording \u00b7 " + said},
        {"the summary", SR::summary(backwards, session(1, 1900.0), 9999)[0].value, said},
        {"the running line", SR::runningLine(-1000, std::nullopt),
         "Recording \u00b7 " + said + " \u00b7 CPU \u2013 \u00b7 memory \u2013"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
    EXPECT_FALSE(SR::summary(backwards, session(1, 1900.0), 9999)[0].delta);
    // Compared with it, another session's length has no delta either.
    EXPECT_FALSE(SR::summary(session(1, 1900.0), backwards, 9999)[0].delta);
}

// The rows left out are said as on the History page: the sessions left out and every listed one's samples.
TEST(SessionRules, RowsLeftOutAreSaid) {
    auto a = session(1, 1900.0);
    auto b = session(2, 2900.0);
    EXPECT_EQ(SR::leftOutNote({a, b}, 0), "");
    a.leftOutSamples = 2;
    b.leftOutSamples = 1;
    EXPECT_EQ(SR::leftOutNote({a, b}, 1), leftOutRowsText(4));
    EXPECT_EQ(SR::leftOutNote({}, 1), leftOutRowsText(1));
}
