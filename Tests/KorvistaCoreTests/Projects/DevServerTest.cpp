/*
 * Checks how a development server is classed by its age, last activity and processor time, and how
 * servers and projects compare as values. The current time is passed in, so the limits can be hit
 * exactly. Equality and hashing are tested together because hashed sets need equal values to have
 * equal hashes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <unordered_set>

#include "KorvistaCore/Projects/DevServer.hpp"

namespace korvista {
namespace {

using Activity = DevServer::Activity;

DevServer server(double startTime, std::optional<double> lastActive, double cpuTime) {
    DevServer s;
    s.pid = 100;
    s.startTime = startTime;
    s.lastActive = lastActive;
    s.cpuTime = cpuTime;
    return s;
}

TEST(DevServer, ActivityBoundaries) {
    const double now = 1'700'000'000;
    struct Case {
        const char* what;
        double uptime;
        std::optional<double> quietFor;  // seconds since lastActive
        double cpuTime;
        Activity expected;
    };
    // Less than 120 s since the last activity, or since the start if there was none, is working.
    // Barely used needs more than 86400 s of life and a processor share below 0.002: 172 / 86401
    // is about 0.00199 and qualifies, 173 / 86401 is about 0.00200 but just above the limit and
    // stays idle.
    const Case cases[] = {
        {"started 30 s ago, no activity", 30, std::nullopt, 0, Activity::working()},
        {"started 120 s ago, no activity", 120, std::nullopt, 0, Activity::idle(120)},
        {"active 119 s ago beats a quiet long life", 172'800, 119, 1, Activity::working()},
        {"active 120 s ago, two days with 100 s of processor", 172'800, 120, 100,
         Activity::barelyUsed(172'800)},
        {"exactly one day is not barely used", 86'400, std::nullopt, 0, Activity::idle(86'400)},
        {"ratio just above 0.002", 86'401, std::nullopt, 173, Activity::idle(86'401)},
        {"ratio just below 0.002", 86'401, std::nullopt, 172, Activity::barelyUsed(86'401)},
        {"ratio of exactly 0.002 is not barely used", 100'000, std::nullopt, 200, Activity::idle(100'000)},
        {"idle measured from the last activity", 10'000, 600, 5'000, Activity::idle(600)},
        {"start time in the future", -50, std::nullopt, 0, Activity::working()},
    };
    for (const auto& c : cases) {
        const auto s =
            server(now - c.uptime, c.quietFor ? std::optional(now - *c.quietFor) : std::nullopt, c.cpuTime);
        EXPECT_EQ(s.activity(now), c.expected) << c.what;
    }
}

TEST(DevServer, IsIdleAfterHalfAnHour) {
    const double now = 1'700'000'000;
    // Exactly 1800 s is not yet idle; half a second more is.
    EXPECT_FALSE(server(now - 5'000, now - 1'800, 1'000).isIdle(now));
    EXPECT_TRUE(server(now - 5'000, now - 1'800.5, 1'000).isIdle(now));
    EXPECT_TRUE(server(now - 200'000, std::nullopt, 0).isIdle(now));  // barely used
    EXPECT_FALSE(server(now - 200'000, now - 10, 0).isIdle(now));     // working
}

TEST(DevServer, ActivityEqualityIgnoresNumberOnlyForWorking) {
    // The number carries no meaning while working, so it must not affect equality or, below, the
    // hash.
    EXPECT_EQ(Activity::working(), (Activity{Activity::Kind::working, 5}));
    EXPECT_NE(Activity::idle(1), Activity::idle(2));
    EXPECT_NE(Activity::idle(1), Activity::barelyUsed(1));
    EXPECT_EQ(std::hash<Activity>{}(Activity::working()),
              std::hash<Activity>{}(Activity{Activity::Kind::working, 5}));
}

TEST(DevServer, IdentitiesAndEquality) {
    EXPECT_EQ((OpenPort{5432, "127.0.0.1", 812, "postgres"}).id(), "812:127.0.0.1:5432");
    EXPECT_EQ((OpenPort{5000, "all interfaces", 812, "x"}).id(), "812:all interfaces:5000");

    DevServer a = server(10, std::nullopt, 1);
    a.startTimes = {{1, 5.0}, {2, 6.0}};
    DevServer b = a;
    // Filled again in the opposite order, because insertion order must not affect equality or the
    // hash.
    b.startTimes.clear();
    b.startTimes[2] = 6.0;
    b.startTimes[1] = 5.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DevServer>{}(a), std::hash<DevServer>{}(b));
    b.lastActive = 0.0;  // present differs from absent, even at zero
    EXPECT_NE(a, b);
    b = a;
    b.cpuPercent = 0.5;  // figures count: an unchanged server with new figures is a different value
    EXPECT_NE(a, b);

    // Two equal projects, servers included, must collapse into one entry.
    std::unordered_set<Project> projects{{"/p", "p", {a}}, {"/p", "p", {a}}};
    EXPECT_EQ(projects.size(), 1u);
}

}  // namespace
}  // namespace korvista
