#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Korvista/Models/App/MonitorPacing.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Sampling/ChargeSession.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"

namespace korvista {

class AppSignals;
class Clock;
class Defaults;

// The sampler the monitor drives. Used only on the sampler queue, so it needs no lock.
class SnapshotSampler {
public:
    virtual ~SnapshotSampler() = default;
    virtual SystemSnapshot sample() = 0;
    virtual void setOptions(const SystemSampler::Options& options) = 0;
    virtual void setWantsSensorList(bool wanted) = 0;
    virtual void setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn usage) = 0;

    // This machine's sampler.
    static std::shared_ptr<SnapshotSampler> live();
};

// The serial queue the sampler runs on, with its repeating timer.
using SamplerQueue = TaskQueue;

// The application's heartbeat. It owns the one sampler and its queue ("at.quorvel.korvista.sampler"); a
// repeating timer on that queue takes one snapshot per tick and hands it, shared and never copied again, to
// the pipeline, which passes it on once handled; it then reaches the main thread through a queued call. There
// the monitor publishes it, appends it to the live series and calls its observers in the order they were
// added. The first reading, which has no interval and so no rates, is not published: until the second one,
// the monitor holds no snapshot (sampleCount() is 0). The pace is the chosen interval while the window or the
// tray panel shows or a recording runs, otherwise at least the background interval. Every member is
// main-thread only.
class Monitor final : public QObject {
    Q_OBJECT
public:
    using Observer = std::function<void(const SystemSnapshot&)>;
    // Takes each snapshot on the sampler queue and calls `then` once it is done with it.
    using Pipeline = std::function<void(SharedSnapshot snapshot, std::function<void()> then)>;

    // `appSignals`, when given, are followed once started: a performance change re-reads the options and the
    // pace, a change of the tray items the options.
    Monitor(std::shared_ptr<SnapshotSampler> sampler, std::unique_ptr<SamplerQueue> queue, Defaults& defaults,
            const Clock& clock, AppSignals* appSignals = nullptr);
    ~Monitor() override;

    // Starts sampling: the first snapshot is taken at once. Later calls do nothing.
    void start();
    // Stops sampling for good and waits for a sample in progress: at quit, before the objects a sample
    // reads are destroyed. The last snapshot and the series stay readable.
    void stop();
    bool isStarted() const { return started_; }
    // Hands the helper's per-process usage function to the sampler, on the sampler queue.
    void setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn usage);
    // Re-reads the sampler's switches and hands them to the sampler for its next tick.
    void applyOptions();
    // Critical memory pressure, a hot machine, or the processor above 90 % for the last five samples.
    bool isUnderStrain() const;
    // Called with every published snapshot; never removed. Observers added while the observers run are first
    // called with the next snapshot.
    void addObserver(Observer observer);
    // The work between the sampler and the main thread; set once, before the monitor starts.
    void setPipeline(Pipeline pipeline);
    bool hasPipeline() const { return static_cast<bool>(pipeline_); }
    std::size_t observerCount() const { return observers_.size(); }
    // Whether tray items need temperatures or fans while nothing shows; set by the tray controller.
    void setSensorsInBackgroundSource(std::function<bool()> source);

    const SystemSnapshot& snapshot() const { return *snapshot_; }
    const SharedSnapshot& sharedSnapshot() const { return snapshot_; }
    const LiveHistory& history() const { return history_; }
    // The charging session in progress and the last finished one.
    const std::optional<ChargeSession>& chargeSession() const { return chargeSession_; }
    const std::optional<ChargeSession>& lastChargeSession() const { return lastChargeSession_; }
    std::int64_t sampleCount() const { return sampleCount_; }
    double launchDate() const { return launchDate_; }
    // The interval the timer runs at now.
    double effectiveInterval() const;

    double interval() const { return interval_; }
    // Stores the interval (also in the setting `sampleInterval`) and replaces the timer, even when unchanged.
    // A value of 0 or less, or not a number, is taken as the default 2 s so sampling neither spins nor stops.
    void setInterval(double seconds);
    bool windowVisible() const { return windowVisible_; }
    void setWindowVisible(bool visible);
    bool panelVisible() const { return panelVisible_; }
    void setPanelVisible(bool visible);
    bool recordingActive() const { return recordingActive_; }
    void setRecordingActive(bool active);
    bool sensorListWanted() const { return sensorListWanted_; }
    void setSensorListWanted(bool wanted);

signals:
    void snapshotChanged();
    void historyChanged();
    void chargeSessionChanged();
    void sampleCountChanged();
    void intervalChanged();
    void windowVisibleChanged();
    void panelVisibleChanged();
    void recordingActiveChanged();
    void sensorListWantedChanged();

private:
    void schedule();
    void apply(const SharedSnapshot& snapshot);
    MonitorPacing::Visibility visibility() const;

    Defaults& defaults_;
    AppSignals* signals_;
    std::shared_ptr<SnapshotSampler> sampler_;
    std::unique_ptr<SamplerQueue> queue_;
    SharedSnapshot snapshot_ = std::make_shared<const SystemSnapshot>();
    LiveHistory history_;
    std::optional<ChargeSession> chargeSession_;
    std::optional<ChargeSession> lastChargeSession_;
    ChargeSessionTracker chargeTracker_;
    std::int64_t sampleCount_ = 0;
    double launchDate_ = 0;
    double interval_ = MonitorPacing::defaultInterval;
    bool windowVisible_ = false;
    bool panelVisible_ = false;
    bool sensorListWanted_ = false;
    bool recordingActive_ = false;
    std::vector<Observer> observers_;
    Pipeline pipeline_;
    std::optional<SamplerQueue::TimerId> timer_;
    bool started_ = false;
    std::function<bool()> sensorsInBackground_;
};

}  // namespace korvista
