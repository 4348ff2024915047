/*
 * Checks the decisions behind the services as plain function calls: times, settings and current
 * data go in as arguments and a result or text comes back, so no queue or running service is
 * needed. Some state carries over between calls: the map of warned accessories is updated by one
 * call and read by the next, and an automation plan is first drawn up and then rewritten with the
 * outcome of the quit. Several limits are tried on both sides, such as the hour, the battery level
 * and the repeat time.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"

using namespace korvista;
using namespace korvista::ServicesRules;

namespace {
// The id is copied before the argument is moved into the name, so both hold the same text; after
// the move its content is unspecified.
AppGroup app(std::string id, std::uint64_t memory, AppGroup::Kind kind = AppGroup::Kind::app) {
    AppGroup g;
    g.id = id;
    g.name = std::move(id);
    g.kind = kind;
    g.memory = memory;
    return g;
}
// 2024-01-01 is a Monday; 09:00 UTC.
constexpr double kMonday9 = 1'704'099'600;
}  // namespace

TEST(ServicesRules, ProjectScanPace) {
    EXPECT_EQ(projectScanInterval(false, false), 60);
    EXPECT_EQ(projectScanInterval(true, false), 5);
    EXPECT_EQ(projectScanInterval(false, true), 5);
}

TEST(ServicesRules, AlertLogKeepsTheNewest200) {
    std::vector<AppAlert> log;
    for (int i = 0; i < 201; ++i)
        insertAlert(log, AppAlert(i, AppAlert::Kind::cpu, std::nullopt, "A", std::to_string(i), ""));
    // The 201st insert pushes out the oldest, "0", so "200" stands first and "1" last.
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log.front().title, "200");
    EXPECT_EQ(log.back().title, "1");
}

TEST(ServicesRules, WeeklyAlertIsDueOnMondayFromNine) {
    struct Case {
        const char* what;
        double now;
        bool enabled;
        std::int64_t notified;
        std::optional<std::int64_t> week;
    };
    // The result is the week number to remember as notified. Monday 2024-01-01 falls in week 1,
    // which is due while 0 is remembered and no longer once 1 is; seven days later week 2 is due.
    const Case cases[] = {
        {"Monday 08:59", kMonday9 - 60, true, 0, std::nullopt},
        {"Monday 09:00", kMonday9, true, 0, 1},
        {"Tuesday", kMonday9 + 86'400, true, 0, std::nullopt},
        {"switched off", kMonday9, false, 0, std::nullopt},
        {"already posted this week number", kMonday9, true, 1, std::nullopt},
        {"posted last week", kMonday9 + 7 * 86'400, true, 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(weeklyReportDueWeek(c.now, "UTC", c.enabled, c.notified), c.week) << c.what;
    // 08:00 UTC on Monday is 17:00 in Tokyo, and Sunday 23:00 UTC already Monday 08:00 there.
    EXPECT_EQ(weeklyReportDueWeek(kMonday9 - 3600, "Asia/Tokyo", true, 0), 1);
    EXPECT_EQ(weeklyReportDueWeek(kMonday9 - 10 * 3600, "Asia/Tokyo", true, 0), std::nullopt);
}

TEST(ServicesRules, LeakCandidatesAndSteadyProcessCounts) {
    std::vector<AppGroup> apps{app("system", 9'000, AppGroup::Kind::system),
                               app("a", 10),
                               app("b", 50),
                               app("c", 50),
                               app("d", 5),
                               app("e", 40),
                               app("f", 30)};
    const auto c = leakCandidates(apps);
    // The system group is passed over although it is the largest. Of the six apps left the five
    // largest stay, in the order b, c, e, f, a, and d with 5 drops out.
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0]->id, "b") << "equal memory keeps the snapshot's order";
    EXPECT_EQ(c[1]->id, "c");
    EXPECT_EQ(c[4]->id, "a");

    using P = HistoryStore::AppPoint;
    // The current count is weighed together with the stored ones: 3, 4 and 4 span one process,
    // which still passes as steady.
    EXPECT_TRUE(processCountsSteady({P{0, 0, 0, 3}, P{1, 0, 0, 4}}, 4));
    EXPECT_FALSE(processCountsSteady({P{0, 0, 0, 3}, P{1, 0, 0, 4}}, 5)) << "3 to 5 spans two";
    EXPECT_FALSE(processCountsSteady({P{0, 0, 0, 3}, P{1, 0, 0, std::nullopt}}, 3))
        << "a row without a count";
}

TEST(ServicesRules, LeakWarningText) {
    Format::setLocale(std::nullopt);
    LeakForecast f;
    // 200 MiB an hour on top of 1024 MiB gives 1024 + 2 * 200 = 1424 MiB in two hours, the figure
    // expected in the text.
    f.growthPerHour = 200.0 * 1024 * 1024;
    f.current = 1024.0 * 1024 * 1024;
    const auto a = leakAnomaly(app("Editor", 1), f);
    EXPECT_EQ(a.kind, Anomaly::Kind::leak);
    EXPECT_EQ(a.id(), "leak:Editor");
    EXPECT_EQ(a.title, "Editor looks like it is leaking memory");
    EXPECT_EQ(a.detail, "It grows by about " + Format::memory(200ull << 20) + " per hour and will be at " +
                            Format::memory(1424ull << 20) + " in 2 hours. Restarting it frees the memory.");
    EXPECT_DOUBLE_EQ(a.factor, f.growthPerHour / 100'000'000);

    // At 100,000 the entry from 0 is dropped and the one from 90,000, just 10,000 s old, is kept,
    // so old entries do not pile up.
    const auto stored = insightNotifiedToStore({{"old", 0}, {"new", 90'000}}, 100'000);
    EXPECT_EQ(stored, (std::map<std::string, double>{{"new", 90'000}}));
}

TEST(ServicesRules, LowAccessoryWarnings) {
    DeviceBattery buds{"Buds", "Headphones", {{std::string("Case"), 80}, {std::string("Left"), 12}}};
    DeviceBattery mouse{"Mouse", "Mouse", {{std::nullopt, 16}}};
    std::map<std::string, double> warned;
    AlertSettings settings;
    // One alert for two devices: the lowest part decides, so Buds counts as 12 % despite the case
    // at 80 %, and Mouse at 16 % is above the limit. The call also notes in warned that Buds was
    // told.
    auto alerts = lowAccessoryAlerts({buds, mouse}, settings, warned, 100'000);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, AppAlert::Kind::accessory);
    EXPECT_EQ(alerts[0].title, "Buds is almost empty");
    EXPECT_EQ(alerts[0].detail, "12 % battery left.");
    EXPECT_TRUE(lowAccessoryAlerts({buds}, settings, warned, 100'000 + 21'599).empty());
    // 21,600 s are six hours: one second earlier the same device stays quiet, and now it is told
    // again.
    EXPECT_EQ(lowAccessoryAlerts({buds}, settings, warned, 100'000 + 21'600).size(), 1u);

    DeviceBattery edge{"Pen", "Accessory", {{std::nullopt, 15}}};
    EXPECT_EQ(lowAccessoryAlerts({edge}, settings, warned, 1).size(), 1u) << "exactly 15 % is low";
    // The device tried next is not in warned yet, so it is the setting that keeps it quiet and not
    // the repeat limit.
    settings.systemAlerts = false;
    EXPECT_TRUE(
        lowAccessoryAlerts({DeviceBattery{"Other", "Mouse", {{std::nullopt, 1}}}}, settings, warned, 1)
            .empty());
}

TEST(ServicesRules, AutomationPlans) {
    Format::setLocale(std::nullopt);
    AutomationMatch m;
    m.reason = "It held.";
    auto group = app("tool:node", 1);
    group.name = "node";

    // A notice leaves no step to carry out: the reason is logged as it is and the rule's summary
    // becomes the title.
    m.rule = AutomationRule(AutomationRule::BatteryBelow{20}, AutomationRule::Notify{});
    auto plan = planAutomation(m, {});
    EXPECT_EQ(plan.step, AutomationPlan::Step::nothing);
    EXPECT_EQ(plan.logText, "It held.");
    EXPECT_EQ(plan.alertTitle, m.rule.summary());

    // This action names no app itself, so the match's target has to supply it; with an empty
    // target, as further down, there is nothing to quit.
    m.rule.action = AutomationRule::QuitTriggeringApp{};
    m.target = group;
    plan = planAutomation(m, {});
    EXPECT_EQ(plan.step, AutomationPlan::Step::quitApp);
    EXPECT_EQ(plan.logText, "Asked node to quit. It held.");
    EXPECT_EQ(plan.alertTitle, "Automation ran");

    m.target = std::monostate{};
    EXPECT_EQ(planAutomation(m, {}).step, AutomationPlan::Step::nothing);

    // This action brings its own id and name. The app is looked for in the list passed in, and the
    // text uses the rule's "Node", not the group's "node".
    m.rule.action = AutomationRule::QuitApp{"tool:node", "Node"};
    plan = planAutomation(m, {});
    EXPECT_EQ(plan.logText, "Node was not running. It held.");
    plan = planAutomation(m, {group});
    EXPECT_EQ(plan.step, AutomationPlan::Step::quitApp);
    EXPECT_EQ(plan.logText, "Asked Node to quit. It held.");

    // What the quit came to is what is logged and told.
    settleQuit(plan, m, QuitResult{});
    EXPECT_EQ(plan.logText, "Asked Node to quit. It held.");
    EXPECT_EQ(plan.alertTitle, "Automation ran");
    // The text is built anew for each outcome, so settling the same plan again leaves nothing of
    // the earlier success text.
    settleQuit(plan, m, QuitResult{false, "it belongs to another user"});
    EXPECT_EQ(plan.logText, "Could not quit Node: it belongs to another user. It held.");
    EXPECT_EQ(plan.alertTitle, "Automation failed");

    DevServer server;
    server.pid = 42;
    server.command = "npm run dev";
    server.memory = 2048;
    m.rule.action = AutomationRule::StopDevServer{};
    m.target = server;
    plan = planAutomation(m, {});
    EXPECT_EQ(plan.step, AutomationPlan::Step::stopServer);
    EXPECT_EQ(plan.logText, "Stopped npm run dev and freed " + Format::memory(2048) + ". It held.");

    // Notifying does not ask. Stopping a server does, unless the rule's mode is automatic.
    EXPECT_FALSE(asksFirst(AutomationRule(AutomationRule::BatteryBelow{20}, AutomationRule::Notify{})));
    EXPECT_TRUE(asksFirst(AutomationRule(AutomationRule::BatteryBelow{20}, AutomationRule::StopDevServer{})));
    EXPECT_FALSE(asksFirst(AutomationRule(AutomationRule::BatteryBelow{20}, AutomationRule::StopDevServer{},
                                          AutomationRule::Mode::automatic)));
}

TEST(ServicesRules, SessionNames) {
    EXPECT_EQ(trimmedName("  Build \n"), "Build");
    EXPECT_EQ(trimmedName(" \t\n"), "");
    const auto name = defaultSessionName(kMonday9, "en_US", "UTC");
    // Date and time are looked for separately, which leaves open what stands between them.
    EXPECT_EQ(name.rfind("Session Jan 1, 2024", 0), 0u) << name;
    EXPECT_NE(name.find("9:00"), std::string::npos) << name;
}

// The history's notification: told when the status leaves `ok`, once per failure of the writes and once per
// damaged file kept aside, never for the way back.
TEST(ServicesRules, HistoryStatusChangesThatAreTold) {
    using Kind = HistoryStore::Status::Kind;
    const HistoryStore::Status ok;
    const HistoryStore::Status keptA{Kind::replaced, std::filesystem::path("/d/history.sqlite.damaged-A"),
                                     "malformed"};
    const HistoryStore::Status keptB{Kind::replaced, std::filesystem::path("/d/history.sqlite.damaged-B"),
                                     "malformed"};
    const HistoryStore::Status full{Kind::notWriting, std::nullopt, "database or disk is full"};
    const HistoryStore::Status locked{Kind::notWriting, std::nullopt, "database is locked"};
    // The path of the kept file stays in the status while writes fail, so the way back to keptA is
    // not taken for a new damaged file.
    const HistoryStore::Status fullAfterA{Kind::notWriting, keptA.keptAside, "database or disk is full"};
    const HistoryStore::Status newer{Kind::newerVersion, std::nullopt, "newer"};
    const struct {
        const char* what;
        HistoryStore::Status before, after;
        bool told;
    } cases[] = {
        {"opened fine", ok, ok, false},
        {"a damaged file kept aside", ok, keptA, true},
        {"another one later", keptA, keptB, true},
        {"a newer version", ok, newer, true},
        {"writes start failing", ok, full, true},
        {"the failure changes its words", full, locked, false},
        {"writes work again", full, ok, false},
        {"writes fail after a file was kept aside", keptA, fullAfterA, true},
        {"and work again", fullAfterA, keptA, false},
    };
    // The message does not count: full to locked differs in wording alone and is not told, while
    // keptA to keptB has the same kind but a new path and is.
    for (const auto& c : cases) EXPECT_EQ(tellsHistoryChange(c.before, c.after), c.told) << c.what;

    EXPECT_FALSE(historyNotice(ok));
    const auto kept = historyNotice(keptA);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->title, "History started anew");
    EXPECT_NE(kept->body.find("history.sqlite.damaged-A"), std::string::npos) << kept->body;
    EXPECT_NE(historyNotice(full)->body.find("database or disk is full"), std::string::npos);
}
