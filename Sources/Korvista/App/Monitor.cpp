#include "Korvista/App/Monitor.hpp"

#include <QCoreApplication>
#include <cmath>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MainThread.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

// A change of pace replaces the timer; its first tick comes this much later.
constexpr double kRescheduleDelay = 0.2;

}  // namespace

Monitor::Monitor(std::shared_ptr<SnapshotSampler> sampler, std::unique_ptr<SamplerQueue> queue,
                 Defaults& defaults, const Clock& clock, AppSignals* appSignals)
    : defaults_(defaults),
      signals_(appSignals),
      sampler_(std::move(sampler)),
      queue_(std::move(queue)),
      launchDate_(clock.now()),
      interval_(MonitorPacing::initialInterval(defaults)) {}

Monitor::~Monitor() {
    stop();
}

void Monitor::stop() {
    if (!queue_) return;
    if (timer_) queue_->cancel(*timer_);
    timer_.reset();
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

MonitorPacing::Visibility Monitor::visibility() const {
    return {windowVisible_, panelVisible_, recordingActive_};
}

void Monitor::applyOptions() {
    const bool sensorsInBackground = sensorsInBackground_ ? sensorsInBackground_() : false;
    const auto options = MonitorPacing::samplerOptions(defaults_, visibility(), sensorsInBackground);
    if (!queue_) return;
    queue_->async([sampler = sampler_, options] { sampler->setOptions(options); });
}

void Monitor::setSensorsInBackgroundSource(std::function<bool()> source) {
    sensorsInBackground_ = std::move(source);
}

double Monitor::effectiveInterval() const {
    return MonitorPacing::effectiveInterval(interval_, visibility(), defaults_);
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
    timer_ = queue_->every(effectiveInterval(), std::move(tick), replacing ? kRescheduleDelay : 0);
}

void Monitor::apply(const SharedSnapshot& shared) {
    KORVISTA_ASSERT_MAIN_THREAD();
    const SystemSnapshot& s = *shared;
    // The sampler's first reading only sets its reference counters: its rates are zeros, not figures, and
    // nothing may show, record or alert on them. The first snapshot published is the second reading.
    if (!(s.interval > 0)) return;
    ++sampleCount_;
    emit sampleCountChanged();
    snapshot_ = shared;
    emit snapshotChanged();
    auto session = chargeTracker_.update(s.battery, s.date);
    const auto& last = chargeTracker_.lastSession();
    if (session != chargeSession_ || last != lastChargeSession_) {
        chargeSession_ = std::move(session);
        lastChargeSession_ = last;
        emit chargeSessionChanged();
    }
    history_.append(s);
    emit historyChanged();
    const std::size_t count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) observers_[i](s);
}

void Monitor::addObserver(Observer observer) {
    observers_.push_back(std::move(observer));
}

void Monitor::setPipeline(Pipeline pipeline) {
    pipeline_ = std::move(pipeline);
    // A timer already running keeps the hand-over it was made with.
    if (timer_) schedule();
}

bool Monitor::isUnderStrain() const {
    return MonitorPacing::isUnderStrain(*snapshot_, history_);
}

void Monitor::setInterval(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) seconds = MonitorPacing::defaultInterval;
    const bool changed = seconds != interval_;
    interval_ = seconds;
    defaults_.setDouble("sampleInterval", seconds);
    if (changed) emit intervalChanged();
    schedule();
}

void Monitor::setWindowVisible(bool visible) {
    if (visible == windowVisible_) return;
    windowVisible_ = visible;
    emit windowVisibleChanged();
    applyOptions();
    schedule();
}

void Monitor::setPanelVisible(bool visible) {
    if (visible == panelVisible_) return;
    panelVisible_ = visible;
    emit panelVisibleChanged();
    applyOptions();
    schedule();
}

void Monitor::setRecordingActive(bool active) {
    if (active == recordingActive_) return;
    recordingActive_ = active;
    emit recordingActiveChanged();
    schedule();
}

void Monitor::setSensorListWanted(bool wanted) {
    if (wanted != sensorListWanted_) {
        sensorListWanted_ = wanted;
        emit sensorListWantedChanged();
    }
    if (!queue_) return;
    queue_->async([sampler = sampler_, wanted] { sampler->setWantsSensorList(wanted); });
}

}  // namespace korvista
