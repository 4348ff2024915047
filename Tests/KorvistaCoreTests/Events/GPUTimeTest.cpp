/*
 * Checks three pieces of GPU and process accounting on hand-made data. Descriptor files in a
 * temporary /proc tree become a snapshot of GPU nanoseconds keyed by pid, and a percentage is
 * taken between two such snapshots. Separately, before, during and after readings become a ranked
 * list of causes, and a pid is traced to the main process of its app. The tests share no state, so
 * each can run alone.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Events/GPUTime.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

TEST(GPUClientTime, SnapshotSumsClientsPerProcess) {
    test::TempTree tree;
    // Builds one open GPU client: the descriptor link and the fdinfo file must carry the same fd
    // number. Pid 42 gets two with different client ids, so its times add up: 1000 + 2500 = 3500
    // ns.
    const auto client = [&](int pid, int fd, const char* id, unsigned long long ns) {
        const std::string base = "/proc/" + std::to_string(pid);
        tree.link(base + "/fd/" + std::to_string(fd), "/dev/dri/renderD128")
            .file(base + "/fdinfo/" + std::to_string(fd),
                  std::string(
                      "pos:\t0\nflags:\t02\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t") +
                      id + "\ndrm-engine-render:\t" + std::to_string(ns) + " ns\n");
    };
    client(42, 5, "1", 1000);
    client(42, 6, "2", 2500);
    client(77, 3, "3", 10);
    tree.file("/proc/42/comm", "compositor\n").file("/proc/77/comm", "game\n");
    const auto snap = GPUClientTime::snapshot(tree.root());
    ASSERT_EQ(snap.size(), 2u);
    EXPECT_EQ(snap.at(42), (GPUClientTime::Client{42, "compositor", 3500}));
    EXPECT_EQ(snap.at(77).name, "game");
}

TEST(GPUClientTime, Percent) {
    const GPUClientTime::Snapshot from{{1, {1, "a", 1'000'000'000}}};
    const GPUClientTime::Snapshot to{{1, {1, "a", 7'000'000'000}}, {2, {2, "b", 500'000'000}}};
    // An interval of zero or less gives 0 instead of a division.
    EXPECT_EQ(GPUClientTime::percent(1, from, to, 0), 0);
    EXPECT_EQ(GPUClientTime::percent(1, from, to, -1), 0);
    EXPECT_EQ(GPUClientTime::percent(3, from, to, 2), 0);
    // 6,000,000,000 ns of GPU time in 2 s is 300 %, which is cut to 100.
    EXPECT_EQ(GPUClientTime::percent(1, from, to, 2), 100) << "300 capped";
    // 500,000,000 ns over 2 s is 25 %.
    EXPECT_EQ(GPUClientTime::percent(2, from, to, 2), 25) << "missing from the first counts from 0";
    EXPECT_EQ(GPUClientTime::percent(1, to, from, 2), 0) << "a counter that went back";
}

TEST(GPUCauseAnalysis, NoiseThresholdsAndOrder) {
    using Step = GPUCauseAnalysis::Step;
    // Noise is the median gap between the first and third readings: gaps 1, 5 and 3 give 3. With a
    // fourth gap of 9 the two middle ones are averaged, (3 + 5) / 2 = 4.
    EXPECT_EQ(GPUCauseAnalysis({{"a", {}, 10, 10, 9}, {"b", {}, 10, 10, 5}, {"c", {}, 10, 10, 7}}, {}).noise,
              3);
    EXPECT_EQ(
        GPUCauseAnalysis(
            {{"a", {}, 10, 10, 9}, {"b", {}, 10, 10, 5}, {"c", {}, 10, 10, 7}, {"d", {}, 10, 10, 1}}, {})
            .noise,
        4);
    const GPUCauseAnalysis a(
        {Step{"A", "a.id", 10, 7, 7.5}, Step{"B", {}, 10, 10, 10}, Step{"C", {}, 10, 10, 10}}, 4.0);
    EXPECT_EQ(a.noise, 0);
    EXPECT_EQ(a.baseline, 10);
    EXPECT_EQ(a.floor, 4.0);
    ASSERT_EQ(a.causes.size(), 3u);
    EXPECT_EQ(a.causes[0], (GPUCauseAnalysis::Cause{"A", "a.id", 7, 3, true, true}));
    EXPECT_EQ(a.causes[0].id(), "a.id");
    EXPECT_FALSE(a.causes[1].isMeasurable);
    EXPECT_FALSE(GPUCauseAnalysis({Step{"A", {}, 10, 9, 10}}, {}).causes[0].isMeasurable);
    EXPECT_FALSE(GPUCauseAnalysis({Step{"A", {}, 60, 55, 60}}, {}).causes[0].isMeasurable) << "threshold 6";
    // A reading that rose from 10 to 12 is held at 0, not reported as -2.
    EXPECT_EQ(GPUCauseAnalysis({Step{"A", {}, 10, 12, 10}}, {}).causes[0].contribution, 0);
    // The drops are 3, 8 and 3: the largest comes first, and equal drops keep their input order,
    // so x stays before z.
    const GPUCauseAnalysis order(
        {Step{"x", {}, 20, 17, 20}, Step{"y", {}, 20, 12, 20}, Step{"z", {}, 20, 17, 20}}, {});
    EXPECT_EQ(order.causes[0].name, "y");
    EXPECT_EQ(order.causes[1].name, "x");
    EXPECT_EQ(order.causes[2].name, "z");
    const GPUCauseAnalysis none({}, 1.5);
    EXPECT_EQ(none.baseline, 0);
    EXPECT_EQ(none.noise, 0);
    EXPECT_TRUE(none.causes.empty());
    EXPECT_EQ(none.floor, 1.5);
}

TEST(ProcessOwner, MainProcessOfTheApp) {
    ProcessSample helper;
    helper.pid = 11;
    ProcessSample main;
    main.pid = 10;
    ProcessSample daemon;
    daemon.pid = 1;
    const std::vector<AppGroup> apps{
        AppGroup("/apps/a.desktop", "A", AppGroup::Kind::app, {}, {}, 10, {main, helper}),
        AppGroup("system", "Linux", AppGroup::Kind::system, {}, {}, 1, {daemon}),
    };
    EXPECT_EQ(ProcessOwner::responsiblePID(11, apps), 10);
    // A pid in a group of kind system has no responsible app, just like an unknown pid.
    EXPECT_EQ(ProcessOwner::responsiblePID(1, apps), std::nullopt);
    EXPECT_EQ(ProcessOwner::responsiblePID(99, apps), std::nullopt);
}

}  // namespace
}  // namespace korvista
