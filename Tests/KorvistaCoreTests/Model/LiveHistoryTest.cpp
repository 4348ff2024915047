#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KorvistaCore/Model/LiveHistory.hpp"

using namespace korvista;

namespace {

AppGroup app(std::string id, double cpu) {
    AppGroup g;
    g.id = std::move(id);
    g.cpuPercent = cpu;
    return g;
}

std::map<std::string, std::vector<double>> histories(const std::map<std::string, Series>& series) {
    std::map<std::string, std::vector<double>> out;
    for (const auto& [id, s] : series) out[id] = s.history;
    return out;
}

const auto cpuOf = [](const AppGroup& g) { return g.cpuPercent; };

}  // namespace

// Ticks of apps in whatever order the sampler lists them: each app's series gets its value, an app that
// comes back starts afresh, and the series of apps gone from the latest tick are dropped, whichever end of
// the id order they sit at.
TEST(LiveHistoryPerApp, FollowsTheAppsOfEachTick) {
    struct Tick {
        std::vector<AppGroup> apps;
        std::map<std::string, std::vector<double>> expected;
    };
    const std::vector<Tick> ticks{
        {{app("/usr/share/applications/b.desktop", 2), app("system", 1), app("tool:cc1plus", 3)},
         {{"/usr/share/applications/b.desktop", {2}}, {"system", {1}}, {"tool:cc1plus", {3}}}},
        // The first and the last in id order gone, one new in the middle, the order shuffled.
        {{app("tool:a", 5), app("system", 4)}, {{"system", {1, 4}}, {"tool:a", {5}}}},
        // A new first and last, the middle kept.
        {{app("zz", 7), app("system", 6), app("/a", 8)}, {{"/a", {8}}, {"system", {1, 4, 6}}, {"zz", {7}}}},
        // "tool:a" ended two ticks ago: back, it starts a new series.
        {{app("tool:a", 9)}, {{"tool:a", {9}}}},
        {{}, {}},
    };
    std::map<std::string, Series> series;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        appendPerApp(series, ticks[i].apps, cpuOf);
        EXPECT_EQ(histories(series), ticks[i].expected) << "tick " << i;
    }
}

// An id listed twice gets both values in the order listed; a new series holds the capacity asked for and
// keeps only that many values.
TEST(LiveHistoryPerApp, RepeatedIDsAndCapacity) {
    std::map<std::string, Series> series;
    appendPerApp(series, {app("b", 1), app("a", 2), app("b", 3), app("c", 4), app("b", 5)}, cpuOf, 2);
    EXPECT_EQ(histories(series),
              (std::map<std::string, std::vector<double>>{{"a", {2}}, {"b", {3, 5}}, {"c", {4}}}));
    for (const auto& [id, s] : series) EXPECT_EQ(s.capacity, 2) << id;
    appendPerApp(series, {app("a", 6), app("a", 7)}, cpuOf, 2);
    EXPECT_EQ(histories(series), (std::map<std::string, std::vector<double>>{{"a", {6, 7}}}));

    // The two-argument form makes series of the live history's app capacity.
    std::map<std::string, Series> live;
    appendPerApp(live, {app("a", 1)}, cpuOf);
    EXPECT_EQ(live.at("a").capacity, LiveHistory::appCapacity);
}
