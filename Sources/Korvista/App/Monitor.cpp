#include "Korvista/App/Monitor.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MainThread.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

// A change of pace replaces the timer; its first tick comes this much later.
constexpr double kRescheduleDelay = 0.2;
// The first reading comes half an interval after the reference, the shortest interval a reading is taken
// as full over (the widgets' rule), and this much more: the work queued before the reference (the helper's
// first answer) may start it a little late.
constexpr double kFirstReadingMargin = 0.25;

}  // namespace

Monitor::Monitor(std::shared_ptr<SnapshotSampler> sampler, std::unique_ptr<SamplerQueue> queue,
                 Defaults& defaults, const Clock& clock, AppSignals* appSignals)
    : defaults_(defaults),
      signals_(appSignals),
      sampler_(std::move(sampler)),
      queue_(std::move(queue)),
      clock_(clock),
      reader_(clock.now()),
      control_(defaults) {
    control_.reschedule_ = [this] { schedule(); };
    control_.applyOptions_ = [this] { applyOptions(); };
    control_.wantSensorList_ = [this](bool wanted) {
        if (!queue_) return;
        queue_->async([sampler = sampler_, wanted] { sampler->setWantsSensorList(wanted); });
    };
    control_.countSensors_ = [this] {
        if (!queue_) return;
        QPointer<Monitor> weak(this);
        queue_->async([sampler = sampler_, weak] {
            const auto count = sampler->sensorCount();
            if (!count) return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, n = *count] {
                    if (weak) weak->control_.setSensorCount(n);
                },
                Qt::QueuedConnection);
        });
    };
}

Monitor::~Monitor() {
    stop();
}

void Monitor::stop() {
    if (!queue_) return;
    if (timer_) queue_->cancel(*timer_);
    timer_.reset();
    if (reference_) queue_->cancel(*reference_);
    reference_.reset();
    // The queue finishes the sample it is taking before it goes; a snapshot it hands over then finds no
    // monitor.
    queue_.reset();
}

void Monitor::start() {
    if (started_) return;
    started_ = true;
    applyOptions();
    schedule();
    if (signals_ == nullptr) return;
    connect(signals_, &AppSignals::performanceChanged, this, [this] {
        applyOptions();
        schedule();
    });
    connect(signals_, &AppSignals::menuBarItemsChanged, this, [this] { applyOptions(); });
}

void Monitor::setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn usage) {
    if (!queue_) return;
    queue_->async([sampler = sampler_, usage = std::move(usage)]() mutable {
        sampler->setPrivilegedUsage(std::move(usage));
    });
}

void Monitor::setExitRecords(ProcessSampler::ExitRecordsFn records) {
    if (!queue_) return;
    queue_->async([sampler = sampler_, records = std::move(records)]() mutable {
        sampler->setExitRecords(std::move(records));
    });
}

void Monitor::setDriveHelperLogs(std::function<DriveHealth::HelperLogs()> logs) {
    if (!queue_) return;
    queue_->async([sampler = sampler_, logs = std::move(logs)]() mutable {
        sampler->setDriveHelperLogs(std::move(logs));
    });
}

void Monitor::applyOptions() {
    const auto options =
        MonitorPacing::samplerOptions(defaults_, control_.visibility(), control_.sensorsInBackground());
    if (!queue_) return;
    queue_->async([sampler = sampler_, options] { sampler->setOptions(options); });
}

void Monitor::schedule() {
    if (!started_ || !queue_) return;
    const bool replacing = timer_.has_value();
    if (timer_) queue_->cancel(*timer_);
    // The handler keeps the sampler and only a weak link to the monitor; a snapshot that arrives after the
    // monitor is gone is dropped.
    QPointer<Monitor> weak(this);
    auto tick = [sampler = sampler_, pipeline = pipeline_, weak] {
        auto snapshot = std::make_shared<const SystemSnapshot>(sampler->sample());
        auto publish = [weak, snapshot] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, snapshot] {
                    if (weak) weak->apply(snapshot);
                },
                Qt::QueuedConnection);
        };
        if (pipeline) return pipeline(snapshot, std::move(publish));
        publish();
    };
    const double interval = control_.effectiveInterval();
    const double now = static_cast<double>(clock_.monotonicNanos()) / 1e9;
    double first = replacing ? kRescheduleDelay : 0;
    if (!replacing) {
        // The reference at once.
        reference_ = queue_->after(0, tick);
        startedAt_ = now;
    }
    if (reader_.sampleCount() == 0 && startedAt_) {
        // The first reading as soon as its interval is a full one at this pace, or as soon as the reference
        // is done where it took longer: not a whole interval after it, nor sooner on a change of pace.
        first = std::max(first, *startedAt_ + interval / 2 + kFirstReadingMargin - now);
    }
    timer_ = queue_->every(interval, std::move(tick), first);
}

void Monitor::apply(const SharedSnapshot& shared) {
    KORVISTA_ASSERT_MAIN_THREAD();
    const SystemSnapshot& s = *shared;
    // The sampler's first reading only sets its reference counters: its rates are zeros, not figures, and
    // nothing may show, record or alert on them. The first snapshot published is the second reading.
    if (!(s.interval > 0)) return;
    // A page that wanted the full list keeps the count every other page tells current.
    if (s.sensorList) control_.setSensorCount(s.sensorList->size());
    reader_.apply(shared);
    // Counted once the first reading shows, not before it: the settings know the count when they open.
    if (reader_.sampleCount() == 1) control_.countSensors();
}

void Monitor::setPipeline(Pipeline pipeline) {
    pipeline_ = std::move(pipeline);
    // A timer already running keeps the hand-over it was made with.
    if (timer_) schedule();
}

}  // namespace korvista
