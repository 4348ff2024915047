#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "KorvistaCore/Services/TickPipeline.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

using namespace korvista;
namespace fs = std::filesystem;

namespace {

// The pipeline on its own serial queue, as the application runs it, over a private history file, a manual
// clock, memory settings and a project scanner that lists no sockets. Every output notes what it was and
// whether it came on the pipeline's queue.
struct PipelineFixture : ::testing::Test {
    PipelineFixture() {
        static int counter = 0;
        folder = fs::path(test::homeDir()) / ("pipeline-" + std::to_string(++counter));
        fs::create_directories(folder);
        TickPipeline::Environment env;
        env.defaults = &defaults;
        env.clock = &clock;
        env.historyURL = folder / "history.sqlite";
        env.alertLogPath = folder / "alerts.json";
        env.makeScanner = [] {
            return std::make_unique<ProjectScanner>(ProjectScanner::Environment{
                test::homeDir(), platform::FsRoot::system(), [] { return ProjectScanner::SocketMap{}; }});
        };
        env.accessories = [this] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return accessoriesOpen; });
            return std::vector<DeviceBattery>{DeviceBattery{"Buds", "Headphones", {{std::nullopt, 9}}}};
        };
        env.readStops = [this](double, double) {
            ++stopReads;
            {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return stopsOpen; });
            }
            AppStop stop;
            stop.date = 1'703'999'000;
            stop.pid = 4242;
            stop.name = "renderer";
            return platform::JournalRead<std::vector<AppStop>>{std::vector<AppStop>{stop}};
        };
        env.timeZone = "UTC";
        env.background = &background;
        auto queue = TaskQueue::serial("test.pipeline");
        pipelineQueue = queue.get();
        pipeline = std::make_unique<TickPipeline>(env, std::move(queue));
        PipelineOutputs out;
        out.alerts = [this](std::vector<AppAlert>) { note("alerts"); };
        out.alertRecorded = [this](AppAlert a) { note("recorded " + a.title); };
        out.accessories = [this](std::vector<DeviceBattery>) { note("accessories"); };
        out.totals = [this](HistoryStore::Totals, HistoryStore::Totals) { note("totals"); };
        out.projects = [this](ProjectScanner::Result, double) { note("projects"); };
        out.diagnosis = [this](DiagnosisState) { note("diagnosis"); };
        pipeline->connect(out);
    }
    ~PipelineFixture() override { openAccessories(); }

    void note(std::string what) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(what));
        offQueue += !pipelineQueue->isCurrent();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    void openAccessories() {
        {
            std::lock_guard lock(mutex);
            accessoriesOpen = true;
        }
        released.notify_all();
    }
    static SharedSnapshot at(double date, double interval = 2) {
        auto s = std::make_shared<SystemSnapshot>();
        s->date = date;
        s->interval = interval;
        return s;
    }

    // What the readers and outputs use comes first, so it outlives the background queue, whose reads may
    // still be finishing when the fixture goes.
    std::mutex mutex;
    std::condition_variable released;
    bool accessoriesOpen = false;
    bool stopsOpen = true;
    std::vector<std::string> events;
    int offQueue = 0;
    std::atomic<int> stopReads = 0;
    fs::path folder;
    MemoryDefaults defaults;
    ManualClock clock{1'704'000'000};
    BackgroundQueue background{"test.background"};
    TaskQueue* pipelineQueue = nullptr;
    std::unique_ptr<TickPipeline> pipeline;
};

}  // namespace

TEST_F(PipelineFixture, HandlesEachSnapshotOnItsQueueBeforeHandingItOn) {
    pipeline->attach();
    std::atomic<bool> thenOnQueue = false;
    std::atomic<int> handedOn = 0;
    const auto then = [&] {
        thenOnQueue = pipelineQueue->isCurrent();
        ++handedOn;
    };
    // The priming snapshot only becomes the latest.
    pipeline->deliver(at(clock.now(), 0), then);
    pipeline->sync([] {});
    EXPECT_EQ(handedOn, 1);
    EXPECT_EQ(pipeline->clocks().lastSlowRefresh, 0);

    // A full disk raises an alert, published and then notified, before the snapshot is handed on.
    auto full = std::make_shared<SystemSnapshot>(*at(clock.now()));
    full->disk.total = 100;
    full->disk.free = 1;
    std::vector<std::string> beforeThen;
    pipeline->deliver(full, [&] { beforeThen = seen(); });
    pipeline->sync([] {});
    EXPECT_TRUE(thenOnQueue);
    EXPECT_EQ(pipeline->clocks().lastSlowRefresh, clock.now())
        << "the first handled snapshot runs the minute";
    const auto alerts = pipeline->state().alerts;
    ASSERT_FALSE(alerts.empty());
    ASSERT_GE(beforeThen.size(), 2u);
    EXPECT_EQ(beforeThen[0], "alerts");
    EXPECT_EQ(beforeThen[1], "recorded " + alerts.front().title);

    // The minute's slow read runs in the background and comes back to the queue.
    openAccessories();
    test::pollUntil([&] { return !pipeline->state().accessories.empty(); });
    EXPECT_EQ(pipeline->state().accessories.size(), 1u);
    EXPECT_EQ(pipeline->state().alerts.front().title, "Buds is almost empty");
    EXPECT_EQ(offQueue, 0) << "every result is published on the pipeline's queue";
}

TEST_F(PipelineFixture, MinuteWorkKeepsItsPaceWhenATickLandsEarly) {
    pipeline->attach();
    pipeline->deliver(at(clock.now(), 0));
    const double start = clock.now();
    // Ticks every 2 s; after the first, each lands a millisecond early. The tick nearest each mark runs the
    // minute, so it does not drift a tick later every minute.
    std::vector<int> refreshed;
    for (int k = 1; k <= 61; ++k) {
        clock.setNow(start + 2.0 * k - (k == 1 ? 0 : 0.001));
        pipeline->deliver(at(clock.now()));
        pipeline->sync([] {});
        if (pipeline->clocks().lastSlowRefresh == clock.now()) refreshed.push_back(k);
    }
    EXPECT_EQ(refreshed, (std::vector<int>{1, 31, 61}));
}

TEST_F(PipelineFixture, EndsWithReadsInFlightAndPublishesNothingAfter) {
    pipeline->attach();
    pipeline->deliver(at(clock.now(), 0));
    pipeline->deliver(at(clock.now()));
    pipeline->sync([] {});
    // The minute's read is blocked; the pipeline goes while it waits, and the read's result finds no outputs.
    // The read is let go once the pipeline has dropped its outputs, the first thing it does as it goes.
    auto release = std::shared_ptr<int>(new int(0), [this](int* p) {
        delete p;
        openAccessories();
    });
    PipelineOutputs out;
    out.accessories = [this, release](std::vector<DeviceBattery>) { note("accessories"); };
    out.totals = [this](HistoryStore::Totals, HistoryStore::Totals) { note("totals"); };
    release.reset();
    pipeline->connect(std::move(out));
    pipeline.reset();
    const auto events = seen();
    EXPECT_EQ(std::count(events.begin(), events.end(), "accessories"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "totals"), 0);
}

TEST_F(PipelineFixture, DiagnosisReadsAppStopsInTheBackgroundAndPublishesItsState) {
    pipeline->attach();
    {
        std::lock_guard lock(mutex);
        stopsOpen = false;
    }
    pipeline->checkStops();
    pipeline->checkStops();  // asked again while the first read runs
    pipeline->sync([] {});
    {
        std::lock_guard lock(mutex);
        stopsOpen = true;
    }
    released.notify_all();
    test::pollUntil([&] { return pipeline->state().diagnosis.stopsCheckedAt.has_value(); });
    const auto state = pipeline->state().diagnosis;
    EXPECT_EQ(stopReads, 1);
    EXPECT_EQ(state.stopsCheckedAt, clock.now());
    EXPECT_FALSE(state.checkingStops);
    EXPECT_EQ(state.revision, 1) << "one stop stored";
    pipeline->sync([] {});
    EXPECT_EQ(pipeline->history().reader().appStops(0, clock.now() + 1).size(), 1u);
    const auto events = seen();
    EXPECT_EQ(std::count(events.begin(), events.end(), "diagnosis"), 2) << "the read started, then ended";
    EXPECT_EQ(offQueue, 0);
}

// App rows stamped 2^62 s either side of 1970 choose no range the minute's reads walk: the leak forecast
// comes from the app's windows of the last two hours, and the snapshot is handed on. Two apps read together
// each get the forecast of their own windows.
TEST_F(PipelineFixture, TheLeakForecastReadsPastFarStampedRows) {
    const auto now = static_cast<std::int64_t>(clock.now());
    constexpr std::int64_t far = std::int64_t{1} << 62;
    (void)pipeline->history().reader().oldestSample();  // the file is open
    {
        test::RawDatabase db(folder / "history.sqlite");
        // One process growing 300 MB an hour, a window every five minutes.
        for (std::int64_t w = 1; w <= 24; ++w)
            db.insertApp(
                now - 300 * w, "app:grow",
                {{"name", "Grow"}, {"mem", 1e9 - 300e6 * static_cast<double>(w) / 12}, {"procs", 1}});
        for (const std::int64_t ts : {far, -far})
            db.insertApp(ts, "app:grow", {{"name", "Grow"}, {"mem", 1e12}, {"procs", 1}});
        // Another, twice as fast, its windows stamped between the first one's.
        for (std::int64_t w = 1; w <= 24; ++w)
            db.insertApp(now - 300 * w + 150, "app:fast",
                         {{"name", "Fast"},
                          {"mem", 2e9 - 600e6 * static_cast<double>(w) / 12 + 300e6 / 12},
                          {"procs", 1}});
    }
    pipeline->attach();
    pipeline->deliver(at(clock.now(), 0));
    auto s = std::make_shared<SystemSnapshot>(*at(clock.now()));
    AppGroup grow;
    grow.id = "app:grow";
    grow.name = "Grow";
    grow.kind = AppGroup::Kind::app;
    grow.memory = 1'000'000'000;
    grow.processes.resize(1);
    AppGroup fast = grow;
    fast.id = "app:fast";
    fast.name = "Fast";
    fast.memory = 2'000'000'000;
    s->apps = {grow, fast};
    std::atomic<bool> handedOn = false;
    pipeline->deliver(s, [&] { handedOn = true; });
    pipeline->sync([] {});
    EXPECT_TRUE(handedOn);
    const auto leaks = pipeline->state().leaks;
    ASSERT_TRUE(leaks.contains("app:grow"));
    EXPECT_NEAR(leaks.at("app:grow").growthPerHour, 300e6, 1e3);
    ASSERT_TRUE(leaks.contains("app:fast"));
    EXPECT_NEAR(leaks.at("app:fast").growthPerHour, 600e6, 1e3);
}

TEST(BackgroundQueue, DrainRunsWhatIsQueuedAndRefusesMore) {
    BackgroundQueue queue("test.drain", 2);
    std::atomic<int> ran = 0;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(queue.async([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++ran;
        }));
    EXPECT_TRUE(queue.async([] { throw std::runtime_error("an item that fails"); }));
    queue.drain();
    EXPECT_EQ(ran, 20) << "every queued item ran, the failing one did not stop the workers";
    EXPECT_FALSE(queue.async([&] { ++ran; }));
    queue.drain();
    EXPECT_EQ(ran, 20);
}

TEST(BackgroundQueue, TasksWaitForTheirOwnItemsOnly) {
    BackgroundQueue queue("test.tasks", 2);
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Another owner's item blocks one worker until the end.
    queue.async([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    });
    std::atomic<int> mine = 0;
    {
        BackgroundTasks tasks(queue);
        for (int i = 0; i < 5; ++i) tasks.async([&] { ++mine; });
        tasks.wait();
        EXPECT_EQ(mine, 5);
        tasks.close();
        EXPECT_FALSE(tasks.async([&] { ++mine; }));
    }
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    cv.notify_all();
    queue.drain();
    EXPECT_EQ(mine, 5);
}
