/*
 * Feeds a charge session tracker battery readings with dates in seconds and checks the session it
 * returns after each one. A plugged-in reading opens a session or extends the open one, and an
 * unplugged reading closes it and makes it the last session. Energy comes from pairs of
 * neighbouring readings, so the tracker carries state from call to call and the order of the
 * updates matters. Each test therefore starts with its own tracker.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Sampling/ChargeSession.hpp"

using namespace korvista;

namespace {

// Positive watts charge the battery and negative watts drain it.
BatteryStats plugged(double percent, double watts) {
    BatteryStats b;
    b.isPluggedIn = true;
    b.percent = percent;
    b.batteryPower = watts;
    return b;
}

}  // namespace

TEST(ChargeSession, FirstPluggedReadingOpensASession) {
    ChargeSessionTracker tracker;
    const auto s = tracker.update(plugged(40, 30), 1000);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->start, 1000);
    EXPECT_EQ(s->startPercent, 40);
    EXPECT_EQ(s->energyWh, 0);
    EXPECT_EQ(s->averageWatts, 0);
    // The peak counts from the very first reading, while energy and average need an interval
    // between two readings.
    EXPECT_EQ(s->peakWatts, 30);
    EXPECT_EQ(s->points, (std::vector<ChargeSession::Point>{{1000, 40, 30}}));
    EXPECT_FALSE(tracker.lastSession());
}

TEST(ChargeSession, EnergyByTheTrapezoidRuleAndTimeAboveHalfAWatt) {
    struct Case {
        const char* what;
        double w0, w1, dt;
        double energy;
        double average;  // after the second reading
    };
    // The average is the energy divided by the time spent above 0.5 W, not by the whole interval.
    // Rising from 0 to 1 W over 10 s yields 5 Ws, and 5 Ws over the 5 s above the threshold is 1
    // W. Below the threshold energy still adds up, but with no time to divide by the average stays
    // 0.
    const Case cases[] = {
        {"steady 60 W", 60, 60, 2, 2.0 * 60 / 3600, 60},
        // 5 of the 10 s above 0.5 W.
        {"rising 0 to 1 W", 0, 1, 10, 10 * 0.5 / 3600, (10 * 0.5 / 3600) * 3600 / 5},
        {"below the threshold", 0.2, 0.4, 10, 10 * 0.3 / 3600, 0},
        {"draining counts as 0 W", 0, -5, 10, 0, 0},
        {"a gap", 60, 60, 301, 0, 0},
    };
    for (const auto& c : cases) {
        ChargeSessionTracker tracker;
        tracker.update(plugged(50, c.w0), 0);
        const auto s = tracker.update(plugged(51, c.w1), c.dt);
        ASSERT_TRUE(s) << c.what;
        EXPECT_NEAR(s->energyWh, c.energy, 1e-12) << c.what;
        EXPECT_NEAR(s->averageWatts, c.average, 1e-9) << c.what;
        EXPECT_GE(s->peakWatts, 0) << c.what;
        EXPECT_GE(s->points.back().watts, 0) << c.what;
    }
}

TEST(ChargeSession, GapsAndRepeatedDates) {
    ChargeSessionTracker tracker;
    tracker.update(plugged(50, 60), 0);
    tracker.update(plugged(51, 60), 301);  // a gap: nothing added
    auto s = tracker.update(plugged(52, 60), 303);
    EXPECT_NEAR(s->energyWh, 2.0 * 60 / 3600, 1e-12);
    // The same date again changes nothing, not even the integration's starting point.
    const auto again = tracker.update(plugged(99, 0), 303);
    EXPECT_EQ(again, s);
    // Only 303 to 305 is added, at 60 W. Had the ignored 0 W reading become the starting point,
    // this interval would average 30 W.
    s = tracker.update(plugged(53, 60), 305);
    EXPECT_NEAR(s->energyWh, 4.0 * 60 / 3600, 1e-12);
    // A missing reading keeps the session but breaks the integration.
    EXPECT_EQ(tracker.update(std::nullopt, 307), s);
    // With the reading at 307 missing, this one only gives the integration a new start, so the
    // energy stays at 4 s of 60 W.
    s = tracker.update(plugged(54, 60), 309);
    EXPECT_NEAR(s->energyWh, 4.0 * 60 / 3600, 1e-12);
    EXPECT_EQ(s->start, 0);
    // From 50 to 54 percent; the ignored 99 leaves no trace.
    EXPECT_EQ(s->gainedPercent(), 4);
}

TEST(ChargeSession, UnpluggingClosesTheSession) {
    ChargeSessionTracker tracker;
    tracker.update(plugged(40, 30), 0);
    tracker.update(plugged(41, 30), 2);
    BatteryStats unplugged;
    unplugged.percent = 41;
    // Closing returns no session; the finished one is available from lastSession() only.
    EXPECT_FALSE(tracker.update(unplugged, 4));
    ASSERT_TRUE(tracker.lastSession());
    EXPECT_EQ(tracker.lastSession()->start, 0);
    const auto next = tracker.update(plugged(30, 20), 100);
    EXPECT_EQ(next->start, 100);
    EXPECT_EQ(next->energyWh, 0);
    EXPECT_EQ(tracker.lastSession()->start, 0);  // until the new one closes
}

TEST(ChargeSession, PointsEveryThirtySecondsForTheLastDay) {
    ChargeSessionTracker tracker;
    std::optional<ChargeSession> s;
    // Of the 31 readings, 2 s apart, only those at 0, 30 and 60 become points.
    for (int t = 0; t <= 60; t += 2) s = tracker.update(plugged(50, 10), t);
    ASSERT_EQ(s->points.size(), 3u);
    EXPECT_EQ(s->points[1].date, 30);
    EXPECT_EQ(s->points[2].date, 60);

    ChargeSessionTracker day;
    // The run ends at 90000 s, so points from before 3600 s are dropped. The session's start is
    // kept apart from the points and remains 0.
    for (int t = 0; t <= 25 * 3600; t += 60) s = day.update(plugged(50, 10), t);
    EXPECT_GE(s->points.front().date, 25 * 3600 - 86'400);
    EXPECT_EQ(s->points.back().date, 25 * 3600);
    EXPECT_EQ(s->start, 0);
}
