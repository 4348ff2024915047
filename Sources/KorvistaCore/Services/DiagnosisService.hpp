#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

class HistoryStore;

// The background diagnosis on the pipeline: every snapshot, with the apps hanging at that moment, goes
// through the slow-moment detector and each finished moment into the history; app stops are read from the
// journal in the background, 90 s after attach and then every half hour unless the system log is not to be
// read. Its state is published after every change.
class DiagnosisService {
public:
    using ReadStops =
        std::function<platform::JournalRead<std::vector<AppStop>>(double since, double timeout)>;

    static constexpr double firstStopsCheck = 90;
    static constexpr double stopsCheckEvery = 1'800;

    DiagnosisService(const PipelineContext& context, HistoryStore& history, ReadStops readStops);
    ~DiagnosisService();
    DiagnosisService(const DiagnosisService&) = delete;
    DiagnosisService& operator=(const DiagnosisService&) = delete;

    // Schedules the journal reads on the pipeline's queue, when the settings allow them.
    void attach();
    void observe(const SystemSnapshot& snapshot);
    // The hangs in progress, as the hang detector reports them.
    void setHanging(std::vector<SlowMomentDetector::Hanging> hanging);
    // Reads app stops once; nothing while a read runs.
    void checkStops();
    // At quit: the timers stop, and the open episode ends and is stored when it is long enough.
    void close();
    // The timers stop; nothing is stored.
    void stop();

    DiagnosisState state() const;

private:
    void publish();

    const PipelineContext& ctx_;
    std::vector<SlowMomentDetector::Hanging> hanging_;
    std::vector<std::uint64_t> timers_;
    BackgroundDiagnosis diagnosis_;
};

}  // namespace korvista
