// Ended processes' time: placed from the kernel's exit records where they can be had, and estimated from
// the reapers' counters, within what the kernel counted, where they cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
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
    platform::ExitBatch next{{}, {}, true};
    bool records = false;
    ProcessSampler::Result last;

    // Each process's executable, device and inode; none for those not here.
    std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> exes;

    explicit Lane(bool withRecords) : records(withRecords) {
        sampler.setProcessors(8);
        sampler.setExecutableIds(
            [this](std::int32_t pid) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
                const auto it = exes.find(pid);
                if (it == exes.end()) return std::nullopt;
                return it->second;
            });
        if (records)
            sampler.setExitRecords([this] { return std::exchange(next, platform::ExitBatch{{}, {}, true}); });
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
        // The kernel's short name at its end: the one it was read with, unless it ran another program.
        std::string name = command.empty() ? "p" + std::to_string(pid) : command;
        if (const auto* p = procs.find(pid)) {
            ppid = p->info->ppid;
            start = p->info->startSeconds;
            if (command.empty()) name = p->info->name;
            procs.remove(pid);
        }
        platform::ExitRecord r;
        r.pid = pid;
        r.ppid = ppid;
        r.uid = 1000;
        r.command = name;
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
    lane.reap(20, 1.0 + 0.5);  // what the kernel's sums show
    lane.reap(10, 2.6);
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

// Each ended process is one entry of the result, in the order of pid and start: its time after its reading
// (or its whole life) and its share of its reaper's gain added up, with the name of one no reading met; the
// reaper's own children's time beyond every share is the reaper's alone.
TEST(EndedTime, EachEndedProcessIsOneEntryOfItsTimeAndItsEnd) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(30, 10, "worker", 0);
    lane.tick();
    lane.use(30, 1.0);
    lane.tick();
    lane.end(30, 1.4);  // 0.4 s after its last reading
    lane.end(21, 0.2, 10, "job");
    lane.end(20, 0.2, 10, "job");
    // Beyond the records, 0.36 s: their ends, 0.1 s each at most, and the shell's own children's.
    lane.reap(10, 1.4 + 0.2 + 0.2 + 0.36);
    lane.tick();
    const auto& ended = lane.last.ended;
    ASSERT_EQ(ended.size(), 4u);
    EXPECT_EQ(ended[0].pid, 10);
    EXPECT_NEAR(ended[0].cpuPercent, 0.06 / 2 * 100, 1e-6);
    EXPECT_TRUE(ended[0].owners.empty() && !ended[0].unmet) << "the reaper's own";
    for (const int i : {1, 2}) {
        EXPECT_EQ(ended[i].pid, 19 + i);
        EXPECT_NEAR(ended[i].cpuPercent, 0.3 / 2 * 100, 1e-6);
        ASSERT_TRUE(ended[i].unmet.has_value());
        EXPECT_EQ(ended[i].unmet->command, "job");
        EXPECT_EQ(ended[i].unmet->ppid, 10);
    }
    EXPECT_EQ(ended[3].pid, 30);
    EXPECT_NEAR(ended[3].cpuPercent, 0.5 / 2 * 100, 1e-6);
    EXPECT_EQ(ended[3].owners, (std::vector<EndedTime::Owner>{{30, ended[3].startTime, 1.0}}));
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

    lane.procs.remove(11);  // no record, then or a take later
    lane.reap(10, 0.4);
    apps = lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false)) << "its record may come with the next take";
    double total = Lane::total(apps);
    apps = lane.tick();
    EXPECT_FALSE(lane.last.endedExact.value_or(true));
    EXPECT_EQ(lane.last.exitLoss.records, 1u);
    total += Lane::total(apps);
    EXPECT_NEAR(total, 20, 1e-9) << "the estimate";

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
    lane.reap(60, 3.0);  // more than the orphan's 2 s: only its letting go keeps it out
    const auto apps = lane.tick();
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:manager"), 150, 1e-9);
    EXPECT_EQ(Lane::cpuOf(apps, "tool:job"), -1) << "long let go";
}

// A record is sent early in its process's exit: what the process spends after it (tearing down its memory
// and files, its last slice) is in no record, but its reaper's children's time holds it. Each reaped process
// takes its share of what the gain holds beyond the records, so each program's app holds what the kernel
// counted for its processes, once: a reaped shell's own reaped children are in its record's parent's gain
// too, and are not counted twice.
TEST(EndedTime, EachEndedProcessCountsItsWholeTimeFromItsReapersGain) {
    struct Case {
        const char* what;
        int shells;          // ended below the reaper, none met by a reading
        int seds;            // of those shells, how many reaped a child of their own
        double record;       // each one's record, s
        double end;          // what each spent after its record, s
        double gainShortBy;  // the reaper's gain read early by this much (never more than the kernel)
    };
    for (const auto& c : std::vector<Case>{{"configure-like", 10, 0, 0.001, 0.0025, 0},
                                           {"with grandchildren", 5, 5, 0.002, 0.002, 0},
                                           {"gain below the records", 4, 0, 0.003, 0.002, 0.03}}) {
        SCOPED_TRACE(c.what);
        Lane lane(true);
        lane.add(10, 1, "bash", 0);
        lane.add(11, 10, "cc1plus", 0);
        lane.tick();
        lane.use(11, 1.8);
        lane.tick();
        int pid = 100;
        for (int i = 0; i < c.shells; ++i) {
            const int sh = pid++;
            lane.end(sh, c.record, 10, "sh");
            if (i < c.seds) lane.end(pid++, c.record, sh, "sed");
        }
        lane.end(11, 2.0);  // 0.2 s after its last reading, then its end
        const double shells = c.shells * (c.record + c.end);
        const double seds = c.seds * (c.record + c.end);
        const double compiler = 0.2 + c.end;
        lane.reap(10, std::max(0.0, shells + seds + 1.8 + compiler - c.gainShortBy));
        const auto apps = lane.tick();
        EXPECT_TRUE(lane.last.endedExact.value_or(false));
        const double kernel = (shells + seds + compiler) / 2 * 100;
        if (c.gainShortBy == 0) {
            EXPECT_NEAR(Lane::cpuOf(apps, "tool:sh"), shells / 2 * 100, 1e-6);
            EXPECT_NEAR(Lane::cpuOf(apps, "tool:cc1plus"), compiler / 2 * 100, 1e-6);
            if (c.seds > 0) {
                EXPECT_NEAR(Lane::cpuOf(apps, "tool:sed"), seds / 2 * 100, 1e-6);
            }
            EXPECT_NEAR(Lane::total(apps), kernel, 1e-6) << "once";
        } else {
            EXPECT_NEAR(Lane::cpuOf(apps, "tool:sh"), c.shells * c.record / 2 * 100, 1e-6) << "records only";
            EXPECT_NEAR(Lane::total(apps), (c.shells * c.record + 0.2) / 2 * 100, 1e-6) << "no end beyond it";
        }
        EXPECT_NEAR(Lane::total(lane.tick()), 0, 1e-6) << "taken once";
    }
}

// One process without its record is estimated alone: the others of the interval keep their records and ends,
// what is missing shows as lost records, and the reaper's gain is placed whole, never above it.
TEST(EndedTime, AMissingRecordIsEstimatedForItsProcessAlone) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "worker", 0);
    lane.add(12, 10, "writer", 0);
    lane.tick();
    lane.use(11, 1.0);
    lane.use(12, 1.0);
    lane.tick();
    lane.end(11, 1.5);
    lane.procs.remove(12);  // its record never comes: 1.3 s in its life
    lane.reap(10, 1.5 + 0.002 + 1.3);
    auto apps = lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false)) << "a record may come after the walk: it waits a take";
    double worker = Lane::cpuOf(apps, "tool:worker");
    double total = Lane::total(apps);
    lane.reap(10, 0.004);  // a child no reading met, whose record is lost with the writer's
    apps = lane.tick();
    EXPECT_FALSE(lane.last.endedExact.value_or(true));
    EXPECT_EQ(lane.last.exitLoss.records, 1u);
    worker += std::max(Lane::cpuOf(apps, "tool:worker"), 0.0);
    total += Lane::total(apps);
    EXPECT_GE(worker, 0.502 / 2 * 100 - 1e-6) << "its record and its end";
    EXPECT_LE(worker, 0.51 / 2 * 100 + 1e-6);
    EXPECT_GT(Lane::cpuOf(apps, "tool:writer"), 0.25 / 2 * 100) << "estimated from the gain";
    EXPECT_NEAR(total, (0.502 + 0.3 + 0.004) / 2 * 100, 1e-6) << "all of the gain the readings left, once";
}

// A record that comes a take after the walk that found its process gone is that process's end: what it used
// after its last reading, never a second life. One later still finds its time estimated, and adds nothing.
TEST(EndedTime, ALateRecordIsItsProcesssEndNeverASecondLife) {
    for (const int late : {1, 2}) {
        SCOPED_TRACE(late);
        Lane lane(true);
        lane.add(10, 1, "make", 0);
        lane.add(11, 10, "cc1plus", 17.8, kStart - 30);
        lane.tick();
        lane.use(11, 2.0);
        lane.tick();  // read at 19.8 s of processor time
        lane.procs.remove(11);
        lane.reap(10, 20.0);
        double total = Lane::total(lane.tick());
        EXPECT_TRUE(lane.last.endedExact.value_or(false));
        for (int i = 1; i < late; ++i) total += Lane::total(lane.tick());
        lane.end(11, 20.0, 10, "cc1plus", kStart - 30);
        for (int i = 0; i < 3; ++i) total += Lane::total(lane.tick());
        EXPECT_NEAR(total, 0.2 / 2 * 100, 1e-6) << "its tail, once";
    }
}

// A process read already ended (a zombie) needs no record: its reading is its whole life, and when it is
// reaped nothing is missing.
TEST(EndedTime, AZombieNeedsNoRecord) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "job", 3.0);
    lane.procs.find(11)->info->status = platform::kProcessZombie;
    lane.tick();
    lane.tick();
    lane.procs.remove(11);
    lane.reap(10, 3.0);
    double total = 0;
    for (int i = 0; i < 2; ++i) {  // and no record a take later either
        total += Lane::total(lane.tick());
        EXPECT_TRUE(lane.last.endedExact.value_or(false));
        EXPECT_EQ(lane.last.exitLoss.records, 0u);
    }
    EXPECT_NEAR(total, 0, 1e-6) << "its whole life was read before";
}

// A record heard after the first walk began is of a process that ended in the first interval: the first
// answer counts it.
TEST(EndedTime, TheFirstIntervalCountsWhatEndedAfterTheFirstWalk) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    const std::uint64_t walk = lane.clock.monotonicNanos();
    lane.end(90, 5.0, 10, "before");
    lane.next.records.back().endedAt = walk - 1;
    lane.end(91, 0.4, 10, "after");  // heard by the first take, after the walk read its parent
    lane.next.records.back().endedAt = walk + 1;
    lane.sampler.sample();
    lane.reap(10, 0.4);
    const auto apps = lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
    EXPECT_EQ(Lane::cpuOf(apps, "tool:before"), -1);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:after"), 20, 1e-6);
}

// A process no reading met that began before the first walk and ended during it (gone before the walk reached
// it) used some of its life before the first reading, which no answer holds: only its part after the walk
// began is the first interval's, its time taken as spread evenly over its life. One that began after counts
// its whole life.
TEST(EndedTime, AProcessEndedDuringTheFirstWalkCountsOnlyItsLifeAfterTheWalkBegan) {
    Lane lane(true);
    // Read one second after boot, as the clock has it: the walk knows the boot's time on the wall clock.
    lane.add(10, 1, "bash", 0);
    lane.procs.find(10)->info->startTicks = 100;
    const std::uint64_t walk = lane.clock.monotonicNanos();
    const double boot = static_cast<double>(kStart) - 1;
    lane.end(90, 1.09, 10, "long");  // busy from boot, 0.1 s of it after the walk began
    lane.next.records.back().startTime = boot;
    lane.next.records.back().endedAt = walk + 100'000'000;
    lane.next.records.back().withEnd = true;
    lane.end(91, 0.4, 10, "late");  // began after the walk began
    lane.next.records.back().endedAt = walk + 500'000'000;
    lane.next.records.back().withEnd = true;
    lane.sampler.sample();
    lane.reap(10, 1.49);
    const auto apps = lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:long"), 0.1 / 2 * 100, 0.1);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:late"), 20, 1e-6);
    EXPECT_LT(Lane::total(apps), 25.1);
}

// A record the listener knows not to hold every thread (some ended before it listened) is that process's
// estimate: its reaper's gain beyond the others' records and ends is its own.
TEST(EndedTime, ARecordNotWholeTakesTheRestOfItsReapersGain) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.tick();
    lane.end(20, 0.5, 10, "threads");
    lane.next.records.back().whole = false;
    lane.end(21, 0.2, 10, "tool");
    lane.reap(10, 0.5 + 1.0 + 0.2 + 0.002);
    const auto apps = lane.tick();
    const double threads = Lane::cpuOf(apps, "tool:threads");
    const double tool = Lane::cpuOf(apps, "tool:tool");
    EXPECT_GE(threads, 1.49 / 2 * 100);
    EXPECT_GE(tool, 0.2 / 2 * 100);
    EXPECT_NEAR(threads + tool, 1.702 / 2 * 100, 1e-6) << "what the kernel counted";
}

// A record read at its process's end holds that end: the reaper's gain beyond such records is its own
// children's that no record tells, never shared onto them (short programs ending beside a busy reaper keep
// their own time, and the reaper keeps its).
TEST(EndedTime, ARecordWithItsEndTakesNoShareOfItsReapersGain) {
    for (const double beyond : {0.0, 0.6}) {
        SCOPED_TRACE(beyond);
        Lane lane(true);
        lane.add(10, 1, "bash", 0);
        lane.add(11, 10, "cc1plus", 0);
        lane.tick();
        lane.use(11, 1.0);
        lane.tick();
        for (int i = 0; i < 10; ++i) lane.end(100 + i, 0.0035, 10, "sh");
        lane.end(11, 1.3);  // 0.3 s after its last reading, its end included
        for (auto& r : lane.next.records) r.withEnd = true;
        lane.reap(10, 10 * 0.0035 + 1.3 + beyond);
        const auto apps = lane.tick();
        EXPECT_TRUE(lane.last.endedExact.value_or(false));
        EXPECT_NEAR(Lane::cpuOf(apps, "tool:sh"), 10 * 0.0035 / 2 * 100, 1e-6);
        EXPECT_NEAR(Lane::cpuOf(apps, "tool:cc1plus"), 0.3 / 2 * 100, 1e-6);
        EXPECT_NEAR(Lane::cpuOf(apps, "tool:bash"), beyond / 2 * 100, 1e-6);
        EXPECT_NEAR(Lane::total(lane.tick()), 0, 1e-6) << "taken once";
    }
}

// A wrapper's child reaped after the wrapper's reading waits for the wrapper's next gain; the wrapper ending
// first hands the child's whole time up to its own reaper, in whose gain it is the wrapper's, not that
// reaper's own children's: counted once, from its record.
TEST(EndedTime, AChildOfAWrapperThatEndedCountsOnceAtTheWrappersReaper) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(20, 10, "timeout", 0);
    lane.add(30, 20, "cc1plus", 0);
    lane.tick();
    lane.end(30, 1.0);
    lane.next.records.back().withEnd = true;
    // Reaped after its wrapper's reading: the wrapper's children's time does not show it yet.
    lane.next.records.back().endedAt = lane.clock.monotonicNanos() + 2'001'000'000;
    auto apps = lane.tick();
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:cc1plus"), 1.0 / 2 * 100, 1e-6);
    lane.end(20, 0.01);
    lane.next.records.back().withEnd = true;
    lane.reap(10, 0.01 + 1.0);
    apps = lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:timeout"), 0.01 / 2 * 100, 1e-6);
    EXPECT_NEAR(Lane::total(apps), 0.01 / 2 * 100, 1e-6) << "the child's time is not bash's own children's";
}

// An ended process no reading met joins the program a running process was read with from the same
// executable, whatever name it was called by (a link, a compiler driver's name); without such a process, a
// short name the kernel cut joins the running program whose name it begins; else its own short name.
TEST(EndedTime, AnEndedProcessJoinsTheRunningProgramOfItsExecutable) {
    struct Case {
        const char* running;
        const char* command;  // the record's short name
        std::uint64_t inode;  // the record's executable (the running one's is 42)
        const char* app;
    };
    for (const auto& c : std::vector<Case>{
             {"clang", "clang++", 42, "tool:clang"},
             {"x86_64-linux-gnu-as", "as", 42, "tool:x86_64-linux-gnu-as"},
             {"x86_64-linux-gnu-g++-12", "c++", 42, "tool:x86_64-linux-gnu-g++-12"},
             {"clang", "clang++", 43, "tool:clang++"},
             {"clang", "clang++", 0, "tool:clang++"},
             {"x86_64-linux-gnu-g++-12", "x86_64-linux-gn", 0, "tool:x86_64-linux-gnu-g++-12"},
         }) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.inode));
        Lane lane(true);
        lane.add(10, 1, "make", 0);
        lane.add(11, 10, c.running, 0);
        lane.exes[11] = {7, 42};
        lane.tick();
        lane.end(20, 0.4, 10, c.command);
        lane.next.records.back().exeDevice = c.inode == 0 ? 0 : 7;
        lane.next.records.back().exeInode = c.inode;
        lane.reap(10, 0.4);
        const auto apps = lane.tick();
        EXPECT_NEAR(Lane::cpuOf(apps, c.app), 20, 1e-6);
    }
}

// A shell's child read between its fork and its exec, ending with the program it ran: its time after that
// reading is that program's, not the shell's. The executables tell where both are known; where either is not
// (another user's process hides its executable from a reader without privileges), the short names do.
TEST(EndedTime, AProcessThatRanAnotherProgramSinceItsReadingEndsInThatProgram) {
    struct Case {
        std::uint64_t read;   // the reading's executable inode (0: hidden)
        std::uint64_t ended;  // the record's (0: not given)
        const char* command;  // the record's short name
        const char* app;      // where its time after the reading goes
    };
    for (const auto& c : std::vector<Case>{
             {1, 1, "cc1plus", "tool:bash"},  // the same executable, renamed
             {1, 2, "cc1plus", "tool:cc1plus"},
             {0, 2, "cc1plus", "tool:cc1plus"},
             {0, 2, "bash", "tool:bash"},
             {1, 0, "cc1plus", "tool:cc1plus"},
             {0, 0, "bash", "tool:bash"},
         }) {
        SCOPED_TRACE(std::to_string(c.read) + " " + std::to_string(c.ended) + " " + c.command);
        Lane lane(true);
        lane.add(10, 1, "make", 0);
        lane.add(11, 10, "bash", 0);
        if (c.read != 0) lane.exes[11] = {7, c.read};
        lane.tick();
        lane.tick();
        lane.end(11, 0.5, 0, c.command);
        lane.next.records.back().exeDevice = c.ended == 0 ? 0 : 7;
        lane.next.records.back().exeInode = c.ended;
        lane.next.records.back().withEnd = true;
        lane.reap(10, 0.5);
        const auto apps = lane.tick();
        const std::string other = std::string(c.app) == "tool:bash" ? "tool:cc1plus" : "tool:bash";
        EXPECT_NEAR(std::max(Lane::cpuOf(apps, other), 0.0), 0, 1e-6);
        EXPECT_NEAR(Lane::cpuOf(apps, c.app), 25, 1e-6);
    }
}

// A record gives its start in whole seconds of the wall clock, the process files in clock ticks after boot
// plus the boot time: one process's two starts differ by up to a second and more, and still name it.
TEST(EndedTime, ARecordNamesItsProcessWhateverItsStartsRounding) {
    for (const double off : {-0.9, 0.7, 1.2}) {
        SCOPED_TRACE(off);
        Lane lane(true);
        lane.add(10, 1, "bash", 0);
        lane.add(11, 10, "worker", 1.0);
        lane.procs.find(11)->info->startMicros = off < 0 ? 900'000 : 0;
        lane.tick();
        lane.tick();
        lane.procs.remove(11);
        const double start = static_cast<double>(kStart) + (off < 0 ? 0.9 + off : off);
        lane.end(11, 1.4, 10, "worker", 0);
        lane.next.records.back().startTime = start;
        lane.reap(10, 1.4);
        const auto apps = lane.tick();
        EXPECT_TRUE(lane.last.endedExact.value_or(false));
        EXPECT_NEAR(Lane::cpuOf(apps, "tool:worker"), 20, 1e-6);
    }
}

// A pid used again is another process: a record is its process's by pid and start, never by pid alone.
TEST(EndedTime, ARecordOfAReusedPidIsNotTheFormerProcesss) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "worker", 1.0);
    lane.tick();
    lane.tick();
    lane.procs.remove(11);  // its record is lost; the pid's next process lives and ends in the interval
    lane.end(11, 0.5, 10, "other", kStart + 100);
    lane.reap(10, 1.0 + 0.5);
    double other = Lane::cpuOf(lane.tick(), "tool:other");
    other += std::max(Lane::cpuOf(lane.tick(), "tool:other"), 0.0);
    EXPECT_NEAR(other, 25, 1e-6) << "its whole life, to its own program";
    EXPECT_EQ(lane.last.exitLoss.records, 1u) << "the former's record is missing";
}

// An ended process's time may be placed calls after the reading that placed it (its record waits a take, and
// its reaper's gain waits for a brother's): its app is kept for it meanwhile, and nothing is left without
// one.
TEST(EndedTime, TimePlacedCallsAfterTheLastReadingGoesToItsApp) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "worker", 0);
    lane.add(12, 10, "writer", 0);
    lane.tick();
    lane.use(11, 1.0);
    lane.use(12, 1.0);
    lane.tick();  // the last reading of both
    lane.procs.remove(11);
    lane.reap(10, 1.3);
    lane.tick();
    lane.procs.remove(12);
    lane.reap(10, 1.2);
    double total = Lane::total(lane.tick());
    const auto apps = lane.tick();  // three calls after the worker's last reading
    total += Lane::total(apps);
    EXPECT_GT(Lane::cpuOf(apps, "tool:worker"), 0);
    EXPECT_GT(Lane::cpuOf(apps, "tool:writer"), 0);
    EXPECT_NEAR(total, 0.5 / 2 * 100, 1e-6) << "what the gains hold beyond the readings";
    EXPECT_EQ(lane.grouper.unattributedCpuPercent(), 0);
}

// With records too: a child read alive in a walk and reaped before its parent is read (every child comes
// before its parent once the pid counter wraps) brings its whole life into this walk's gain, while its record
// is placed when the next walk finds it gone. Heard before its parent's reading, it counts in this gain once.
TEST(EndedTime, WithRecordsAChildReapedBetweenItsReadingAndItsParentsCountsOnce) {
    for (const int children : {1, 40}) {
        SCOPED_TRACE(children);
        Lane lane(true);
        lane.add(30'000, 1, "runner", 0);
        for (int i = 0; i < children; ++i) lane.add(100 + i, 30'000, "job", 1.0);
        lane.tick();
        double truth = 0;
        for (int i = 0; i < children; ++i) {
            lane.use(100 + i, 0.02);
            lane.end(100 + i, 1.02);  // ends now, and is still read alive by the next walk
            lane.add(100 + i, 30'000, "job", 1.02);
            lane.next.records.back().endedAt = lane.clock.monotonicNanos() + 2'000'000'000 - 1;
            truth += 0.02 + 0.002;
        }
        lane.reap(30'000, children * (1.02 + 0.002));
        double counted = Lane::total(lane.tick());
        for (int i = 0; i < children; ++i) lane.procs.remove(100 + i);
        counted += Lane::total(lane.tick());
        counted += Lane::total(lane.tick());
        EXPECT_TRUE(lane.last.endedExact.value_or(false));
        EXPECT_NEAR(counted * 2 / 100, truth, 1e-6) << "what they used in the interval and their ends, once";
    }
}

// A wrapper's tree ends around a walk (timeout, its shell, the busy program, reaped by the lane's shell): the
// shell's gain holds each process's whole time once, so beside their records nothing of it is the shell's own
// children's, whichever of them a walk met alive or as a zombie, and whenever each was reaped.
TEST(EndedTime, AWrappersTreeEndingAroundAWalkCountsOnce) {
    struct Case {
        const char* name;
        bool zombie;      // the busy one is read as a zombie by the walk that hears the records
        bool waiterRead;  // the wrapper is read alive by that walk
        int after;        // how many ended after the shell's reading (the wrapper first): its next gain
        bool wrapped;     // the pids wrapped: the tree is read before the shell
    };
    for (const auto& c : {Case{"gone", false, false, 0, false}, Case{"zombie", true, true, 0, true},
                          Case{"wrapper reaped a reading later", false, false, 1, false},
                          Case{"zombie, wrapper reaped a reading later", true, true, 1, true},
                          Case{"wrapper read, all ended after the reading", false, true, 3, true}}) {
        SCOPED_TRACE(c.name);
        Lane lane(true);
        const std::int32_t shell = c.wrapped ? 30'000 : 10;
        lane.add(shell, 1, "bash", 0);
        lane.add(20, shell, "timeout", 0);
        lane.add(21, 20, "sh", 0);
        lane.add(22, 21, "burn", 0);
        lane.tick();
        lane.use(22, 1.0);
        double counted = Lane::total(lane.tick());  // the busy one's last reading alive: 1 s
        const std::uint64_t shellReading = lane.clock.monotonicNanos() + 2'000'000'000;
        // The busy one ends first, then its shell, then the wrapper.
        const auto ends = [&](std::int32_t pid, double total, std::uint64_t at) {
            lane.end(pid, total);
            lane.next.records.back().withEnd = true;
            lane.next.records.back().endedAt = at;
        };
        const auto endAt = [&](int place) {
            return c.after > place ? shellReading + 3 - place : shellReading - 1 - place;
        };
        ends(22, 1.5, endAt(2));
        ends(21, 0.02, endAt(1));
        ends(20, 0.01, endAt(0));
        if (c.zombie) {  // read by this walk as a zombie, its whole life, after its shell
            lane.add(22, 21, "burn", 1.5);
            lane.procs.find(22)->info->status = platform::kProcessZombie;
            lane.add(21, 20, "sh", 0.02);
        }
        if (c.waiterRead) lane.add(20, shell, "timeout", 0.01);
        if (c.after == 0) lane.reap(shell, 1.5 + 0.02 + 0.01);
        counted += Lane::total(lane.tick());
        for (const std::int32_t pid : {20, 21, 22}) lane.procs.remove(pid);
        if (c.after > 0) lane.reap(shell, 1.5 + 0.02 + 0.01);
        for (int i = 0; i < 3; ++i) {
            const auto apps = lane.tick();
            counted += Lane::total(apps);
            EXPECT_NEAR(std::max(Lane::cpuOf(apps, "tool:bash"), 0.0), 0, 1e-6);
        }
        EXPECT_NEAR(counted * 2 / 100, 1.5 + 0.02 + 0.01, 1e-6) << "each one's whole time, once";
    }
}

// A killed child read as a zombie after its reaper's reading, which reaps it only later (a subreaper slow to
// wake) together with another child: the reaper's next gain holds the zombie's whole life, which its
// readings showed already.
TEST(EndedTime, AZombieReapedAfterItsReapersReadingCountsOnce) {
    Lane lane(true);
    lane.add(10, 1, "subreaper", 0);
    lane.add(11, 10, "busy", 0);
    lane.add(12, 10, "job", 0);
    lane.tick();
    lane.use(11, 1.0);
    double counted = Lane::total(lane.tick());
    lane.use(11, 0.2);
    lane.procs.find(11)->info->status = platform::kProcessZombie;
    lane.end(11, 1.2);
    lane.add(11, 10, "busy", 1.2);
    lane.procs.find(11)->info->status = platform::kProcessZombie;
    lane.next.records.back().withEnd = true;
    lane.next.records.back().endedAt = lane.clock.monotonicNanos() + 2'000'000'000 - 1;
    counted += Lane::total(lane.tick());
    lane.procs.remove(11);
    lane.end(12, 0.05);
    lane.next.records.back().withEnd = true;
    lane.reap(10, 1.2 + 0.05);
    for (int i = 0; i < 2; ++i) {
        const auto apps = lane.tick();
        counted += Lane::total(apps);
        EXPECT_NEAR(std::max(Lane::cpuOf(apps, "tool:subreaper"), 0.0), 0, 1e-6);
    }
    EXPECT_NEAR(counted * 2 / 100, 1.2 + 0.05, 1e-6);
}

// A take that began listening (a helper's first answer after the first reading, or its first after a
// restart) holds no record of what ended before it: of a process that ended in its interval, or after the
// walk just before it. Those two intervals are told as estimated, and that process is estimated in the one
// that finds it gone; no record is owed, so the interval after is exact and loses none.
TEST(EndedTime, NoRecordIsOwedForWhatEndedBeforeListeningBegan) {
    for (const bool beforeTheWalk : {true, false}) {
        SCOPED_TRACE(beforeTheWalk ? "ended in the interval of the take that began"
                                   : "ended after the walk just before it");
        Lane lane(true);
        lane.add(10, 1, "bash", 0);
        lane.add(30, 10, "worker", 0);
        lane.tick();
        lane.use(30, 0.4);
        lane.tick();
        ASSERT_TRUE(lane.last.endedExact.value_or(false));
        lane.use(30, 0.3);
        if (beforeTheWalk) {
            lane.procs.remove(30);
            lane.reap(10, 0.7);
        }
        lane.next.began = true;
        double counted = Lane::total(lane.tick());
        if (!beforeTheWalk) {
            lane.procs.remove(30);
            lane.reap(10, 0.7);
        }
        const auto apps = lane.tick();
        counted += Lane::total(apps);
        EXPECT_FALSE(lane.last.endedExact.value_or(true)) << "the interval after the take that began";
        EXPECT_FALSE(lane.last.exitLoss.any());
        counted += Lane::total(lane.tick());
        EXPECT_TRUE(lane.last.endedExact.value_or(false));
        EXPECT_FALSE(lane.last.exitLoss.any()) << "no record was owed";
        // Its time after its last reading, from its reaper's gain.
        EXPECT_NEAR(counted * 2 / 100, 0.3, 1e-6);
    }
}

// Two reapers' children, ended in turn just after their reapers' readings: each reaper's next gain holds its
// own children's records, never the other reaper's, and what it gained beyond them is its own children's.
TEST(EndedTime, ChildrenOfTwoReapersEndingInTurnAfterTheirReadingsCountInTheirOwnReapersGains) {
    Lane lane(true);
    lane.add(10, 1, "runner", 0);
    lane.add(20, 1, "maker", 0);
    lane.tick();
    lane.tick();
    const std::uint64_t afterReadings = lane.clock.monotonicNanos() + 2'000'000'000 + 1;
    for (int i = 0; i < 3; ++i) {
        lane.end(101 + i, 0.3, 10, "job");
        lane.next.records.back().withEnd = true;
        lane.next.records.back().endedAt = afterReadings;
        lane.end(201 + i, 0.5, 20, "cc");
        lane.next.records.back().withEnd = true;
        lane.next.records.back().endedAt = afterReadings;
    }
    std::map<std::string, double> seconds;
    const auto count = [&](const std::vector<AppGroup>& apps) {
        for (const auto& a : apps) seconds[a.id] += a.cpuPercent / 100 * 2;
    };
    count(lane.tick());
    lane.reap(10, 0.9 + 0.2);
    lane.reap(20, 1.5 + 0.4);
    count(lane.tick());
    count(lane.tick());
    EXPECT_NEAR(seconds["tool:job"], 0.9, 1e-6);
    EXPECT_NEAR(seconds["tool:cc"], 1.5, 1e-6);
    EXPECT_NEAR(seconds["tool:runner"], 0.2, 1e-6);
    EXPECT_NEAR(seconds["tool:maker"], 0.4, 1e-6);
}

// Many reapers whose children end interleaved (eight build workers, twenty jobs of a scheduler), in this
// interval's gains or after their reapers' readings: each child's record and each reaper's own rest stay
// with their own reaper however many reapers come between two children of one.
TEST(EndedTime, ChildrenOfManyReapersEndingInterleavedCountInTheirOwnReapersGains) {
    constexpr int kReapers = 20;
    for (const bool afterReadings : {false, true}) {
        SCOPED_TRACE(afterReadings ? "ended after their reapers' readings" : "ended before");
        Lane lane(true);
        for (int r = 0; r < kReapers; ++r) lane.add(10 + r, 1, "reaper" + std::to_string(r), 0);
        lane.tick();
        lane.tick();
        const std::uint64_t endedAt = afterReadings ? lane.clock.monotonicNanos() + 2'000'000'000 + 1 : 0;
        for (int i = 0; i < 3; ++i)
            for (int r = 0; r < kReapers; ++r) {
                lane.end(1000 + 100 * i + r, 0.01 * (r + 1), 10 + r, "job" + std::to_string(r));
                lane.next.records.back().withEnd = true;
                lane.next.records.back().endedAt = endedAt;
            }
        std::map<std::string, double> seconds;
        const auto count = [&](const std::vector<AppGroup>& apps) {
            for (const auto& a : apps) seconds[a.id] += a.cpuPercent / 100 * 2;
        };
        // Reaped before the readings, the gains of this interval hold them; after, the next ones do.
        if (afterReadings) count(lane.tick());
        for (int r = 0; r < kReapers; ++r) lane.reap(10 + r, 0.03 * (r + 1) + 0.001 * (r + 1));
        count(lane.tick());
        count(lane.tick());
        for (int r = 0; r < kReapers; ++r) {
            EXPECT_NEAR(seconds["tool:job" + std::to_string(r)], 0.03 * (r + 1), 1e-6) << r;
            EXPECT_NEAR(seconds["tool:reaper" + std::to_string(r)], 0.001 * (r + 1), 1e-6) << r;
        }
    }
}

// A wrapper read by a walk after it reaped its child, and ending before its reaper's reading: its reading's
// children's time holds the child, whose end is the wrapper's gain's, and the reaper's gain holds both once.
TEST(EndedTime, AProcessReadAfterReapingItsChildHoldsItInItsReading) {
    Lane lane(true);
    lane.add(30'000, 1, "bash", 0);  // the pids wrapped: its tree is read before it
    lane.add(20, 30'000, "timeout", 0);
    lane.add(21, 20, "burn", 0);
    lane.tick();
    lane.use(21, 1.0);
    double counted = Lane::total(lane.tick());
    const std::uint64_t reading = lane.clock.monotonicNanos() + 2'000'000'000;
    lane.end(21, 1.5);  // records without their ends (2 ms each), which the gains hold
    lane.next.records.back().endedAt = reading - 2;
    lane.use(20, 0.01);
    lane.reap(20, 1.5 + 0.002);
    lane.end(20, 0.01);
    lane.add(20, 30'000, "timeout", 0.01);  // read alive, reaped before the shell's reading
    lane.procs.find(20)->info->childUserNanos = 1'502'000'000;
    lane.next.records.back().endedAt = reading - 1;
    lane.reap(30'000, 0.01 + 0.002 + 1.5 + 0.002);
    counted += Lane::total(lane.tick());
    lane.procs.remove(20);
    for (int i = 0; i < 3; ++i) counted += Lane::total(lane.tick());
    EXPECT_NEAR(counted * 2 / 100, 1.5 + 0.002 + 0.01 + 0.002, 1e-6) << "each one's time and end, once";
}

// Without records the estimate keeps its promises, whatever the shape of the process tree: over a run, the
// apps and what is told as unplaced hold what the kernel counted for the lane, never more (nothing counted
// twice) and never less (nothing dropped); an orphan's time never becomes its reaper's own.
TEST(EndedTime, TheEstimateHoldsWhatTheKernelCountedOnce) {
    struct Run {
        double truth = 0;    // s the lane's processes used after the first reading
        double counted = 0;  // s its apps and the unplaced showed
        std::map<std::string, double> apps;
    };
    const auto count = [](Lane& lane, Run& run, const std::vector<AppGroup>& apps) {
        for (const auto& a : apps) run.apps[a.id] += a.cpuPercent * 2 / 100;
        run.counted += (Lane::total(apps) + lane.grouper.unattributedCpuPercent()) * 2 / 100;
    };
    struct Case {
        const char* what;
        std::function<void(Lane&, Run&)> script;
        std::function<void(const Run&)> check;
    };
    const std::vector<Case> cases{
        {"children below their parent's pid (the pid counter wrapped)",
         [&](Lane& lane, Run& run) {
             lane.add(30'000, 1, "runner", 0);
             lane.tick();
             int pid = 100;
             int readBefore = 0, reapedAfter = 0;
             for (int round = 0; round < 6; ++round) {
                 // Read alive by the last walk, reaped before the runner's reading there: gone now.
                 if (readBefore) lane.procs.remove(readBefore);
                 // Read alive by the last walk after its last 0.05 s, reaped after the runner's reading.
                 if (reapedAfter) {
                     lane.procs.remove(reapedAfter);
                     lane.reap(30'000, 0.1 + 0.05);
                     run.truth += 0.05;
                 }
                 readBefore = pid++;
                 lane.add(readBefore, 30'000, "job", 0.1);
                 lane.reap(30'000, 0.1);
                 reapedAfter = pid++;
                 lane.add(reapedAfter, 30'000, "job", 0.1);
                 lane.reap(30'000, 0.2);  // others no reading met
                 run.truth += 0.1 + 0.1 + 0.2;
                 count(lane, run, lane.tick());
             }
             lane.procs.remove(readBefore);
             lane.procs.remove(reapedAfter);
             lane.reap(30'000, 0.1);
             for (int i = 0; i < 4; ++i) count(lane, run, lane.tick());
         },
         [](const Run&) {}},
        {"busy children of a few seconds below their parent's pid, one after another",
         [&](Lane& lane, Run& run) {
             lane.add(30'000, 1, "runner", 0);
             lane.tick();
             int pid = 100;
             for (int job = 0; job < 4; ++job) {
                 const int child = pid++;
                 lane.add(child, 30'000, "job", 0.5);  // begun 0.5 s before the reading
                 run.truth += 0.5;
                 count(lane, run, lane.tick());
                 lane.use(child, 2.0);
                 run.truth += 2.0;
                 count(lane, run, lane.tick());
                 lane.procs.remove(child);  // 0.5 s after its last reading
                 lane.reap(30'000, 3.0);
                 run.truth += 0.5;
                 if (job % 2 == 0) count(lane, run, lane.tick());  // a rest with no child
             }
             for (int i = 0; i < 4; ++i) count(lane, run, lane.tick());
         },
         [](const Run& run) {
             const auto app = [&](const char* id) { return run.apps.count(id) ? run.apps.at(id) : 0; };
             EXPECT_NEAR(app("tool:job"), 4 * 3.0, 0.03) << "the held gain is the jobs' own";
             EXPECT_NEAR(app("tool:runner"), 0, 0.03);
         }},
        {"a parent killed together with its child, both reaped by its parent",
         [&](Lane& lane, Run& run) {
             lane.add(10, 1, "bash", 0);
             lane.add(20, 10, "make", 0);
             lane.add(30, 20, "cc1plus", 0);
             lane.tick();
             lane.use(20, 0.05);
             lane.use(30, 0.3);
             run.truth += 0.35;
             count(lane, run, lane.tick());
             lane.procs.remove(20);  // 0.03 s after its reading
             lane.procs.remove(30);  // 0.2 s after its reading
             lane.reap(10, 0.08 + 0.5);
             run.truth += 0.23;
             for (int i = 0; i < 4; ++i) count(lane, run, lane.tick());
         },
         [](const Run&) {}},
        {"a parent killed together with its child, the child reaped by init",
         [&](Lane& lane, Run& run) {
             lane.add(1, 0, "init", 0);
             lane.add(10, 1, "bash", 0);
             lane.add(20, 10, "make", 0);
             lane.add(30, 20, "cc1plus", 0);
             lane.tick();
             lane.use(20, 0.05);
             lane.use(30, 0.3);
             run.truth += 0.35;
             count(lane, run, lane.tick());
             lane.procs.remove(20);
             lane.procs.remove(30);
             lane.reap(10, 0.08);
             lane.reap(1, 0.5);
             run.truth += 0.23;
             for (int i = 0; i < 4; ++i) count(lane, run, lane.tick());
         },
         [](const Run&) {}},
    };
    // The subreaper (10, below the job's parent 20) seen taking in an idle orphan before.
    const auto seenAdopting = [](Lane& lane) {
        lane.add(45, 20, "sh", 0);
        lane.add(50, 45, "sleep", 0);
        lane.tick();
        lane.procs.remove(45);
        lane.procs.find(50)->info->ppid = 10;
        lane.tick();
    };
    // A job's middle process, then its orphan, killed while the job's parent reaps short children; the orphan
    // is reaped by a subreaper above them, which itself uses almost nothing.
    const auto orphan = [&](bool sameInterval, bool readAfterTheKill, bool seenBefore = false) {
        return [=](Lane& lane, Run& run) {
            lane.add(10, 1, "runner", 0);  // the subreaper
            lane.add(20, 10, "make", 0);
            lane.add(30, 20, "sh", 0);
            lane.add(40, 30, "worker", 0);
            if (seenBefore) seenAdopting(lane);
            lane.tick();
            const auto round = [&](double worker) {
                lane.reap(20, 2.0);  // short children no reading met, at a core
                lane.use(10, 0.001);
                if (worker > 0) lane.use(40, worker);
                run.truth += 2.0 + 0.001 + worker;
            };
            for (int i = 0; i < 3; ++i) {
                round(0.5);
                count(lane, run, lane.tick());
            }
            lane.procs.remove(30);  // 0.01 s after its reading, reaped by the job's parent
            lane.reap(20, 0.01);
            run.truth += 0.01;
            if (!sameInterval) {
                if (readAfterTheKill) lane.procs.find(40)->info->ppid = 10;
                round(0.2);
                count(lane, run, lane.tick());
            }
            lane.procs.remove(40);  // 0.1 s after its reading
            lane.reap(10, (sameInterval ? 1.5 : 1.7) + 0.1);
            run.truth += 0.1;
            round(0);
            count(lane, run, lane.tick());
            for (int i = 0; i < 4; ++i) {
                round(0);
                count(lane, run, lane.tick());
            }
        };
    };
    // Short lives: the job's middle process and its busy child begin after a reading and are killed before
    // the next but one, read once.
    const auto shortOrphan = [&](bool seenBefore) {
        return [=](Lane& lane, Run& run) {
            lane.add(10, 1, "runner", 0);
            lane.add(20, 10, "make", 0);
            if (seenBefore) seenAdopting(lane);
            lane.tick();
            lane.reap(20, 2.0);
            lane.add(30, 20, "sh", 0.001);
            lane.add(40, 30, "worker", 0.2);
            // Begun 0.2 s before the next reading (in clock ticks of 10 ms): busy at a core.
            for (const int pid : {30, 40})
                lane.procs.find(pid)->info->startTicks =
                    (lane.clock.monotonicNanos() + 1'800'000'000) / 10'000'000;
            run.truth += 2.0 + 0.001 + 0.2;
            count(lane, run, lane.tick());
            lane.procs.remove(30);
            lane.procs.remove(40);  // 0.1 s after its reading
            lane.reap(20, 2.0 + 0.001);
            lane.reap(10, 0.3);
            run.truth += 2.0 + 0.1;
            for (int i = 0; i < 4; ++i) count(lane, run, lane.tick());
        };
    };
    const auto runnerKeepsItsOwn = [](const Run& run) {
        EXPECT_LE(run.apps.count("tool:runner") ? run.apps.at("tool:runner") : 0, 0.2)
            << "the orphan's life is not the subreaper's";
    };
    // Where the subreaper was seen taking in orphans, the orphan's time is the orphan's too and the job's
    // parent keeps its short children's: the orphan's reading is not taken out of the job's parent's gain,
    // nor its end left to the subreaper.
    const auto eachKeepsItsOwn = [&](double worker, double make) {
        return [=](const Run& run) {
            runnerKeepsItsOwn(run);
            const auto app = [&](const char* id) { return run.apps.count(id) ? run.apps.at(id) : 0; };
            EXPECT_NEAR(app("tool:worker"), worker, 0.03) << "the orphan's own time";
            EXPECT_NEAR(app("tool:make"), make, 0.05) << "the job's parent's short children's";
        };
    };
    auto all = cases;
    all.push_back({"an orphan killed a reading after its parent", orphan(false, false), runnerKeepsItsOwn});
    all.push_back({"an orphan read with its new parent, then killed", orphan(false, true),
                   eachKeepsItsOwn(0.5 * 3 + 0.2 + 0.1, 2.0 * 9 + 0.01)});
    all.push_back({"an orphan killed with its parent", orphan(true, false), runnerKeepsItsOwn});
    all.push_back({"a short orphan killed with its parent", shortOrphan(false), runnerKeepsItsOwn});
    all.push_back({"an orphan killed a reading after its parent, by a subreaper seen before",
                   orphan(false, false, true), eachKeepsItsOwn(0.5 * 3 + 0.2 + 0.1, 2.0 * 9 + 0.01)});
    all.push_back({"an orphan killed with its parent, by a subreaper seen before", orphan(true, false, true),
                   eachKeepsItsOwn(0.5 * 3 + 0.1, 2.0 * 8 + 0.01)});
    all.push_back({"a short orphan killed with its parent, by a subreaper seen before", shortOrphan(true),
                   eachKeepsItsOwn(0.2 + 0.1, 2.0 * 2)});
    for (const auto& c : all) {
        SCOPED_TRACE(c.what);
        Lane lane(false);
        Run run;
        c.script(lane, run);
        EXPECT_LE(run.counted, run.truth + 0.02) << "never above what the kernel counted";
        EXPECT_GE(run.counted, run.truth - 0.02) << "nothing dropped";
        c.check(run);
    }
}

// A one-shot answer has no next reading: the gain the estimate would keep back for one (a child was read
// before its reaper in the walk) is placed in it, less the lives of such children found gone after the walk
// that the reaper's children's time, read again then, does not show reaped after its reading.
TEST(EndedTime, TheLastReadingPlacesWhatTheEstimateHolds) {
    enum class Reaped { never, beforeItsParentsReading, afterItsParentsReading };
    struct Case {
        const char* what;
        Reaped reaped;  // the child read before its parent ends and is reaped
        double runner;  // percent the runner's app shows
    };
    for (const auto& c : std::vector<Case>{
             {"the child still runs", Reaped::never, 0.3 / 2 * 100},
             {"the child was reaped in the walk", Reaped::beforeItsParentsReading, 0.3 / 2 * 100},
             {"the child was reaped after the walk", Reaped::afterItsParentsReading, 0.3 / 2 * 100}}) {
        SCOPED_TRACE(c.what);
        Lane lane(false);
        lane.add(30'000, 1, "runner", 0);
        lane.add(100, 30'000, "job", 1.0);
        lane.tick();
        lane.use(100, 0.02);
        lane.reap(30'000, 0.3);  // children no reading met
        int childReads = 0;
        lane.procs.onInfo = [&](std::int32_t pid) {
            if (pid == 100) ++childReads;
            const bool now = c.reaped == Reaped::beforeItsParentsReading  ? pid == 30'000
                             : c.reaped == Reaped::afterItsParentsReading ? pid == 100 && childReads == 2
                                                                          : false;
            if (!now || !lane.procs.find(100)) return;
            lane.procs.remove(100);
            lane.reap(30'000, 1.02);
        };
        lane.sampler.lastSampleNext();
        const auto apps = lane.tick();
        EXPECT_NEAR(Lane::cpuOf(apps, "tool:runner"), c.runner, 1e-6);
        EXPECT_NEAR(Lane::cpuOf(apps, "tool:job"), 1.0, 1e-6);
    }
}

// A take that could not listen (the helper gone a while, then back) leaves the next interval without the
// records of what ended before the source listened again: that interval is an estimate, the one after it is
// whole again.
TEST(EndedTime, TheIntervalAfterATakeThatCouldNotListenIsAnEstimate) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.tick();
    lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
    lane.next.listening = false;
    lane.tick();
    EXPECT_FALSE(lane.last.endedExact.has_value());
    lane.tick();
    EXPECT_FALSE(lane.last.endedExact.value_or(true))
        << "what ended before it listened again is in no record";
    lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
}

// With records too, a reaper's children's time beyond every record and end is its own children's only within
// what the processors could run in the interval.
TEST(EndedTime, WithRecordsAReapersRestNeverExceedsWhatTheProcessorsCouldRun) {
    Lane lane(true);
    lane.sampler.setProcessors(2);
    lane.add(10, 1, "bash", 0);
    lane.tick();
    lane.end(20, 0.1, 10, "job");
    lane.reap(10, 40);  // 40 s in a 2 s interval on 2 processors
    const auto apps = lane.tick();
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:bash"), 200, 1e-6);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:job"), (0.1 + 0.1) / 2 * 100, 1e-6) << "its record and an end";
}

// A zombie's reading is its whole life, its end included: beside a process whose record came, it takes no
// share of what their reaper's gain holds beyond them.
TEST(EndedTime, AZombieTakesNoShareOfItsReapersGain) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "job", 3.0);
    lane.procs.find(11)->info->status = platform::kProcessZombie;
    lane.tick();
    lane.tick();
    lane.procs.remove(11);
    lane.end(12, 0.5, 10, "tool");
    lane.reap(10, 3.0 + 0.5 + 0.004);
    const auto apps = lane.tick();
    EXPECT_NEAR(std::max(Lane::cpuOf(apps, "tool:job"), 0.0), 0, 1e-9);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:tool"), 0.504 / 2 * 100, 1e-6);
}

// What an ended child leaves its reaper is taken from the reaper's deltas for a reading or two only: a child
// reaped elsewhere never brings its bytes, and the reaper's own later bytes stay its own.
TEST(EndedTime, AnEndedChildsBytesAreTakenFromItsParentOnlyForAWhile) {
    for (const bool records : {true, false}) {
        SCOPED_TRACE(records);
        Lane lane(records);
        lane.add(10, 1, "bash", 0);
        lane.add(11, 10, "dd", 0);
        lane.tick();
        lane.procs.find(11)->info->writtenBytes = 100;
        lane.tick();
        lane.procs.remove(11);  // its 100 bytes never reach the shell's counters
        if (records) lane.end(11, 0);
        for (int i = 0; i < 3; ++i) lane.tick();
        lane.procs.find(10)->info->writtenBytes = 50;  // the shell's own
        EXPECT_DOUBLE_EQ(Lane::writeRateOf(lane.tick(), "tool:bash"), 25);
    }
}

// A record that lacks threads ended before the listener heard them may hold less than its process's last
// reading showed: the reading is what it had used, and of its reaper's gain only its end is left to it.
TEST(EndedTime, ARecordBelowItsProcesssLastReadingTakesOnlyItsEnd) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "worker", 0);
    lane.tick();
    lane.use(11, 2.0);
    lane.tick();
    lane.end(11, 1.5);
    lane.next.records.back().whole = false;
    lane.reap(10, 2.0 + 0.002);
    const auto apps = lane.tick();
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:worker"), 0.002 / 2 * 100, 1e-6);
    EXPECT_NEAR(Lane::total(apps), 0.002 / 2 * 100, 1e-6) << "the reading showed the rest";
}

// Without records, a gain held back a reading (a child was read before its parent) comes back with the next
// one: the two intervals' children's time counts whole, within what the processors could run in both.
TEST(EndedTime, AHeldGainCountsWithinWhatTheProcessorsCouldRunInTwoIntervals) {
    Lane lane(false);
    lane.sampler.setProcessors(2);
    lane.add(30'000, 1, "runner", 0);
    lane.add(100, 30'000, "job", 1.0);
    lane.tick();
    lane.reap(30'000, 3.0);  // children no reading met; held, as the job was read before its parent
    double total = Lane::total(lane.tick());
    lane.procs.remove(100);
    lane.reap(30'000, 1.0 + 3.0);  // the job's life, and more children no reading met
    total += Lane::total(lane.tick());
    total += Lane::total(lane.tick());
    EXPECT_NEAR(total * 2 / 100, 6.0, 1e-6) << "3 s in each interval, on 2 processors";
}

// A record that comes a take after the walk that found its process gone is no loss: that interval is whole,
// and the process's time after its last reading is its record's and its end, not an estimate from its
// reaper's gain.
TEST(EndedTime, ARecordATakeLateIsNoLoss) {
    Lane lane(true);
    lane.add(10, 1, "make", 0);
    lane.add(11, 10, "cc1plus", 1.0);
    lane.tick();
    lane.tick();
    lane.procs.remove(11);
    lane.reap(10, 1.0 + 0.3 + 0.1 + 0.4);  // its life, its end, and children no reading met
    lane.tick();
    lane.end(11, 1.3, 10, "cc1plus");
    const auto apps = lane.tick();
    EXPECT_TRUE(lane.last.endedExact.value_or(false));
    EXPECT_EQ(lane.last.exitLoss.records, 0u);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:cc1plus"), (0.3 + 0.1) / 2 * 100, 1e-6);
    EXPECT_NEAR(Lane::cpuOf(apps, "tool:make"), 0.4 / 2 * 100, 1e-6);
}

// A process whose record never came is estimated at most at its pace since its last reading: an idle one
// takes next to nothing of its reaper's gain, which stays the reaper's, its children's that no reading met.
TEST(EndedTime, AMissingRecordTakesNoMoreThanItsPaceAllows) {
    Lane lane(true);
    lane.add(10, 1, "bash", 0);
    lane.add(11, 10, "idle", 1.0);
    lane.tick();
    lane.tick();            // idle at its last reading
    lane.procs.remove(11);  // its record never comes
    lane.reap(10, 1.0 + 1.0);
    double idle = 0, total = 0;
    for (int i = 0; i < 3; ++i) {
        const auto apps = lane.tick();
        idle += std::max(Lane::cpuOf(apps, "tool:idle"), 0.0);
        total += Lane::total(apps);
    }
    EXPECT_LE(idle, 0.005 / 2 * 100 + 1e-9) << "half a clock tick at most";
    EXPECT_NEAR(total, 1.0 / 2 * 100, 1e-6);
}

}  // namespace
}  // namespace korvista
