// The process sampler on a scripted process table, listing and clock; the listing parser on recorded lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Support/Fakes/FakeProcessSource.hpp"

namespace korvista {
namespace {

using Listed = ProcessSampler::Listed;
constexpr uid_t kMe = 1000;

platform::ProcessInfo info(std::int32_t pid, double cpuSeconds, std::int64_t start = 1'700'000'000,
                           std::uint32_t uid = kMe) {
    platform::ProcessInfo p;
    p.pid = pid;
    p.ppid = 1;
    p.uid = p.ruid = uid;
    p.name = "short" + std::to_string(pid);
    p.status = platform::kProcessSleeping;
    p.startSeconds = start;
    p.startMicros = 250'000;
    p.userNanos = static_cast<std::uint64_t>(cpuSeconds * 1e9);
    p.footprintBytes = 1 << 20;
    p.residentBytes = 3 << 20;
    p.readBytes = p.writtenBytes = 0;
    return p;
}

struct Rig {
    platform::FakeProcessSource procs;
    ManualClock clock;
    std::vector<Listed> rows;
    int listings = 0;
    ProcessSampler sampler{procs, clock,
                           [this] {
                               ++listings;
                               return rows;
                           },
                           kMe};

    const ProcessSample* find(const ProcessSampler::Result& r, std::int32_t pid) {
        for (const auto& s : r.samples)
            if (s.pid == pid) return &s;
        return nullptr;
    }
};

TEST(ProcessSampler, ProcessorShareOfOneCoreFromCounterDeltas) {
    Rig rig;
    rig.procs.add(10, {info(10, 5), "/usr/bin/editor", {}, {}, {}});
    rig.procs.add(11, {info(11, 5), "/usr/bin/builder", {}, {}, {}});
    const auto first = rig.sampler.sample();
    ASSERT_EQ(first.samples.size(), 2u);
    const auto* a = rig.find(first, 10);
    EXPECT_EQ(a->cpuPercent, 0);
    EXPECT_TRUE(a->hasDetails);
    EXPECT_EQ(a->memory, 1u << 20);  // the footprint, not the resident size
    EXPECT_DOUBLE_EQ(a->cpuTime, 5);
    EXPECT_EQ(a->name, "editor");
    EXPECT_EQ(a->path, "/usr/bin/editor");
    EXPECT_DOUBLE_EQ(a->startTime, 1'700'000'000.25);
    EXPECT_EQ(first.restricted, 0);

    rig.clock.advance(2);
    rig.procs.find(10)->info->userNanos = 6'000'000'000;
    rig.procs.find(11)->info->userNanos = 8'000'000'000;  // 3 s on several cores within 2 s
    const auto second = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(rig.find(second, 10)->cpuPercent, 50);
    EXPECT_DOUBLE_EQ(rig.find(second, 11)->cpuPercent, 150);
    // Linux gives no energy, instruction or cycle counters: those stay 0.
    EXPECT_EQ(rig.find(second, 11)->powerWatts, std::nullopt) << "unmeasured, not 0 W";
    EXPECT_FALSE(second.energyCounted);
    EXPECT_EQ(rig.find(second, 11)->instructionRate, 0);
    EXPECT_EQ(rig.find(second, 11)->cpuNanosRate, 0);
}

TEST(ProcessSampler, ReusedPidStartsOverWithNothingInherited) {
    Rig rig;
    rig.procs.add(20, {info(20, 100), "/usr/bin/old", {}, {}, {}});
    rig.sampler.sample();
    rig.clock.advance(2);
    rig.procs.add(20, {info(20, 1, 1'700'000'500), "/usr/bin/new", {}, {}, {}});
    const auto s = rig.sampler.sample();
    ASSERT_EQ(s.samples.size(), 1u);
    // From its own start (1 s within the 2 s), not 1 s - 100 s against the old process's counters.
    EXPECT_DOUBLE_EQ(s.samples[0].cpuPercent, 50);
    EXPECT_EQ(s.samples[0].path, "/usr/bin/new");
    EXPECT_EQ(s.samples[0].name, "new");
    rig.clock.advance(2);
    rig.procs.find(20)->info->userNanos = 2'000'000'000;
    EXPECT_DOUBLE_EQ(rig.sampler.sample().samples[0].cpuPercent, 50);
}

// A process begun since the last reading counts all it did from its start, as its counters began at zero
// (a pid reused meanwhile is above). One that was listed then but could not be read has no reference and
// waits for its second reading.
TEST(ProcessSampler, ProcessBegunSinceTheLastReadingCountsFromItsStart) {
    for (const bool listedBefore : {false, true}) {
        SCOPED_TRACE(listedBefore ? "listed, not read" : "new");
        Rig rig;
        auto parent = info(10, 0);
        rig.procs.add(parent);
        if (listedBefore) rig.procs.add(20, {std::nullopt, {}, {}, {}, {}});
        rig.sampler.sample();
        rig.clock.advance(2);
        auto born = info(20, 1);
        born.ppid = 10;
        born.writtenBytes = 4000;
        born.childUserNanos = 600'000'000;  // a child it started and reaped
        rig.procs.add(20, {born, "/usr/bin/cc", {}, {}, {}});
        const auto r = rig.sampler.sample();
        EXPECT_DOUBLE_EQ(rig.find(r, 20)->cpuPercent, listedBefore ? 0 : 50);
        EXPECT_DOUBLE_EQ(rig.find(r, 20)->diskWriteRate.value(), listedBefore ? 0 : 2000);
        if (listedBefore) {
            EXPECT_TRUE(r.ended.empty());
        } else {
            ASSERT_EQ(r.ended.size(), 1u);
            EXPECT_EQ(r.ended[0].pid, 20);
            EXPECT_DOUBLE_EQ(r.ended[0].cpuPercent, 30);
            EXPECT_TRUE(r.ended[0].owners.empty());

            // It ends having written 1,000 more, and its parent reaps it: only those are new.
            rig.clock.advance(2);
            rig.procs.remove(20);
            rig.procs.find(10)->info->writtenBytes = 5000;
            EXPECT_DOUBLE_EQ(rig.find(rig.sampler.sample(), 10)->diskWriteRate.value(), 500);
        }
    }
}

// A process that had begun before the last reading, which did not list it (its pid was handed out below the
// listing's range), counts only what its threads could run since that reading: not its whole life in one
// interval, nor what its storage and children's counts gathered before. One begun since counts from its
// start.
TEST(ProcessSampler, AProcessFirstMetLateCountsOnlyWhatItsThreadsCouldRunSince) {
    struct Case {
        const char* what;
        double bornAt;  // seconds after boot; the readings are at 11 s and 13 s
        std::int32_t threads;
        double cpuSeconds;
        double percent;
        double endedPercent;  // its reaped children's
        double writeRate;
    };
    const Case cases[] = {
        {"missed, one thread", 5, 1, 7.9, 100, 0, 0},
        {"missed, four threads", 5, 4, 30, 400, 0, 0},
        {"missed, used less than it could", 5, 2, 0.5, 25, 0, 0},
        {"begun since the last reading", 12, 1, 1, 50, 30, 2000},
    };
    const auto ticks = static_cast<double>(platform::clockTicksPerSecond());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.procs.add(info(10, 0));
        rig.clock.advance(10);
        rig.sampler.sample();
        rig.clock.advance(2);
        auto late = info(20, c.cpuSeconds);
        late.ppid = 10;
        late.threads = c.threads;
        late.startTicks = static_cast<std::uint64_t>(c.bornAt * ticks);
        late.writtenBytes = 4000;
        late.childUserNanos = 600'000'000;  // children it started and reaped
        rig.procs.add(20, {late, "/usr/bin/cc", {}, {}, {}});
        const auto r = rig.sampler.sample();
        ASSERT_TRUE(rig.find(r, 20));
        EXPECT_DOUBLE_EQ(rig.find(r, 20)->cpuPercent, c.percent);
        EXPECT_DOUBLE_EQ(rig.find(r, 20)->diskWriteRate.value(), c.writeRate);
        double ended = 0;
        for (const auto& e : r.ended)
            if (e.pid == 20) ended += e.cpuPercent;
        EXPECT_DOUBLE_EQ(ended, c.endedPercent);
    }
}

// The kernel adds a reaped child's processor time, its own children's included, to its parent's children's
// time. What the child had used at its last reading its own rates showed: only the rest counts, and it is
// the children's in proportion to what each used when last read (an idle one that ended too owns none of
// it). A gain with no child read is the parent's own children's. The parent may be read before the
// reaping; its next reading takes it then.
TEST(ProcessSampler, ProcessorTimeOfEndedChildrenCountsOnce) {
    for (const bool reapedLate : {false, true}) {
        SCOPED_TRACE(reapedLate ? "reaped after the parent's reading" : "reaped before");
        Rig rig;
        auto busy = info(71, 0);
        busy.ppid = 70;
        auto idle = info(72, 0.25);
        idle.ppid = 70;
        rig.procs.add(info(70, 0));
        rig.procs.add(71, {busy, "/usr/bin/cc1", {}, {}, {}});
        rig.procs.add(72, {idle, "/usr/bin/sleep", {}, {}, {}});
        rig.sampler.sample();

        rig.clock.advance(2);
        rig.procs.find(71)->info->userNanos = 2'000'000'000;
        rig.procs.find(70)->info->childUserNanos = 500'000'000;  // a child no reading met
        auto r = rig.sampler.sample();
        EXPECT_DOUBLE_EQ(rig.find(r, 71)->cpuPercent, 100);
        ASSERT_EQ(r.ended.size(), 1u);
        EXPECT_DOUBLE_EQ(r.ended[0].cpuPercent, 25);
        EXPECT_TRUE(r.ended[0].owners.empty());
        const double busyStart = rig.find(r, 71)->startTime;

        // Both end: the busy one had used 0.5 s more.
        rig.clock.advance(2);
        rig.procs.remove(71);
        rig.procs.remove(72);
        const auto reap = [&] {
            rig.procs.find(70)->info->childUserNanos = 500'000'000 + 2'500'000'000 + 250'000'000;
        };
        if (reapedLate) {
            r = rig.sampler.sample();
            EXPECT_TRUE(r.ended.empty());
            rig.clock.advance(2);
        }
        reap();
        r = rig.sampler.sample();
        ASSERT_EQ(r.ended.size(), 1u);
        EXPECT_EQ(r.ended[0].pid, 70);
        EXPECT_DOUBLE_EQ(r.ended[0].cpuPercent, 25);
        EXPECT_EQ(r.ended[0].owners, (std::vector<ProcessSampler::EndedTime::Owner>{{71, busyStart, 1}}));

        rig.clock.advance(2);
        EXPECT_TRUE(rig.sampler.sample().ended.empty()) << "taken once";
    }
}

// The process table, its sampler and the grouper, as a tick composes them, with programs named by their
// paths.
struct AppRig : Rig {
    AppGrouper grouper{procs,
                       std::make_shared<platform::AppEntries>(
                           platform::FsRoot(std::filesystem::path(KORVISTA_FIXTURES) / "Sampling" / "apps"),
                           std::vector<std::string>{"/usr/share"})};
    void add(std::int32_t pid, std::int32_t ppid, const char* program, double cpuSeconds) {
        auto p = info(pid, cpuSeconds);
        p.ppid = ppid;
        p.name = program;
        procs.add(pid, {p, std::string("/usr/bin/") + program, {}, {}, {}});
    }
    void use(std::int32_t pid, double cpuSeconds) {
        procs.find(pid)->info->userNanos += static_cast<std::uint64_t>(cpuSeconds * 1e9);
    }
    void reap(std::int32_t pid, double cpuSeconds) {
        procs.find(pid)->info->childUserNanos += static_cast<std::uint64_t>(std::llround(cpuSeconds * 1e9));
    }
    std::vector<AppGroup> tick(double seconds = 2) {
        clock.advance(seconds);
        auto r = sampler.sample();
        return grouper.group(std::move(r.samples), r.ended);
    }
    static double cpuOf(const std::vector<AppGroup>& apps, const std::string& id) {
        for (const auto& a : apps)
            if (a.id == id) return a.cpuPercent;
        return -1.0;  // no such app
    }
    static double total(const std::vector<AppGroup>& apps) {
        double sum = 0;
        for (const auto& a : apps) sum += a.cpuPercent;
        return sum;
    }
};

// From the process table to the apps: a process born and ended between two readings counts to the app of
// the parent whose children's time took it in; one read before it ended counts to its own app, even with no
// member left running.
TEST(ProcessSampler, EndedProcessesCountToTheirApps) {
    AppRig rig;
    rig.add(80, 50, "make", 0);
    rig.add(81, 80, "cc1", 0);
    rig.add(82, 80, "ld", 0);
    rig.grouper.group(rig.sampler.sample().samples);

    // A script make started ran 0.4 s and ended unseen; the compiler and the linker used 1.6 s each.
    rig.reap(80, 0.4);
    rig.use(81, 1.6);
    rig.use(82, 1.6);
    auto apps = rig.tick();
    EXPECT_DOUBLE_EQ(AppRig::cpuOf(apps, "tool:make"), 20);
    EXPECT_DOUBLE_EQ(AppRig::cpuOf(apps, "tool:cc1"), 80);

    // The compiler ends after 0.4 s more, and make reaps it only after the next reading: its app, with no
    // member left, has them then, and wrote nothing of its own (its bytes reach make's counters).
    rig.procs.remove(81);
    EXPECT_DOUBLE_EQ(AppRig::cpuOf(rig.tick(), "tool:cc1"), -1) << "no app";
    rig.reap(80, 2.0);  // the compiler's 2 s
    apps = rig.tick();
    EXPECT_DOUBLE_EQ(AppRig::cpuOf(apps, "tool:cc1"), 20);
    EXPECT_DOUBLE_EQ(AppRig::cpuOf(apps, "tool:make"), 0);
    EXPECT_DOUBLE_EQ(AppRig::cpuOf(apps, "tool:ld"), 0);
    for (const auto& a : apps) {
        if (a.id == "tool:cc1") {
            EXPECT_EQ(a.diskWriteRate, 0.0) << "measured: nothing of its own";
        }
    }
    EXPECT_DOUBLE_EQ(rig.grouper.unattributedCpuPercent(), 0);
}

// What ended processes used after their last readings is split among them by what each was using then, to
// whichever app each was in: a wrapper that idled gets little, the worker below it its tail. None gets more
// than it could have used at that pace, and what no ended process could have used (children no reading met)
// stays with the reaper's app. The sum is the kernel's.
TEST(ProcessSampler, EndedTimeIsSplitByWhatEachUsedLast) {
    struct Case {
        const char* what;
        double wrapperUse;  // in the one interval it was read, seconds (negative: no wrapper)
        bool workerRead;    // the worker was met by a reading before it ended
        double workerApp, wrapperApp, loopApp;
    };
    // The worker uses 3 s in all (2 s of them, when read, shown by its readings), the wrapper what it shows.
    const Case cases[] = {
        {"flat: a loop's busy child", -1, true, 50, -1, 0},
        {"behind a wrapper that idled", 0.02, true, 50 * 100. / 101, 50 * 1. / 101, 0},
        {"behind a wrapper doing some work", 0.5, true, 40, 10, 0},
        {"a worker no reading met, below a wrapper one did", 0.5, false, -1, 25, 125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppRig rig;
        rig.add(50, 40, "loop", 0);
        const bool wrapped = c.wrapperUse >= 0;
        if (wrapped) rig.add(51, 50, "wrapper", 0);
        if (c.workerRead) rig.add(52, wrapped ? 51 : 50, "worker", 0);
        rig.grouper.group(rig.sampler.sample().samples);

        double shown = 0;
        if (wrapped) rig.use(51, c.wrapperUse), shown += c.wrapperUse;
        if (c.workerRead) rig.use(52, 2), shown += 2;
        auto apps = rig.tick();
        EXPECT_DOUBLE_EQ(AppRig::total(apps), shown / 2 * 100);

        // Both end; the loop reaps what they used in all.
        rig.procs.remove(51);
        rig.procs.remove(52);
        rig.reap(50, std::max(c.wrapperUse, 0.0) + 3);
        apps = rig.tick();
        EXPECT_NEAR(AppRig::cpuOf(apps, "tool:worker"), c.workerApp, 1e-9);
        EXPECT_NEAR(AppRig::cpuOf(apps, "tool:wrapper"), c.wrapperApp, 1e-9);
        EXPECT_NEAR(AppRig::cpuOf(apps, "tool:loop"), c.loopApp, 1e-9);
        EXPECT_NEAR(AppRig::total(apps), c.workerRead ? 50 : 150, 1e-9) << "the kernel's sum, counted once";
        EXPECT_DOUBLE_EQ(rig.grouper.unattributedCpuPercent(), 0);
    }
}

// A job whose shell ended is handed to a subreaper up the line (a user's service manager, a terminal
// multiplexer's server) or init, which reaps it. Its time reaches that reaper's children's time, not the
// shell's parent's: what its readings showed is taken off there and its tail goes to its own app, once.
TEST(ProcessSampler, AJobReapedBySubreaperCountsOnce) {
    for (const bool reaperReadFirst : {false, true}) {
        SCOPED_TRACE(reaperReadFirst ? "reaped after the reaper's reading" : "reaped before");
        AppRig rig;
        rig.add(60, 1, "manager", 0);
        rig.add(61, 60, "terminal", 0);
        rig.add(62, 61, "shell", 0);
        rig.add(63, 62, "job", 0);
        rig.grouper.group(rig.sampler.sample().samples);
        rig.use(62, 0.1);
        rig.use(63, 2);
        rig.tick();
        rig.use(63, 4);
        EXPECT_DOUBLE_EQ(AppRig::cpuOf(rig.tick(), "tool:job"), 200);

        // The shell ends and the terminal reaps it (0.1 s and a tail of 0.1 s); the job, handed to the
        // manager, ends after 0.5 s more and the manager reaps it: 6.5 s.
        rig.procs.remove(62);
        rig.procs.remove(63);
        rig.reap(61, 0.2);
        if (reaperReadFirst) {
            const auto apps = rig.tick();
            EXPECT_NEAR(AppRig::total(apps), 5, 1e-9);
        }
        rig.reap(60, 6.5);
        const auto apps = rig.tick();
        EXPECT_NEAR(AppRig::cpuOf(apps, "tool:job"), 25, 1e-9);
        EXPECT_NEAR(AppRig::cpuOf(apps, "tool:manager"), 0, 1e-9);
        EXPECT_NEAR(AppRig::total(apps), reaperReadFirst ? 25 : 30, 1e-9) << "no second count";
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(AppRig::total(rig.tick()), 0, 1e-9);
    }
}

// A program starts thousands of processes and ends; they are handed to a subreaper and end in the next
// interval, while others it started came and went unseen. Each process's time is counted once, and no app
// reads more than its processes used: the thousands' readings showed all they used.
TEST(ProcessSampler, AStormOfProcessesIsCountedOnce) {
    AppRig rig;
    rig.add(41, 1, "manager", 0);
    rig.add(40, 41, "terminal", 0);
    rig.add(90, 40, "storm", 0);
    rig.grouper.group(rig.sampler.sample().samples);
    constexpr int kSleepers = 3000;
    for (int i = 0; i < kSleepers; ++i) rig.add(1000 + i, 90, "sleep", 0.001);
    rig.use(90, 1.5);
    auto apps = rig.tick();
    EXPECT_NEAR(AppRig::cpuOf(apps, "tool:sleep"), kSleepers * 0.001 / 2 * 100, 1e-6);
    EXPECT_NEAR(AppRig::cpuOf(apps, "tool:storm"), 75, 1e-9);

    // It starts 3,000 more that use 3 s in all, unseen, and ends 0.2 s later; the terminal reaps it. The
    // manager, a subreaper, takes in the sleepers; all but one end, and it reaps them.
    rig.procs.remove(90);
    for (int i = 1; i < kSleepers; ++i) rig.procs.remove(1000 + i);
    rig.procs.find(1000)->info->ppid = 41;
    rig.reap(40, 1.5 + 0.2 + 3);
    rig.reap(41, (kSleepers - 1) * 0.001);
    apps = rig.tick();
    EXPECT_NEAR(AppRig::cpuOf(apps, "tool:sleep"), 0, 1e-6) << "their readings showed it all";
    EXPECT_NEAR(AppRig::cpuOf(apps, "tool:manager"), 0, 1e-6);
    EXPECT_LE(AppRig::cpuOf(apps, "tool:storm"), 75 + 1e-9) << "no faster than it went";
    EXPECT_NEAR(AppRig::total(apps), 160, 1e-6) << "3.2 s in 2 s, once";
    EXPECT_DOUBLE_EQ(rig.grouper.unattributedCpuPercent(), 0);
}

// A short namesake of a writer ends, and its tail reaches their app in a tick with no member left running:
// that tick measured the app's storage too (the namesake's bytes reach its reaper's counters). The window
// keeps the writer's bytes, and the writer is listed among the disk's writers.
TEST(ProcessSampler, AWriterBesideAnEndedNamesakeIsListedWithItsBytes) {
    AppRig rig;
    test::ClockedStore history;
    double date = history.clock.now();
    const auto record = [&](std::vector<AppGroup> apps) {
        auto s = test::snapshotAt(date += 2, 2);
        s.apps = std::move(apps);
        history.feed(s);
    };
    rig.add(70, 1, "bash", 0);
    rig.add(72, 70, "dd", 0);
    rig.grouper.group(rig.sampler.sample().samples);
    rig.use(72, 1);
    record(rig.tick());
    rig.procs.remove(72);
    rig.reap(70, 1.4);
    auto apps = rig.tick();
    ASSERT_NEAR(AppRig::cpuOf(apps, "tool:dd"), 20, 1e-9) << "its tail, with no member left";
    record(std::move(apps));
    rig.add(71, 70, "dd", 0);
    std::uint64_t written = 0;
    for (int i = 0; i < 155; ++i) {
        *rig.procs.find(71)->info->writtenBytes += 1'000'000;
        written += 1'000'000;  // its first reading counts from its start
        record(rig.tick());
    }
    history.writeHeldWindows();
    const auto writers = history.store.reader().topWriters(0, 5);
    ASSERT_EQ(writers.apps.size(), 1u) << "one window, holding the namesake's tick";
    EXPECT_EQ(writers.apps[0].appID, "tool:dd");
    EXPECT_GT(writers.apps[0].bytes, 0.9 * static_cast<double>(written)) << "all but the next window's";
}

TEST(ProcessSampler, PathIsResolvedOncePerProcess) {
    Rig rig;
    rig.procs.add(30, {info(30, 0), "/usr/bin/first", {}, {}, {}});
    rig.sampler.sample();
    rig.procs.find(30)->path = "/usr/bin/second";
    EXPECT_EQ(rig.sampler.sample().samples[0].path, "/usr/bin/first");
    rig.procs.add(31, {info(31, 0), std::nullopt, {}, {}, {}});
    rig.sampler.sample();
    rig.procs.find(31)->path = "/usr/bin/late";  // an unresolved path is not retried while the process lives
    const auto r = rig.sampler.sample();
    EXPECT_FALSE(rig.find(r, 31)->path);
    EXPECT_EQ(rig.find(r, 31)->name, "short31");

    // An exec keeps the pid and the start but gives a new short name: the path is read again.
    rig.procs.find(30)->info->name = "second";
    const auto after = rig.sampler.sample();
    const auto* execd = rig.find(after, 30);
    EXPECT_EQ(execd->path, "/usr/bin/second");
    EXPECT_EQ(execd->name, "second");
}

// The kernel adds a reaped child's storage totals to its parent's counters; the child's own rates already
// showed them, so the parent's next deltas leave them out (never below zero), and only those. The child may
// leave the listing, or still be listed (a listing kept while no task was made) and be found gone.
TEST(ProcessSampler, StorageOfAReapedChildIsCountedOnce) {
    for (const bool stillListed : {false, true}) {
        SCOPED_TRACE(stillListed ? "still listed" : "unlisted");
        Rig rig;
        auto parent = info(70, 0);
        parent.readBytes = parent.writtenBytes = 1000;
        auto child = info(71, 0);
        child.ppid = 70;
        child.readBytes = 0;
        child.writtenBytes = 0;
        rig.procs.add(70, {parent, "/usr/bin/fio", {}, {}, {}});
        rig.procs.add(71, {child, "/usr/bin/fio", {}, {}, {}});
        rig.sampler.sample();

        rig.clock.advance(2);
        rig.procs.find(71)->info->writtenBytes = 200'000'000;  // the child writes 100 MB/s
        rig.procs.find(71)->info->readBytes = 10'000;
        auto r = rig.sampler.sample();
        EXPECT_DOUBLE_EQ(rig.find(r, 71)->diskWriteRate.value(), 100'000'000);

        // The child ends and is reaped: the parent's counters take in its totals, plus 2,000 bytes of its
        // own.
        rig.clock.advance(2);
        if (stillListed)
            rig.procs.find(71)->info.reset();
        else
            rig.procs.remove(71);
        rig.procs.find(70)->info->writtenBytes = 1000 + 200'000'000 + 2000;
        rig.procs.find(70)->info->readBytes = 1000 + 4000;  // less than the child's read: never below zero
        r = rig.sampler.sample();
        EXPECT_DOUBLE_EQ(rig.find(r, 70)->diskWriteRate.value(), 1000);
        EXPECT_DOUBLE_EQ(rig.find(r, 70)->diskReadRate.value(), 0);

        // What was taken out is not taken again, and what was left over goes after two calls.
        rig.clock.advance(2);
        *rig.procs.find(70)->info->writtenBytes += 4000;
        *rig.procs.find(70)->info->readBytes += 8000;
        r = rig.sampler.sample();
        EXPECT_DOUBLE_EQ(rig.find(r, 70)->diskWriteRate.value(), 2000);
        EXPECT_DOUBLE_EQ(rig.find(r, 70)->diskReadRate.value(), 1000)
            << "6,000 of the child's 10,000 were left to take";
        rig.clock.advance(2);
        *rig.procs.find(70)->info->readBytes += 8000;
        EXPECT_DOUBLE_EQ(rig.find(rig.sampler.sample(), 70)->diskReadRate.value(), 4000);
    }
}

// A shell runs a subshell that runs a writer; the writer ends, the subshell reaps it and ends, and the shell
// reaps the subshell, all within one interval. The shell's counters then take in the writer's totals by way
// of the subshell's, which were last read before the writer ended: the writer's bytes, shown by its own
// rates, must not come back as the shell's. Only what no reading showed stays with the shell.
TEST(ProcessSampler, StorageOfAChainThatEndsInOneIntervalIsCountedOnce) {
    Rig rig;
    auto shell = info(80, 0);
    auto subshell = info(81, 0);
    subshell.ppid = 80;
    auto writer = info(82, 0);
    writer.ppid = 81;
    rig.procs.add(80, {shell, "/usr/bin/bash", {}, {}, {}});
    rig.procs.add(81, {subshell, "/usr/bin/bash", {}, {}, {}});
    rig.procs.add(82, {writer, "/usr/bin/cp", {}, {}, {}});
    rig.sampler.sample();

    rig.clock.advance(2);
    rig.procs.find(82)->info->writtenBytes = 200'000'000;
    auto r = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(rig.find(r, 82)->diskWriteRate.value(), 100'000'000);
    EXPECT_EQ(rig.find(r, 80)->diskWriteRate, 0);

    // The writer wrote 4,000 more before it ended, the subshell 1,000 of its own, the shell 2,000.
    rig.clock.advance(2);
    rig.procs.remove(82);
    rig.procs.remove(81);
    rig.procs.find(80)->info->writtenBytes = 200'000'000 + 4000 + 1000 + 2000;
    r = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(rig.find(r, 80)->diskWriteRate.value(), 3500);
    rig.clock.advance(2);
    *rig.procs.find(80)->info->writtenBytes += 600;
    EXPECT_DOUBLE_EQ(rig.find(rig.sampler.sample(), 80)->diskWriteRate.value(), 300);
}

// Each process's rate covers the time between its own two readings: a slow first walk (every folder opened)
// must not make the first interval look longer than it was.
TEST(ProcessSampler, RatesUseTheTimeOfEachReading) {
    Rig rig;
    rig.procs.add(10, {info(10, 0), "/usr/bin/a", {}, {}, {}});
    rig.procs.add(20, {info(20, 0), "/usr/bin/b", {}, {}, {}});
    bool slow = true;
    rig.procs.onInfo = [&](std::int32_t pid) {
        if (pid == 20 && slow) rig.clock.advance(0.5);
    };
    rig.sampler.sample();
    slow = false;
    rig.clock.advance(2);
    rig.procs.find(10)->info->userNanos = 2'500'000'000;
    rig.procs.find(20)->info->userNanos = 2'000'000'000;
    const auto r = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(rig.find(r, 10)->cpuPercent, 100) << "read 2.5 s apart";
    EXPECT_DOUBLE_EQ(rig.find(r, 20)->cpuPercent, 100) << "read 2 s apart";
}

TEST(ProcessSampler, StorageRatesOnlyBetweenTwoReadableCounters) {
    Rig rig;
    auto p = info(40, 0);
    p.readBytes = 1000;
    p.writtenBytes = 0;
    auto q = info(41, 0);  // another user's: no storage counters
    q.readBytes.reset();
    q.writtenBytes.reset();
    rig.procs.add(40, {p, "/usr/bin/a", {}, {}, {}});
    rig.procs.add(41, {q, "/usr/bin/b", {}, {}, {}});
    rig.sampler.sample();
    rig.clock.advance(2);
    rig.procs.find(40)->info->readBytes = 5000;
    rig.procs.find(40)->info->writtenBytes = 600;
    rig.procs.find(41)->info->readBytes = 90'000'000'000;  // now readable: no reference yet
    const auto r = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(rig.find(r, 40)->diskReadRate.value(), 2000);
    EXPECT_DOUBLE_EQ(rig.find(r, 40)->diskWriteRate.value(), 300);
    EXPECT_EQ(rig.find(r, 41)->diskReadRate, std::nullopt) << "unreadable at the interval's start: unknown";
    rig.clock.advance(2);
    rig.procs.find(41)->info->readBytes = 90'000'000'400;
    EXPECT_DOUBLE_EQ(rig.find(rig.sampler.sample(), 41)->diskReadRate.value(), 200);
}

TEST(ProcessSampler, ListedOnlyProcessUsesTheListing) {
    Rig rig;
    rig.rows = {Listed{50, 7, 0, 10.0, 20480 * 1024, "sshd"}};
    rig.procs.add(50, {std::nullopt, {}, {}, {}, {}});  // listed by the kernel, but unreadable
    rig.procs.denied.insert(50);
    const auto first = rig.sampler.sample();
    ASSERT_EQ(first.samples.size(), 1u);
    const auto& s = first.samples[0];
    EXPECT_FALSE(s.hasDetails);
    EXPECT_EQ(first.restricted, 1);
    EXPECT_EQ(s.ppid, 7);
    EXPECT_EQ(s.uid, 0u);
    EXPECT_EQ(s.name, "sshd");
    EXPECT_FALSE(s.path);
    EXPECT_EQ(s.memory, 20480u * 1024);
    EXPECT_DOUBLE_EQ(s.cpuTime, 10);
    EXPECT_EQ(s.cpuPercent, 0);

    rig.clock.advance(2);
    const auto second = rig.sampler.sample();
    EXPECT_EQ(second.samples[0].startTime, s.startTime);  // the synthetic start time is stable
    EXPECT_EQ(rig.listings, 1);                           // within the listing interval

    rig.rows[0].cpuSeconds = 12.5;
    rig.clock.advance(3);
    const auto third = rig.sampler.sample();
    EXPECT_EQ(rig.listings, 2);
    EXPECT_DOUBLE_EQ(third.samples[0].cpuPercent, 2.5 / 5 * 100);  // over the 5 s between the listings
    EXPECT_DOUBLE_EQ(third.samples[0].cpuTime, 12.5);

    // A pid neither readable nor listed yields no sample at all.
    rig.procs.add(51, {std::nullopt, {}, {}, {}, {}});
    EXPECT_EQ(rig.sampler.sample().samples.size(), 1u);
}

TEST(ProcessSampler, ListingRunsOnlyWhileSomeProcessCannotBeRead) {
    Rig rig;
    rig.rows = {Listed{90, 1, 0, 1, 4096, "hidden"}};
    rig.procs.add(info(89, 0));
    rig.procs.add(90, {std::nullopt, {}, {}, {}, {}});  // ended between the listing and the read
    rig.sampler.sample();
    rig.clock.advance(10);
    EXPECT_EQ(rig.sampler.sample().samples.size(), 1u);
    EXPECT_EQ(rig.listings, 0) << "every process that is there was read";

    rig.procs.denied.insert(90);  // there, but this user may not read it
    rig.clock.advance(2);
    const auto r = rig.sampler.sample();
    EXPECT_EQ(rig.listings, 1);
    ASSERT_TRUE(rig.find(r, 90));
    EXPECT_FALSE(rig.find(r, 90)->hasDetails);

    rig.procs.remove(90);
    rig.procs.denied.clear();
    rig.clock.advance(10);
    rig.sampler.sample();
    rig.procs.add(90, {std::nullopt, {}, {}, {}, {}});
    rig.clock.advance(10);
    EXPECT_EQ(rig.listings, 1) << "nothing unreadable: no listing, and the old one is dropped";
    EXPECT_FALSE(rig.find(rig.sampler.sample(), 90));
}

TEST(ProcessSampler, ListingIntervalFollowsTheOwner) {
    Rig rig;
    rig.procs.add(info(1, 0));
    rig.procs.add(2, {std::nullopt, {}, {}, {}, {}});
    rig.procs.denied.insert(2);
    rig.sampler.sample();
    rig.sampler.setListInterval(15);
    rig.clock.advance(10);
    rig.sampler.sample();
    EXPECT_EQ(rig.listings, 1);
    rig.clock.advance(5);
    rig.sampler.sample();
    EXPECT_EQ(rig.listings, 2);
}

TEST(ProcessSampler, HelperFiguresForProcessesThatCannotBeRead) {
    Rig rig;
    rig.rows = {Listed{60, 1, 0, 1, 4096, "daemon"}, Listed{61, 1, kMe, 0, 0, "mine"}};
    rig.procs.add(60, {std::nullopt, {}, {}, {}, {}});
    rig.procs.denied.insert(60);
    rig.procs.add(info(61, 0));
    std::vector<std::vector<std::int32_t>> asked;
    rig.sampler.setPrivilegedUsage([&](const std::vector<std::int32_t>& pids) {
        asked.push_back(pids);
        std::map<std::int32_t, PrivilegedUsage> out;
        const double cpu = asked.size() == 1 ? 1e9 : 2e9;
        const std::uint64_t energy = asked.size() == 1 ? 0 : 5'000'000'000;
        out.emplace(60, PrivilegedUsage(1'600'000'000, 7 << 20, static_cast<std::uint64_t>(cpu), 0, 0, energy,
                                        std::string("/usr/sbin/daemon")));
        return out;
    });
    const auto first = rig.sampler.sample();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::vector<std::int32_t>{60}));  // only other users' processes are asked for
    const auto* d = rig.find(first, 60);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->hasDetails);
    EXPECT_EQ(first.restricted, 0);
    EXPECT_EQ(d->memory, 7u << 20);
    EXPECT_EQ(d->startTime, 1'600'000'000);
    EXPECT_EQ(d->path, "/usr/sbin/daemon");
    EXPECT_EQ(d->name, "daemon");
    rig.clock.advance(2);
    const auto second = rig.sampler.sample();
    EXPECT_EQ(asked.size(), 2u);  // asked on every call, not only after a listing
    EXPECT_DOUBLE_EQ(rig.find(second, 60)->cpuPercent, 50);
    EXPECT_EQ(rig.find(second, 60)->neuralMemory, std::nullopt) << "the helper reads no neural processor";
    EXPECT_FALSE(first.energyCounted) << "a helper that counts no energy measured none";
    EXPECT_TRUE(second.energyCounted);
    EXPECT_DOUBLE_EQ(rig.find(second, 60)->powerWatts.value_or(0), 2.5);
}

TEST(ProcessSampler, HelperStorageBytesForOtherUsersWhenTheStartMatches) {
    Rig rig;
    auto root = info(80, 1, 1'700'000'000, 0);  // another user's: stat readable, io and exe not
    root.readBytes.reset();
    root.writtenBytes.reset();
    auto reused = info(81, 1, 1'700'000'000, 0);
    reused.readBytes.reset();
    reused.writtenBytes.reset();
    rig.procs.add(80, {root, std::nullopt, {}, {}, {}});
    rig.procs.add(81, {reused, std::nullopt, {}, {}, {}});
    rig.procs.add(info(82, 1));  // our own: read directly, never asked for
    std::vector<std::vector<std::int32_t>> asked;
    std::uint64_t read = 1000;
    rig.sampler.setPrivilegedUsage([&](const std::vector<std::int32_t>& pids) {
        asked.push_back(pids);
        std::map<std::int32_t, PrivilegedUsage> out;
        out.emplace(80, PrivilegedUsage(1'700'000'000.25, 0, 0, read, 10, 0, std::string("/usr/sbin/d")));
        // Pid 81 now names another process than the one the helper read.
        out.emplace(81, PrivilegedUsage(1'700'000'000.2, 0, 0, 5, 5, 0, std::string("/usr/sbin/old")));
        return out;
    });
    const auto first = rig.sampler.sample();
    EXPECT_EQ(asked.front(), (std::vector<std::int32_t>{80, 81}));
    EXPECT_EQ(rig.find(first, 80)->path, "/usr/sbin/d");
    EXPECT_EQ(rig.find(first, 80)->memory, 1u << 20) << "memory stays the kernel's own reading";
    EXPECT_FALSE(rig.find(first, 81)->path) << "a start 50 ms apart is another process";
    EXPECT_EQ(first.restricted, 1) << "only 81 has storage counters from neither source";
    // The helper's counters do not open the descriptors: what both hold stays out of sight.
    EXPECT_EQ(first.unreadable, (std::vector<std::int32_t>{80, 81}));
    rig.clock.advance(2);
    read = 5000;
    const auto second = rig.sampler.sample();
    EXPECT_EQ(rig.find(second, 80)->diskReadRate, 2000);
    // Counters from neither source: unmeasured, not 0 bytes.
    EXPECT_EQ(rig.find(second, 81)->diskReadRate, std::nullopt);
    EXPECT_EQ(rig.find(second, 81)->diskWriteRate, std::nullopt);
    EXPECT_EQ(rig.find(second, 82)->diskReadRate, 0) << "our own, read directly";

    // The helper stops answering, then comes back: the interval without its reading at the start is
    // unmeasured too, and the next one is measured again.
    bool answering = false;
    rig.sampler.setPrivilegedUsage([&](const std::vector<std::int32_t>&) {
        std::map<std::int32_t, PrivilegedUsage> out;
        if (answering)
            out.emplace(80, PrivilegedUsage(1'700'000'000.25, 0, 0, read, 10, 0, std::string("/usr/sbin/d")));
        return out;
    });
    for (const auto& [answers, rate] :
         {std::pair{false, std::optional<double>()}, std::pair{true, std::optional<double>()},
          std::pair{true, std::optional<double>(500)}}) {
        answering = answers;
        rig.clock.advance(2);
        read += 1000;
        EXPECT_EQ(rig.find(rig.sampler.sample(), 80)->diskReadRate, rate) << answers;
    }
}

TEST(ProcessSampler, FailedPidListIsSkipped) {
    Rig rig;
    rig.procs.add(info(70, 1));
    rig.sampler.sample();
    auto saved = *rig.procs.find(70);
    rig.procs.clear();
    rig.clock.advance(2);
    const auto failed = rig.sampler.sample();
    EXPECT_TRUE(failed.samples.empty());
    EXPECT_EQ(failed.restricted, 0);
    rig.procs.add(70, saved);
    rig.procs.find(70)->info->userNanos = 3'000'000'000;
    rig.clock.advance(2);
    // Measured against the last good reading, across the 4 s gap.
    EXPECT_DOUBLE_EQ(rig.sampler.sample().samples[0].cpuPercent, 50);
}

TEST(ProcessSampler, StoppedProcessIsPaused) {
    Rig rig;
    auto p = info(80, 0);
    p.status = platform::kProcessStopped;
    rig.procs.add(p);
    EXPECT_TRUE(rig.sampler.sample().samples[0].isPaused);
}

TEST(ProcessSampler, NameRules) {
    platform::ProcessInfo bsd;
    bsd.name = "kname";
    platform::ProcessInfo evil;
    evil.name = "\x1B[2J\n";
    const struct {
        const platform::ProcessInfo* bsd;
        std::optional<std::string> path;
        const char* command;
        const char* name;
    } cases[] = {
        {&bsd, "/usr/lib/firefox/firefox", "firefox-bin", "firefox"},
        {&bsd, "/opt/tool/", "", "tool"},
        {&bsd, std::nullopt, "/usr/sbin/sshd", "sshd"},
        {&bsd, std::nullopt, "kworker/0:1-events", "kworker/0:1-events"},  // a short name, not a path
        {&bsd, std::nullopt, "Web Content", "Web Content"},
        {&bsd, std::nullopt, "", "kname"},
        {nullptr, std::nullopt, "", "?"},
        {nullptr, "/", "", "?"},
        // A name is the process's own choice: it is shown on one line, in UTF-8.
        {&bsd, std::nullopt, "two\nlines\t", "two?lines?"},
        {&bsd, "/tmp/odd\xFF\xFEname", "", "odd\uFFFD\uFFFDname"},
        {&evil, std::nullopt, "", "?[2J?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessSampler::name(c.bsd, c.path, c.command), c.name) << c.command;
}

TEST(ProcessSampler, FullNameFromTheArgumentsOfACutShortName) {
    using Args = std::vector<std::string>;
    const struct {
        const char* shortName;
        Args arguments;
        std::optional<std::string> name;
    } cases[] = {
        {"settings_file_f", {"/usr/libexec/settings_file_filter", "--daemon"}, "settings_file_filter"},
        {"settings_file_f", {"settings_file_filter"}, "settings_file_filter"},
        // A title the program wrote over its arguments.
        {"gnome-shell-cal",
         {"/usr/libexec/gnome-shell-calendar-server --replace"},
         "gnome-shell-calendar-server"},
        {"settings_file_f", {"/usr/bin/settings_file_f"}, std::nullopt},  // not cut after all
        {"settings_file_f", {"/usr/bin/python3", "settings_file_filter.py"}, std::nullopt},
        {"settings_file_f", {"sshd: settings_file_filter"}, std::nullopt},
        {"settings_file_f", {"/"}, std::nullopt},
        {"settings_file_f", {}, std::nullopt},
        {"short", {"/usr/bin/shortened"}, std::nullopt},  // the kernel kept it whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessSampler::nameFromArguments(c.shortName, c.arguments), c.name) << c.shortName;
}

// Another user's program whose path is hidden is named from its command line, read once while it lives; a
// program whose path is known, or whose short name is whole, costs no read.
TEST(ProcessSampler, OtherUsersProgramsAreNamedFromTheirCommandLine) {
    Rig rig;
    std::map<std::int32_t, int> reads;
    rig.procs.onArguments = [&](std::int32_t pid) { ++reads[pid]; };
    auto cut = info(40, 0, 1'700'000'000, 0);
    cut.name = "settings_file_f";
    rig.procs.add(40, {cut, std::nullopt, {"/usr/libexec/settings_file_filter"}, {}, {}});
    auto own = info(41, 0);
    own.name = "settings_file_f";
    rig.procs.add(41,
                  {own, "/usr/libexec/settings_file_filter", {"/usr/libexec/settings_file_filter"}, {}, {}});
    rig.procs.add(42, {info(42, 0, 1'700'000'000, 0), std::nullopt, {"/usr/sbin/short42-daemon"}, {}, {}});
    for (int i = 0; i < 3; ++i) {
        const auto r = rig.sampler.sample();
        EXPECT_EQ(rig.find(r, 40)->name, "settings_file_filter");
        EXPECT_EQ(rig.find(r, 41)->name, "settings_file_filter");
        EXPECT_EQ(rig.find(r, 42)->name, "short42");
        rig.clock.advance(2);
    }
    EXPECT_EQ(reads, (std::map<std::int32_t, int>{{40, 1}}));

    // The pid used again by another program: its command line is read anew.
    cut.startSeconds += 100;
    rig.procs.add(40, {cut, std::nullopt, {"/usr/libexec/settings_file_fixer"}, {}, {}});
    EXPECT_EQ(rig.find(rig.sampler.sample(), 40)->name, "settings_file_fixer");
    EXPECT_EQ(reads[40], 2);
}

TEST(ProcessSampler, ParsesTheListing) {
    const auto rows = ProcessSampler::parsePS(
        "  412     1   501 1-00:00:01.50  20480 /Applications/Some App.app/Contents/MacOS/Some App\n"
        "\n"
        "    2     0     0 00:00:00     0 kthreadd\n"
        "  905   904  1000 01:02:03  1024 Web Content\n"
        "  906   904  1000 01:02:03  1024  two leading blanks\n"
        "  bad     1     0 00:00:00     0 x\n"
        "    7     1    -1 00:00:00     0 negative-uid\n"
        "    8     1     0 00:00:00   12k bad-rss\n"
        "    9     1     0 00:00:00     0\n"
        "   10     1     0 00:00:00     0 \n"
        "   11     1     0 garbage     0 zero-time");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (Listed{412, 1, 501, 86'401.5, 20'971'520,
                               "/Applications/Some App.app/Contents/MacOS/Some App"}));
    EXPECT_EQ(rows[1], (Listed{2, 0, 0, 0, 0, "kthreadd"}));
    EXPECT_EQ(rows[2].command, "Web Content");
    EXPECT_DOUBLE_EQ(rows[2].cpuSeconds, 3723);
    EXPECT_EQ(rows[3].command, " two leading blanks");
    EXPECT_EQ(rows[4].pid, 11);
    EXPECT_EQ(rows[4].cpuSeconds, 0);
}

TEST(ProcessSampler, ParsesTimeColumns) {
    const std::pair<const char*, double> cases[] = {
        {"12:34.56", 754.56},
        {"1:02:03", 3723},
        {"2-01:00:00", 176'400},
        {"00:00:00", 0},
        {"x-00:10", 10},
        {"1::30", 90},
        {"", 0},
        {"abc", 0},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_NEAR(ProcessSampler::parseCPUTime(text), seconds, 1e-9) << text;
}

// The system's own `ps` with the listing's arguments, parsed: this process is in it.
TEST(ProcessSampler, ListsThisMachinesProcesses) {
    const auto rows = ProcessSampler::listProcesses();
    const auto me = ::getpid();
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Listed& r) { return r.pid == me; });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->uid, ::getuid());
    EXPECT_FALSE(it->command.empty());
    EXPECT_GT(it->residentBytes, 0u);
}

}  // namespace
}  // namespace korvista
