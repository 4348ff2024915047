/*
 * Feeds the automation engine made-up snapshots, server lists and clock values, and checks which
 * rules match and with what id, reason and target. An engine carries state from one evaluate call
 * to the next: how long a condition has held, when a server was first seen and when a match last
 * came. Independent cases therefore use a new engine, and calls on one engine go forward in time.
 * The memory tests cover what outlives an engine, pauses and log lines, with their size limits,
 * damaged entries and impossible dates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "KorvistaCore/Alerts/AutomationEngine.hpp"
#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCoreTests/Alerts/AlertTestSupport.hpp"

namespace korvista {
namespace {

using R = AutomationRule;
using test::kGiB;
using test::makeApp;
using test::makeSnapshot;

// Time is passed in as an argument, so hours of waiting are simulated by adding seconds to this
// fixed instant.
constexpr double kNow = 1'700'000'000;

R rule(R::Trigger trigger, R::Action action = R::Notify{}) {
    R r(std::move(trigger), std::move(action));
    return r;
}

// Reduces matches to their ids in the order returned, so one comparison checks both selection and
// order.
std::vector<std::string> ids(const std::vector<AutomationMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.id());
    return out;
}

SystemSnapshot onBattery(double percent, bool pluggedIn = false) {
    auto s = makeSnapshot(kNow);
    BatteryStats b;
    b.percent = percent;
    b.isPluggedIn = pluggedIn;
    s.battery = b;
    return s;
}

// Builds a server whose start time appears twice, as its own field and in the per-pid map. The two
// must agree, as the restart test reads the map to tell which process a match was made for.
DevServer server(int32_t pid, double startTime, std::optional<std::string> directory,
                 std::vector<int> ports) {
    DevServer s;
    s.pid = pid;
    s.name = "node";
    s.startTime = startTime;
    s.directory = std::move(directory);
    s.ports = std::move(ports);
    s.cpuTime = 1000;  // busy enough never to count as barely used
    s.startTimes = {{pid, startTime}};
    return s;
}

TEST(AutomationEngine, BatteryBelow) {
    const R r = rule(R::BatteryBelow{20});
    struct Case {
        const char* what;
        std::optional<SystemSnapshot> snapshot;
        bool matches;
    };
    // The limit is exclusive, so exactly 20 does not match. A connected adapter rules out a match
    // however low the charge, and a snapshot without a battery is simply no match.
    const Case cases[] = {
        {"18.2 % on battery", onBattery(18.2), true},
        {"exactly 20 %", onBattery(20), false},
        {"adapter connected", onBattery(5, true), false},
        {"no battery", makeSnapshot(kNow), false},
    };
    for (const auto& c : cases) {
        AutomationEngine engine;
        const auto matches = engine.evaluate({r}, *c.snapshot, {}, kNow);
        ASSERT_EQ(matches.size(), c.matches ? 1u : 0u) << c.what;
        if (!c.matches) continue;
        // The reason shows a whole percentage, 18 for 18.2, while the comparison with the limit
        // uses the unrounded value.
        EXPECT_EQ(matches[0].reason, "Battery at 18%.");
        // A match without a target has the bare rule id. App and server matches append their own
        // part, which keeps their cool-downs apart.
        EXPECT_EQ(matches[0].id(), r.id);
        EXPECT_EQ(matches[0].date, kNow);
        EXPECT_EQ(matches[0].rule, r);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(matches[0].target));
    }

    // Cool-down: not again ten minutes later, again an hour after the first return.
    AutomationEngine engine;
    EXPECT_EQ(engine.evaluate({r}, onBattery(18.2), {}, kNow).size(), 1u);
    EXPECT_TRUE(engine.evaluate({r}, onBattery(17), {}, kNow + 600).empty());
    // The pause lasts 3600 seconds from the match that was returned. The attempts held back at 600
    // and 3599 do not extend it, or the next line would find nothing.
    EXPECT_TRUE(engine.evaluate({r}, onBattery(17), {}, kNow + 3599).empty());
    EXPECT_EQ(engine.evaluate({r}, onBattery(16), {}, kNow + 3600).size(), 1u);
}

// A pause handed to a new engine (the next launch) holds the match back for the rest of its hour; one that is
// over, dated ahead of the clock (set back since) or no number holds nothing back.
TEST(AutomationEngine, APauseGoesOnInTheNextEngine) {
    const R r = rule(R::BatteryBelow{20});
    AutomationEngine first;
    ASSERT_EQ(first.evaluate({r}, onBattery(18), {}, kNow).size(), 1u);
    // Pauses map a match id to the time of that match, not to the time the pause ends. Asking for
    // them at a given time leaves out those that have run their hour.
    EXPECT_EQ(first.pauses(kNow + 600), (std::map<std::string, double>{{r.id, kNow}}));
    EXPECT_TRUE(first.pauses(kNow + 3600).empty()) << "the hour is over";

    struct Case {
        const char* what;
        double stored;
        bool heldBack;
    };
    const Case cases[] = {
        {"ten minutes into its hour", kNow - 600, true},
        {"a second before its end", kNow - 3599, true},
        {"over", kNow - 3600, false},
        {"dated a day ahead", kNow + 86'400, false},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        AutomationEngine next;
        // Restoring takes the current time too, because an entry can only be judged as over or
        // dated ahead by comparing it with the clock.
        next.restorePauses({{r.id, c.stored}}, kNow);
        EXPECT_EQ(next.evaluate({r}, onBattery(18), {}, kNow).empty(), c.heldBack) << c.what;
        if (c.heldBack) {
            // The pause still ends an hour after the stored time, not an hour after the restart.
            // For the first case that is kNow + 3000, for the second kNow + 1.
            EXPECT_EQ(next.evaluate({r}, onBattery(18), {}, c.stored + 3600).size(), 1u) << c.what;
        }
    }
}

// The file keeps the log's length (its newest lines) and the newest pauses, and reads back no more than
// that whatever it holds.
TEST(AutomationMemory, StaysWithinItsBounds) {
    AutomationMemory memory;
    // Three entries beyond the limit, newest first, so the lines to be dropped are the last ones.
    for (std::size_t i = 0; i < AutomationMemory::logLimit + 3; ++i)
        memory.log.emplace_back(kNow - static_cast<double>(i), "line " + std::to_string(i));
    // The pauses sit in a map sorted by text, where "rule:10" comes before "rule:2". Keeping the
    // newest therefore has to go by date, as cutting the map off by key order would drop the wrong
    // ones.
    for (std::size_t i = 0; i < AutomationMemory::pauseLimit + 3; ++i)
        memory.pauses["rule:" + std::to_string(i)] = kNow - static_cast<double>(i);
    // A failed ASSERT in here returns from the lambda only, so the test goes on. The label tells
    // whether the written or the overlong file was being checked.
    const auto check = [](const AutomationMemory& read, const char* what) {
        ASSERT_EQ(read.log.size(), AutomationMemory::logLimit) << what;
        EXPECT_EQ(read.log.front(), (AutomationLogEntry{kNow, "line 0"})) << what;
        EXPECT_EQ(read.log.back().second, "line " + std::to_string(AutomationMemory::logLimit - 1)) << what;
        ASSERT_EQ(read.pauses.size(), AutomationMemory::pauseLimit) << what;
        EXPECT_EQ(read.pauses.at("rule:0"), kNow) << what;
        EXPECT_FALSE(read.pauses.contains("rule:" + std::to_string(AutomationMemory::pauseLimit))) << what;
    };
    const auto bytes = AutomationMemory::encode(memory);
    ASSERT_TRUE(bytes);
    const auto written = nlohmann::json::parse(*bytes);
    // Looks at the encoded bytes themselves, so that trimming done by decode cannot hide an
    // encoder that writes too much.
    EXPECT_EQ(written.at("log").size(), AutomationMemory::logLimit);
    EXPECT_EQ(written.at("pauses").size(), AutomationMemory::pauseLimit);
    check(*AutomationMemory::decode(*bytes), "written");

    // A file longer than any this program writes.
    nlohmann::json longer = {{"pauses", nlohmann::json::object()}, {"log", nlohmann::json::array()}};
    // This JSON is built by hand to get past the encoder's trimming, so the dates have to be
    // shifted to the file's 2001 epoch here.
    for (const auto& [date, text] : memory.log)
        longer["log"].push_back({{"date", date - kReferenceDateOffset}, {"text", text}});
    for (const auto& [id, date] : memory.pauses) longer["pauses"][id] = date - kReferenceDateOffset;
    check(*AutomationMemory::decode(longer.dump()), "read");
}

TEST(AutomationMemory, ReadsBackWhatItWroteAndDropsOnlyWhatIsDamaged) {
    // The ids contain colons and a decimal point, as real match ids do, and one date has a
    // fraction. All of it has to come back unchanged.
    const AutomationMemory memory{{{"rule:tool:x", kNow - 60}, {"rule:41:12.5", kNow - 0.25}},
                                  {{kNow, "Not now: x. It asks again in 59m at the earliest. x uses 5 GB."},
                                   {kNow - 60, "Asked x to quit."}}};
    EXPECT_EQ(AutomationMemory::decode(*AutomationMemory::encode(memory)), memory);

    // Each bad entry fails in its own way: a number given as text, a null, a missing date, a
    // missing text, and an array in place of an object. Just "a" and the first line are usable.
    const auto decoded = AutomationMemory::decode(
        R"({"pauses":{"a":1,"b":"1","c":null},"log":[{"date":2,"text":"kept"},{"date":"2","text":"x"},)"
        R"({"text":"no date"},{"date":3},[1,"x"]]})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pauses, (std::map<std::string, double>{{"a", 1 + kReferenceDateOffset}}));
    EXPECT_EQ(decoded->log, (std::vector<AutomationLogEntry>{{2 + kReferenceDateOffset, "kept"}}));
    // Both containers must be present and of the right type: pauses an object, log an array.
    // Without that there is no result at all, unlike a bad entry inside them.
    for (const char* damaged : {"", "[]", R"({"log":[]})", R"({"pauses":{}})", R"({"pauses":[],"log":[]})",
                                R"({"pauses":{},"log":{}})", R"({"pauses":{},"log":[)"})
        EXPECT_FALSE(AutomationMemory::decode(damaged)) << damaged;
}

// A damaged file's line dated a century ahead would read as a time of today, and one of ±1e308 as no time at
// all: a line is kept only when this program can have written it by now, as a pause is.
TEST(AutomationMemory, TheLogKeepsOnlyLinesWrittenByNow) {
    struct Case {
        const char* what;
        double date;
        bool kept;
    };
    // Both ends of the accepted range are inclusive: the reference date itself and now are kept,
    // one second outside either is dropped. NaN compares false with everything, so it passes
    // neither bound.
    const Case cases[] = {
        {"a minute ago", kNow - 60, true},
        {"now", kNow, true},
        {"the file's first second", kReferenceDateOffset, true},
        {"a second ahead", kNow + 1, false},
        {"a century ahead", kNow + 100 * 365.25 * 86'400, false},
        {"1e308 ahead", 1e308, false},
        {"1e308 back", -1e308, false},
        {"before the file's dates begin", kReferenceDateOffset - 1, false},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
    };
    std::vector<AutomationLogEntry> log;
    std::vector<AutomationLogEntry> expected;
    for (const auto& c : cases) {
        log.emplace_back(c.date, c.what);
        if (c.kept) expected.emplace_back(c.date, c.what);
    }
    // The expected list is gathered in the order of the cases, so this also checks that filtering
    // does not reorder the log.
    EXPECT_EQ(AutomationMemory::logUpTo(log, kNow), expected);

    // As read from a file: its dates count from 2001.
    const auto read =
        AutomationMemory::decode(R"({"pauses":{},"log":[{"date":1e308,"text":"ahead"},)"
                                 R"({"date":-1e308,"text":"back"},{"date":7e8,"text":"kept"}]})");
    ASSERT_TRUE(read);
    // 7e8 in the file is 1,678,307,200 seconds since 1970, earlier than kNow, so that line stays.
    // The other two are finite numbers and valid JSON, which is why a range check is needed.
    EXPECT_EQ(AutomationMemory::logUpTo(read->log, kNow),
              (std::vector<AutomationLogEntry>{{7e8 + kReferenceDateOffset, "kept"}}));
}

TEST(AutomationEngine, AppCPUWaitsAndRestarts) {
    const R r = rule(R::AppCPUAbove{"tool:node", "node", 80, 5}, R::QuitTriggeringApp{});
    struct Step {
        double at;
        std::optional<double> cpu;  // none: the app is not running
        bool matches;
    };
    // Five minutes are 300 seconds. In the second run exactly 80 is not above the limit, so the
    // wait starts over at 160 and ends at 460, with 459 one second short. In the third the app is
    // missing at 150, with the same effect. The first run's last step, at 330, falls into the
    // cool-down.
    const std::vector<std::vector<Step>> runs{
        {{0, 85, false}, {150, 85, false}, {299, 85, false}, {300, 85, true}, {330, 85, false}},
        {{0, 85, false},
         {150, 80.0, false},
         {160, 85, false},
         {300, 85, false},
         {459, 85, false},
         {460, 85, true}},
        {{0, 85, false}, {150, std::nullopt, false}, {160, 85, false}, {300, 85, false}, {460, 85, true}},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        AutomationEngine engine;
        for (const auto& step : runs[i]) {
            auto snap = makeSnapshot(kNow + step.at);
            // The busier app comes first in the list, so a match on load or position instead of id
            // would pick the wrong group.
            if (step.cpu) snap.apps = {makeApp("tool:other", 500), makeApp("tool:node", *step.cpu)};
            const auto matches = engine.evaluate({r}, snap, {}, kNow + step.at);
            ASSERT_EQ(matches.size(), step.matches ? 1u : 0u) << "run " << i << " at " << step.at;
            if (!step.matches) continue;
            // The name in the reason comes from the running app group, not from the name "node"
            // stored in the rule.
            EXPECT_EQ(matches[0].reason, "app.tool:node has been above 80 % CPU for 5 minutes.");
            EXPECT_EQ(matches[0].id(), r.id + ":tool:node");
            ASSERT_TRUE(std::holds_alternative<AppGroup>(matches[0].target));
            EXPECT_EQ(std::get<AppGroup>(matches[0].target), snap.apps[1]);
        }
    }
}

TEST(AutomationEngine, DisablingClearsTheWaitButNotTheCooldown) {
    R r = rule(R::AppCPUAbove{"tool:node", "node", 80.5, 5});
    AutomationEngine engine;
    // The lambda holds the rule by reference, so switching it on or off below takes effect at the
    // next call on the same engine.
    const auto at = [&](double t) {
        return engine.evaluate({r}, makeSnapshot(kNow + t, {makeApp("tool:node", 90)}), {}, kNow + t).size();
    };
    EXPECT_EQ(at(0), 0u);
    EXPECT_EQ(at(300), 1u);
    r.enabled = false;
    // The disabled rule is still passed in, because it is this evaluation that lets the engine
    // drop the wait.
    EXPECT_EQ(at(310), 0u);
    r.enabled = true;
    EXPECT_EQ(at(320), 0u);  // waits again from here
    EXPECT_EQ(at(620), 0u);  // waited, but the same match came less than an hour ago
    EXPECT_EQ(at(3899), 0u);
    // The cool-down counts from the match at 300, so it ends at 3900. The wait that began at 320
    // was long over by then, and the match comes at once.
    EXPECT_EQ(at(3900), 1u);
}

TEST(AutomationEngine, AppMemoryAbove) {
    const R r = rule(R::AppMemoryAbove{"tool:big", "big", 1});
    struct Case {
        const char* what;
        std::vector<AppGroup> apps;
        bool matches;
    };
    // One GB is 2^30 bytes here, and the limit is exclusive. A single byte more is enough to
    // match, although the reason still rounds to 1.00 GB.
    const Case cases[] = {
        {"exactly the limit", {makeApp("tool:big", 0, uint64_t(kGiB))}, false},
        {"one byte above", {makeApp("tool:big", 0, uint64_t(kGiB) + 1)}, true},
        {"not running", {makeApp("tool:small", 0, uint64_t(8 * kGiB))}, false},
    };
    // Memory has no waiting time, so one evaluation on a new engine decides each case.
    for (const auto& c : cases) {
        AutomationEngine engine;
        const auto matches = engine.evaluate({r}, makeSnapshot(kNow, c.apps), {}, kNow);
        ASSERT_EQ(matches.size(), c.matches ? 1u : 0u) << c.what;
        if (c.matches) {
            EXPECT_EQ(matches[0].reason, "app.tool:big uses 1.00 GB.");
        }
    }
}

TEST(AutomationEngine, MemoryPressureCritical) {
    const R r = rule(R::MemoryPressureCritical{2});
    AutomationEngine engine;
    const auto at = [&](double t, MemoryPressure p) {
        auto snap = makeSnapshot(kNow + t);
        snap.memory.pressure = p;
        return engine.evaluate({r}, snap, {}, kNow + t);
    };
    EXPECT_TRUE(at(0, MemoryPressure::critical).empty());
    // One reading below critical ends the streak. The two minutes then run from 61, so 180 is 119
    // seconds in and 181 is the first match; counted from 0, it would have matched at 180 already.
    EXPECT_TRUE(at(60, MemoryPressure::warning).empty());
    EXPECT_TRUE(at(61, MemoryPressure::critical).empty());
    EXPECT_TRUE(at(180, MemoryPressure::critical).empty());
    const auto matches = at(181, MemoryPressure::critical);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].reason, "Memory pressure has been critical for 2 minutes.");
    EXPECT_EQ(matches[0].id(), r.id);
}

TEST(AutomationEngine, IdleDevServers) {
    const R r = rule(R::DevServerIdle{2}, R::StopDevServer{});
    const double days = 3 * 86'400;
    DevServer working = server(4444, kNow - days, "/home/u/src/new", {8080});
    // Active 50 seconds before the last evaluation, so this server must be missing from the
    // matches although it started as long ago as the others.
    working.lastActive = kNow + 7150;
    const std::vector<DevServer> servers{server(4242, kNow - days, "/home/u/src/shop/", {3000, 3001}),
                                         server(4343, kNow - days, std::nullopt, {}), working};
    AutomationEngine engine;
    // Idle for days, but first seen now: two hours must pass from here.
    EXPECT_TRUE(engine.evaluate({r}, makeSnapshot(kNow), servers, kNow).empty());
    // The snapshot keeps the date kNow while the last argument moves on, so the wait is measured
    // by the clock passed in.
    EXPECT_TRUE(engine.evaluate({r}, makeSnapshot(kNow), servers, kNow + 7199).empty());
    const auto matches = engine.evaluate({r}, makeSnapshot(kNow), servers, kNow + 7200);
    ASSERT_EQ(matches.size(), 2u);
    // A server match id joins rule id, pid and start time. Three days are 259,200 seconds, and
    // 1,700,000,000 - 259,200 = 1,699,740,800, written with one decimal.
    EXPECT_EQ(matches[0].id(), r.id + ":4242:" + "1699740800.0");
    EXPECT_EQ(matches[1].id(), r.id + ":4343:" + "1699740800.0");
    // The name shown is the last part of the directory, with the trailing slash ignored. The
    // second server has no directory, so its process name is used instead.
    EXPECT_EQ(matches[0].reason, "shop (port 3000, 3001) has done nothing for 2h 0m.");
    EXPECT_EQ(matches[1].reason, "node (port ) has done nothing for 2h 0m.");
    ASSERT_TRUE(std::holds_alternative<DevServer>(matches[0].target));
    EXPECT_EQ(std::get<DevServer>(matches[0].target), servers[0]);

    // A server idle for less time than the engine has known it: its own idle time shows.
    AutomationEngine later;
    DevServer recent = server(5000, kNow - days, "/p", {5173});
    recent.lastActive = kNow - 7300;
    EXPECT_TRUE(later.evaluate({r}, makeSnapshot(kNow), {recent}, kNow - 20'000).empty());  // working then
    const auto m = later.evaluate({r}, makeSnapshot(kNow), {recent}, kNow);
    ASSERT_EQ(m.size(), 1u);
    // The engine has known this server for 20,000 seconds, or 5h 33m, but its last activity was
    // 7,300 seconds ago. The shorter span counts, which gives 2h 1m.
    EXPECT_EQ(m[0].reason, "p (port 5173) has done nothing for 2h 1m.");
}

TEST(AutomationEngine, ARestartedServerIsANewServer) {
    const R r = rule(R::DevServerIdle{1}, R::StopDevServer{});
    AutomationEngine engine;
    const DevServer old = server(4242, kNow - 86'400, "/p", {3000});
    engine.evaluate({r}, makeSnapshot(kNow), {old}, kNow);
    const auto first = engine.evaluate({r}, makeSnapshot(kNow), {old}, kNow + 3600);
    ASSERT_EQ(first.size(), 1u);

    // Same pid, a later start: not the same process. It waits its own hour, and its match is its own, so the
    // old match neither hides it nor can stand for it.
    const DevServer reborn = server(4242, kNow + 3000, "/p", {3000});
    EXPECT_TRUE(engine.evaluate({r}, makeSnapshot(kNow), {reborn}, kNow + 3100).empty());
    EXPECT_TRUE(engine.evaluate({r}, makeSnapshot(kNow), {reborn}, kNow + 6699).empty());
    // The new process was first seen at 3100 and has waited its 3600 seconds at 6700. The old
    // match came at 3600 and its pause runs until 7200, so a match now shows that the two do not
    // share a cool-down.
    const auto second = engine.evaluate({r}, makeSnapshot(kNow), {reborn}, kNow + 6700);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].id(), first[0].id());
    EXPECT_EQ(std::get<DevServer>(second[0].target).startTime, kNow + 3000);
    // The earlier match still carries the start time of the old process, so an action taken on it
    // later can tell that the pid has since been reused.
    EXPECT_EQ(std::get<DevServer>(first[0].target).startTimes.at(4242), kNow - 86'400);

    // An empty server list forgets nothing; a list without the server does.
    AutomationEngine forget;
    forget.evaluate({r}, makeSnapshot(kNow), {old}, kNow);
    forget.evaluate({r}, makeSnapshot(kNow), {}, kNow + 1800);
    // The wait went on through the empty list at 1800, so the full hour since kNow is over here.
    EXPECT_EQ(forget.evaluate({r}, makeSnapshot(kNow), {old}, kNow + 3600).size(), 1u);
    AutomationEngine gone;
    gone.evaluate({r}, makeSnapshot(kNow), {old}, kNow);
    gone.evaluate({r}, makeSnapshot(kNow), {server(1, kNow - 86'400, "/q", {1})}, kNow + 1800);
    // The list at 1800 named another server but not this one, so its first sighting was dropped.
    // It counts as newly seen here and has to wait another hour.
    EXPECT_TRUE(gone.evaluate({r}, makeSnapshot(kNow), {old}, kNow + 3600).empty());
}

TEST(AutomationEngine, MatchesFollowRuleOrder) {
    R disabled = rule(R::BatteryBelow{50});
    disabled.enabled = false;
    // Zero minutes of critical pressure match on the first reading. The disabled rule would match
    // at 10 % as well, so its absence from the result is due to the flag alone.
    const std::vector<R> rules{rule(R::MemoryPressureCritical{0}), disabled, rule(R::BatteryBelow{50}),
                               rule(R::AppMemoryAbove{"tool:a", "a", 0.5})};
    auto snap = onBattery(10);
    snap.memory.pressure = MemoryPressure::critical;
    snap.apps = {makeApp("tool:a", 0, uint64_t(kGiB))};
    AutomationEngine engine;
    EXPECT_EQ(ids(engine.evaluate(rules, snap, {}, kNow)),
              (std::vector<std::string>{rules[0].id, rules[2].id, rules[3].id + ":tool:a"}));

    std::unordered_set<AutomationMatch> set;
    // A new engine is needed, as the first one now holds all three matches back. Three entries in
    // the set show that hashing and equality keep matches of different rules apart.
    for (const auto& m : AutomationEngine().evaluate(rules, snap, {}, kNow)) set.insert(m);
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace korvista
