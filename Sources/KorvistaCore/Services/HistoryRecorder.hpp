#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KorvistaCore/History/RecordingSession.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

class HistoryStore;

// What goes into the history database with each snapshot: the minute and app rows, the samples of a running
// recording and, once a day of snapshot time, the pruning of what is older than 30 days. It also starts and
// stops recordings. The store queues its writes, so nothing here waits for the disk.
class HistoryRecorder {
public:
    static constexpr int retentionDays = 30;
    static constexpr double pruneEvery = 86'400;

    HistoryRecorder(const PipelineContext& context, HistoryStore& history, std::string timeZone);

    // Once, before the first snapshot: prunes, closes sessions an earlier run left open, and starts the
    // pruning clock at now.
    void attach();
    // Records the snapshot and, while a recording runs, its session sample; prunes when a day of snapshot
    // time has passed since the last pruning (a clock set back prunes nothing until it catches up).
    void record(const SharedSnapshot& snapshot);

    // Starts a recording unless one runs; an empty name becomes "Session " and the start.
    void startRecording(const std::string& name);
    // Ends the running recording, if any.
    void stopRecording();
    // At quit: the running recording is stopped (its per-app totals exist only in memory), then the partial
    // minute and window are written.
    void prepareForQuit();

    const std::optional<RecordingSession>& recording() const { return recording_; }
    double lastPrune() const { return lastPrune_; }

private:
    const PipelineContext& ctx_;
    HistoryStore& history_;
    std::string timeZone_;
    std::optional<RecordingSession> recording_;
    double lastPrune_ = 0;  // the distant past
};

}  // namespace korvista
