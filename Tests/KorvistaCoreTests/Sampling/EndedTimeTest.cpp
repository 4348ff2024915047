// Ended processes' time: placed from the kernel's exit records where they can be had, and estimated from
// the reapers' counters, within what the kernel counted, where they cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Support/Fakes/FakeProcessSource.hpp"

namespace korvista {
namespace {

constexpr std::int64_t kStart = 1'700'000'000;

// A process table, its sampler and the grouper as a tick composes them; programs are named by their paths,
// and desktop entries come from the fixture tree (gnome-terminal is an app).
struct Lane {
    platform::FakeProcessSource procs;
    ManualClock clock;
    ProcessSampler sampler{procs, clock, [] { return std::vector<ProcessSampler::Listed>{}; }, 1000};
    AppGrouper grouper{procs,
                       std::make_shared<platform::AppEntries>(
                           platform::FsRoot(std::filesystem::path(KORVISTA_FIXTURES) / "Sampling" / "apps"),
                           std::vector<std::string>{"/usr/share"})};
    // What the next take gives; records are stamped as they are queued.
    platform::ExitBatch next{{}, 0, true};
    bool records = false;
    ProcessSampler::Result last;

    explicit Lane(bool withRecords) : records(withRecords) {
        sampler.setProcessors(8);
        if (records)
            sampler.setExitRecords([this] { return std::exchange(next, platform::ExitBatch{{}, 0, true}); });
    }
    void add(std::int32_t pid, std::int32_t ppid, const std::string& program, double cpuSeconds,
             std::int64_t start = kStart) {
        platform::ProcessInfo p;
        p.pid = pid;
        p.ppid = ppid;
        p.uid = p.ruid = 1000;
        p.name = program.substr(0, ProcessSampler::kCommLength);
        p.status = platform::kProcessSleeping;
        p.startSeconds = start;
        p.userNanos = static_cast<std::uint64_t>(std::llround(cpuSeconds * 1e9));
        p.readBytes = p.writtenBytes = 0;
        procs.add(pid, {p, "/usr/bin/" + program, {}, {}, {}});
    }
    void use(std::int32_t pid, double seconds) {
        procs.find(pid)->info->userNanos += static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    }
    void reap(std::int32_t pid, double seconds) {
        procs.find(pid)->info->childUserNanos += static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    }
    // The process ends after using `total` seconds in its life, and its record comes.
    void end(std::int32_t pid, double total, std::int32_t ppid = 0, const std::string& command = "",
             std::int64_t start = kStart) {
        if (const auto* p = procs.find(pid)) {
            ppid = p->info->ppid;
            start = p->info->startSeconds;
            procs.remove(pid);
        }
        platform::ExitRecord r;
        r.pid = pid;
        r.ppid = ppid;
        r.uid = 1000;
        r.command = command.empty() ? "p" + std::to_string(pid) : command;
        r.startTime = static_cast<double>(start);
        r.cpuNanos = static_cast<std::uint64_t>(std::llround(total * 1e9));
        next.records.push_back(r);
    }
    std::vector<AppGroup> tick(double seconds = 2) {
        clock.advance(seconds);
        last = sampler.sample();
        return grouper.group(last.samples, last.ended, last.endedDisk);
    }
    static double cpuOf(const std::vector<AppGroup>& apps, const std::string& id) {
        for (const auto& a : apps)
            if (a.id == id) return a.cpuPercent;
        return -1.0;  // no such app
    }
    static double writeRateOf(const std::vector<AppGroup>& apps, const std::string& id) {
        for (const auto& a : apps)
            if (a.id == id) return a.diskWriteRate.value_or(-2.0);  // -2: unmeasured
        return -1.0;                                                // no such app
    }
    static double total(const std::vector<AppGroup>& apps) {
        double sum = 0;
        for (const auto& a : apps) sum += a.cpuPercent;
        return sum;
    }
};

// With records, each ended process's time after its last reading goes to the app that reading placed it
// in, and one no reading met counts its whole life where its parent line and name would have put it: the
// desktop app above it, else its own program. Nothing is taken from a reaper's children's time, so nothing
// is counted twice, whoever reaps, whatever each was doing at its last reading.
TEST(EndedTime, RecordsPlaceEachEndedProcessInItsOwnApp) {
    Lane lane(true);
    lane.add(10, 1, "tmux", 0);
    lane.add(20, 10, "bash", 0);
    lane.add(30, 20, "script", 0);   // idle at its readings, then works 1 s and ends
    lane.add(40, 10, "cc1plus", 0);  // busy, reaped by the multiplexer after its shell ended
    lane.add(50, 1, "gnome-terminal", 0);
    lane.tick();
    lane.use(40, 2);
    auto apps = lane.tick();
    EXPECT_DOUBLE_EQ(Lane::cpuOf(apps, "tool:cc1plus"), 100);

    lane.end(30, 1.0);
    lane.end(40, 2.6);
    lane.reap(20, 1.0);  // what the kernel's sums show; the records alone count
    lane.reap(10, 2.6 + 0.5);
    // Two no reading met: a 4-threaded job below the shell (its record holds every thread), and a compiler
    // the terminal app started.
    lane.end(60, 0.5, 20, "make");
    lane.end(70, 0.8, 50, "cc");
    apps = lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:script"), 50, 1e-9) << "an idle reading does not give its time away";
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:cc1plus"), 30, 1e-9);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:make"), 25, 1e-9);
    EXPECT_NEAR(Lane::cpuOf(apps, "/usr/share/applications/org.gnome.Terminal.desktop"), 40, 1e-9);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:bash"), 0, 1e-9);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:tmux"), 0, 1e-9);
    EXPECT_NEAR(Lane::total(apps), 145, 1e-9) << "2.9 s in 2 s, once";
    EXPECT_EQ(lane.grouper.unattributedCpuPercent(), 0);

    EXPECT_NEAR(Lane::total(lane.tick()), 0, 1e-9) << "taken once";
}

// Many processes of one program that no reading met add up in its one app.
TEST(EndedTime, ProcessesOfOneProgramNoReadingMetAddUp) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.tick();
    for (int pid = 20; pid < 23; ++pid) lane.end(pid, 0.2, 10, "a-long-program");
    const auto apps = lane.tick();
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:a-long-program"), 30, 1e-9);
}

// A record waits while its process is still found (a zombie, or read just before it ended), then counts
// what it used after its last reading, to the app the readings placed it in, however many readings later.
TEST(EndedTime, ARecordWaitsForItsProcessToBeFoundGone) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "worker", 0);
    lane.tick();
    lane.use(11, 1);
    lane.tick();
    lane.end(11, 1.5);
    lane.add(11, 10, "worker", 1.4);  // still there, unreaped, read just before its last 0.1 s
    for (int i = 0; i < 5; ++i) {
        const auto apps = lane.tick();
        EXPECT_NEAR(Lane::cpuOf(apps, "tool:worker"), i == 0 ? 20 : 0, 1e-9);
    }
    lane.procs.remove(11);
    const auto apps = lane.tick();
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:worker"), 5, 1e-9);
    EXPECT_NEAR(Lane::total(apps), 5, 1e-9);
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
}

// What a writer wrote after its last reading reaches its shell's counters when the shell reaps it. With its
// record, those bytes are the writer's, on its app and beside the app's members (where the history's process
// rows take them), and out of the shell's own rate; without, they stay the shell's. Never counted twice.
TEST(EndedTime, AWritersLastBytesAreItsOwnWhereItsRecordTellsThem) {
    for (const bool records : {true, false}) {
        SCOPED_TRACE(records);
        Lane lane(records);
        lane.add(10, 1, "bash", 0);
        lane.add(11, 10, "dd", 0);
        lane.tick();
        lane.procs.find(11)->info->writtenBytes = 100;
        auto apps = lane.tick();
        EXPECT_DOUBLE_EQ(Lane::writeRateOf(apps, "tool:dd"), 50);

        lane.end(11, 0);
        lane.next.records.back().writtenBytes = 300;
        lane.procs.find(10)->info->writtenBytes = 300 + 8;  // the kernel adds the reaped totals; 8 its own
        apps = lane.tick();
        EXPECT_DOUBLE_EQ(Lane::writeRateOf(apps, "tool:dd"), records ? 100 : -1);
        EXPECT_DOUBLE_EQ(Lane::writeRateOf(apps, "tool:bash"), records ? 4 : 104);
        if (records) {
            const auto dd =
                std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.id == "tool:dd"; });
            ASSERT_NE(dd, apps.end());
            EXPECT_TRUE(dd->processes.empty());
            EXPECT_EQ(dd->endedDisk, (std::vector<AppGroup::EndedDisk>{{11, kStart, 0, 100}}));
        }
        apps = lane.tick();
        EXPECT_DOUBLE_EQ(Lane::writeRateOf(apps, "tool:bash"), 0) << "taken once";
    }
}

// Where records were lost (or a process is found gone with none), the interval is estimated and says so;
// the first reading counts nothing that ended before it.
TEST(EndedTime, LostRecordsMakeTheIntervalAnEstimate) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "worker", 0);
    lane.end(90, 5.0, 10, "before");  // ended before the first reading
    const auto first = lane.sampler.sample();
    EXPECT_FALSE(first.endedExact) << "no interval";
    auto apps = lane.grouper.group(first.samples, first.ended);
    apps = lane.tick();
    EXPECT_EQ(Lane::cpuOf(apps, "tool:before"), -1);
    EXPECT_TRUE(lane.last.endedExact.value_or(false));

    lane.procs.remove(11);  // no record
    lane.reap(10, 0.4);
    apps = lane.tick();
    EXPECT_FALSE(lane.last.endedExact.value_or(true));
    EXPECT_EQ(lane.last.exitLoss.records, 1u);
    EXPECT_NEAR(Lane::total(apps), 20, 1e-9) << "the estimate";

    lane.next.lost.records = 3;
    lane.tick();
    EXPECT_EQ(lane.last.exitLoss.records, 3u);
    lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
    EXPECT_EQ(lane.last.exitLoss.records, 0u);

    // A source that cannot listen has nothing to lose: the intervals are estimates, and no loss is told.
    lane.next.listening = false;
    lane.add(12, 10, "worker", 0);
    lane.tick();
    lane.next.listening = false;
    lane.procs.remove(12);
    lane.tick();
    EXPECT_FALSE(lane.last.endedExact.has_value());
    EXPECT_EQ(lane.last.exitLoss.records, 0u);
}

// Without records: a child read alive in a walk and reaped before its parent is read in the same walk (every
// child comes before its parent once the pid counter wraps) brings its whole life into the parent's
// children's time. Counted on the parent and again by its own readings, it once made apps read more than the
// machine had. Its parent's gain waits for the next walk, which finds it gone and takes its life out.
TEST(EndedTime, AChildReapedBetweenItsReadingAndItsParentsCountsOnce) {
    for (const int children : {1, 40}) {
        SCOPED_TRACE(children);
        Lane lane(false);
        lane.add(30'000, 1, "runner", 0);
        for (int i = 0; i < children; ++i) lane.add(100 + i, 30'000, "job", 1.0);
        lane.tick();
        double truth = 0;
        for (int i = 0; i < children; ++i) lane.use(100 + i, 0.02), truth += 0.02;
        // Read alive in this walk, then reaped before the parent's reading.
        lane.reap(30'000, children * 1.02);
        auto apps = lane.tick();
        double counted = Lane::total(apps);
        for (int i = 0; i < children; ++i) lane.procs.remove(100 + i);
        apps = lane.tick();
        counted += Lane::total(apps);
        apps = lane.tick();
        counted += Lane::total(apps);
        EXPECT_NEAR(counted * 2 / 100, truth, 1e-9) << "what they used in the interval, once";
    }
}

// Without records, no parent's children's time counts beyond what the processors could have run in the
// interval: a gain no child can explain is not counted.
TEST(EndedTime, TheEstimateNeverExceedsWhatTheProcessorsCouldRun) {
    Lane lane(false);
    lane.sampler.setProcessors(2);
    lane.add(10, 1, "bash", 0);
    lane.tick();
    lane.reap(10, 40);  // 40 s in a 2 s interval on 2 processors
    const auto apps = lane.tick();
    EXPECT_LE(Lane::cpuOf(apps, "tool:bash"), 200 + 2);
}

// Without records, an orphan waits a few readings for its reaper's children's time to show it; one whose
// time never comes is let go, so a later gain there (a child no reading met) stays the reaper's own.
TEST(EndedTime, AnOrphanWhoseTimeNeverComesIsLetGo) {
    Lane lane(false);
    lane.add(60, 1, "manager", 0);
    lane.add(61, 60, "shell", 0);
    lane.add(62, 61, "job", 0);
    lane.tick();
    lane.use(62, 2);
    lane.tick();
    lane.procs.remove(61);
    lane.procs.remove(62);
    lane.reap(60, 0.0);
    for (int i = 0; i < 6; ++i) lane.tick();
    lane.reap(60, 1.0);
    const auto apps = lane.tick();
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:manager"), 50, 1e-9);
    EXPECT_EQ(Lane::cpuOf(apps, "tool:job"), -1) << "long let go";
}

}  // namespace
}  // namespace korvista
