#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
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
    // How many sensors this computer has, read now; none from a sampler without sensors.
    virtual std::optional<std::size_t> sensorCount() { return std::nullopt; }
    virtual void setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn usage) = 0;
    // The helper's reader of the drives' log pages; a sampler without drives ignores it.
    virtual void setDriveHelperLogs(std::function<DriveHealth::HelperLogs()>) {}
    // The kernel's records of processes that ended; a sampler without processes ignores them.
    virtual void setExitRecords(ProcessSampler::ExitRecordsFn) {}

    // This machine's sampler.
    static std::shared_ptr<SnapshotSampler> system();
};

// The serial queue the sampler runs on, with its repeating timer.
using SamplerQueue = TaskQueue;

// The application's heartbeat. It owns the one sampler and its queue ("at.quorvel.korvista.sampler"); a
// repeating timer on that queue takes one snapshot per tick and hands it, shared and never copied again, to
// the pipeline, which passes it on once handled; it then reaches the main thread through a queued call. There
// the reader publishes it, appends it to the live series and calls its observers in the order they were
// added. The first reading, which has no interval and so no rates, is not published: until the second one,
// the reader holds no snapshot (sampleCount() is 0). That reference is taken at the start; the second reading
// comes half an interval after it (a little more), or as soon as it is done where it took longer, and the
// timer goes on at the interval from there. Views and the tray take the half they use: the reader
// (`reader()`: the snapshot, the series) or the sampling control (`control()`: the interval, what shows).
// Every member is main-thread only.
class Monitor final : public QObject {
    Q_OBJECT
public:
    using Observer = MonitorReader::Observer;
    // Takes each snapshot on the sampler queue and calls `then` once it is done with it.
    using Pipeline = std::function<void(SharedSnapshot snapshot, std::function<void()> then)>;

    // `appSignals`, when given, are followed once started: a performance change re-reads the options and the
    // pace, a change of the tray items the options.
    Monitor(std::shared_ptr<SnapshotSampler> sampler, std::unique_ptr<SamplerQueue> queue, Defaults& defaults,
            const Clock& clock, AppSignals* appSignals = nullptr);
    ~Monitor() override;

    MonitorReader& reader() { return reader_; }
    const MonitorReader& reader() const { return reader_; }
    SamplingControl& control() { return control_; }
    const SamplingControl& control() const { return control_; }

    // Starts sampling: the first snapshot is taken at once. Later calls do nothing.
    void start();
    // Stops sampling for good and waits for a sample in progress: at quit, before the objects a sample
    // reads are destroyed. The last snapshot and the series stay readable.
    void stop();
    // Hands the helper's per-process usage function to the sampler, on the sampler queue.
    void setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn usage);
    // Hands the helper's reader of the drives' log pages to the sampler, on the sampler queue.
    void setDriveHelperLogs(std::function<DriveHealth::HelperLogs()> logs);
    void setExitRecords(ProcessSampler::ExitRecordsFn records);
    // Re-reads the sampler's switches and hands them to the sampler for its next tick.
    void applyOptions();
    // The work between the sampler and the main thread; set once, before the monitor starts.
    void setPipeline(Pipeline pipeline);
    bool hasPipelineForTests() const { return static_cast<bool>(pipeline_); }

private:
    void schedule();
    void apply(const SharedSnapshot& snapshot);

    Defaults& defaults_;
    AppSignals* signals_;
    std::shared_ptr<SnapshotSampler> sampler_;
    std::unique_ptr<SamplerQueue> queue_;
    const Clock& clock_;
    MonitorReader reader_;
    SamplingControl control_;
    Pipeline pipeline_;
    std::optional<SamplerQueue::TimerId> timer_;
    // The reference reading, taken once at the start.
    std::optional<SamplerQueue::TimerId> reference_;
    // When sampling started, the clock's monotonic seconds.
    std::optional<double> startedAt_;
    bool started_ = false;
};

}  // namespace korvista
