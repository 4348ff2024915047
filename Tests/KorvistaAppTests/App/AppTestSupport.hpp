#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/Views/Components/ElidingLabel.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"

namespace korvista::test {

// The one Qt application of the test run, without a screen.
inline QApplication& qtApp() {
    static QApplication* app = [] {
        // Another suite of this binary may have made it already.
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "KorvistaAppTests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `done` holds or the time is up (by default a minute, as a crowded machine may
// take long); the result of `done` at the end.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 60'000) {
    qtApp();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// The one-line texts under `root`, laid out, that are cut off: wider than their label, or painted shortened
// without ending in "…".
inline QStringList cutTexts(QWidget& root) {
    QStringList cut;
    for (auto* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->wordWrap() || label->text().isEmpty()) continue;
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
        const int room = label->contentsRect().width() - 2 * label->margin();
        QString shown = label->text();
        if (const auto* eliding = qobject_cast<const ElidingLabel*>(label); eliding != nullptr) {
            shown = eliding->shownText();
            if (shown != label->text() && !shown.endsWith(QChar(0x2026))) cut << label->text();
        }
        if (label->fontMetrics().horizontalAdvance(shown) > room) cut << label->text();
    }
    return cut;
}

// Lets queued calls to the main thread run.
inline void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A background queue of one worker, whose items run in the order given: a test lets everything queued so far
// run (settle) or holds what is queued next behind a gate, to look at the state in between.
class OneWorkerQueue {
public:
    BackgroundQueue queue{"test.one-worker", 1};

    ~OneWorkerQueue() { release(); }
    // Waits until every item queued so far ran, then lets their calls to the main thread run.
    void settle() {
        std::promise<void> ran;
        auto done = ran.get_future();
        queue.async([&ran] { ran.set_value(); });
        done.wait();
        drainEvents();
    }
    // What is queued from now on waits until release().
    void hold() {
        release();
        gate_ = std::make_shared<std::promise<void>>();
        queue.async([opened = gate_->get_future().share()] { opened.wait(); });
    }
    void release() {
        if (gate_) gate_->set_value();
        gate_.reset();
    }

private:
    std::shared_ptr<std::promise<void>> gate_;
};

// A sampler that hands out scripted snapshots and records what the monitor asked of it.
class FakeSampler final : public SnapshotSampler {
public:
    std::deque<SystemSnapshot> script;
    std::vector<SystemSampler::Options> options;
    std::vector<bool> sensorList;
    int privilegedCalls = 0;

    SystemSnapshot sample() override {
        std::lock_guard lock(mutex);
        if (script.empty()) return SystemSnapshot{};
        auto s = script.front();
        script.pop_front();
        return s;
    }
    void setOptions(const SystemSampler::Options& o) override { options.push_back(o); }
    void setWantsSensorList(bool wanted) override { sensorList.push_back(wanted); }
    void setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn) override { ++privilegedCalls; }
    std::optional<std::size_t> sensorCount() override {
        std::lock_guard lock(mutex);
        ++sensorCounts;
        return sensors;
    }
    // The sensors this computer has, as a count of them reads them; the times they were counted.
    std::optional<std::size_t> sensors;
    int sensorCounts = 0;

    std::mutex mutex;
};

// A sampler queue that runs work in place and keeps its timers for the test to fire.
class FakeSamplerQueue final : public SamplerQueue {
public:
    struct Timer {
        double interval = 0;
        double firstDelay = 0;
        std::function<void()> work;
        bool cancelled = false;
    };
    std::vector<Timer> timers;

    void async(std::function<void()> work) override { work(); }
    TimerId after(double delay, std::function<void()> work) override {
        return every(0, std::move(work), delay);
    }
    TimerId every(double interval, std::function<void()> work, double firstDelay) override {
        timers.push_back({interval, firstDelay, std::move(work), false});
        return timers.size();
    }
    void cancel(TimerId timer) override { timers.at(timer - 1).cancelled = true; }
    bool isCurrent() const override { return true; }

    // Runs one tick and lets its snapshot reach the main thread: the oldest one-shot (`after`) still waiting,
    // which runs once, else the live repeating timer.
    void fire() {
        auto next = std::find_if(timers.begin(), timers.end(),
                                 [](const Timer& t) { return !t.cancelled && t.interval == 0; });
        if (next == timers.end()) {
            const auto live =
                std::find_if(timers.rbegin(), timers.rend(), [](const Timer& t) { return !t.cancelled; });
            next = live == timers.rend() ? timers.end() : std::prev(live.base());
        }
        if (next == timers.end()) return drainEvents();
        if (next->interval == 0) next->cancelled = true;
        auto work = next->work;  // the vector may grow while it runs
        work();
        drainEvents();
    }
    std::size_t live() const {
        std::size_t n = 0;
        for (const auto& t : timers) n += !t.cancelled;
        return n;
    }
};

// The pipeline's queue in tests: work handed in on the main thread runs in place, work from another thread (a
// scan's result, a background read) is queued to the main thread, so the pipeline keeps step with the test.
// Work still queued when the queue goes (with the services of a test that has ended) is dropped: it would run
// in the next test, on objects that are gone.
class MainThreadQueue final : public TaskQueue {
public:
    ~MainThreadQueue() override { *alive_ = false; }
    void async(std::function<void()> work) override {
        if (onMainThread()) return work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive = alive_, work = std::move(work)] {
                if (*alive) work();
            },
            Qt::QueuedConnection);
    }
    TimerId after(double, std::function<void()>) override { return 0; }
    TimerId every(double, std::function<void()>, double) override { return 0; }
    void cancel(TimerId) override {}
    bool isCurrent() const override { return onMainThread(); }

    static std::unique_ptr<TaskQueue> make() { return std::make_unique<MainThreadQueue>(); }

private:
    // Read and written on the main thread only.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline SystemSnapshot snapshotAt(double date, double interval = 2) {
    SystemSnapshot s;
    s.date = date;
    s.interval = interval;
    return s;
}

}  // namespace korvista::test
