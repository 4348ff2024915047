/*
 * Adapts SystemSampler to the SnapshotSampler interface by forwarding each call to the one sampler
 * the object owns. The class is local here, so system() is how other code obtains it.
 */
#include "Korvista/App/Monitor.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"

namespace korvista {

namespace {

// This machine's sampler behind the monitor's interface.
class LiveSampler final : public SnapshotSampler {
public:
    SystemSnapshot sample() override { return sampler_.sample(); }
    void setOptions(const SystemSampler::Options& options) override { sampler_.setOptions(options); }
    void setWantsSensorList(bool wanted) override { sampler_.setWantsSensorList(wanted); }
    // Counts by asking for the whole sensor list. A number always comes back, so an empty list
    // gives 0, not nullopt.
    std::optional<std::size_t> sensorCount() override { return sampler_.sensorList().size(); }
    void setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn usage) override {
        sampler_.setPrivilegedUsage(std::move(usage));
    }
    void setExitRecords(ProcessSampler::ExitRecordsFn records) override {
        sampler_.setExitRecords(std::move(records));
    }
    void setDriveHelperLogs(std::function<DriveHealth::HelperLogs()> logs) override {
        sampler_.setDriveHelperLogs(std::move(logs));
    }

private:
    SystemSampler sampler_;
};

}  // namespace

std::shared_ptr<SnapshotSampler> SnapshotSampler::system() {
    // Each call builds a separate sampler; callers that must share one have to pass the pointer
    // on.
    return std::make_shared<LiveSampler>();
}

}  // namespace korvista
