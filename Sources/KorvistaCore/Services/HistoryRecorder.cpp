/*
 * Passes each snapshot to the history writer and keeps at most one recording open, whose id ties
 * the session samples to their row. attach() comes first, because it closes sessions left open and
 * sets the time from which pruning is counted.
 */
#include "KorvistaCore/Services/HistoryRecorder.hpp"

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

HistoryRecorder::HistoryRecorder(const PipelineContext& context, HistoryStore& history, std::string timeZone)
    : ctx_(context), history_(history), timeZone_(std::move(timeZone)) {}

void HistoryRecorder::attach() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    history_.writer().prune(retentionDays);
    history_.writer().closeDanglingSessions();
    lastPrune_ = ctx_.clock.now();
}

void HistoryRecorder::record(const SharedSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    history_.writer().record(snapshot);
    if (recording_) history_.writer().recordSession(recording_->id, snapshot);
    // With the last pruning at 1,000,000, a snapshot dated 1,086,399 prunes nothing and one dated
    // 1,086,400 does.
    if (snapshot->date - lastPrune_ >= pruneEvery) {
        lastPrune_ = snapshot->date;
        history_.writer().prune(retentionDays);
    }
}

void HistoryRecorder::startRecording(const std::string& name) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    if (recording_) return;
    std::string trimmed = ServicesRules::trimmedName(name);
    const double start = ctx_.clock.now();
    // Trimming comes before this test, so a name of blanks alone also gets the default one.
    if (trimmed.empty())
        trimmed = ServicesRules::defaultSessionName(start, Format::locale().value_or(""), timeZone_);
    const std::int64_t id = history_.startSession(trimmed, start);
    // An id below 1 means no session was started: nothing is kept or published, and a later call
    // may try again.
    if (id < 1) return;
    recording_ = RecordingSession(id, trimmed, start, std::nullopt);
    if (ctx_.outputs.recording) ctx_.outputs.recording(recording_);
}

void HistoryRecorder::stopRecording() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    if (!recording_) return;
    history_.writer().stopSession(recording_->id, ctx_.clock.now());
    recording_.reset();
    if (ctx_.outputs.recording) ctx_.outputs.recording(std::nullopt);
}

void HistoryRecorder::prepareForQuit() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    stopRecording();
    // The flush comes after the stop so that the queued end of the session is written too.
    history_.flush();
}

}  // namespace korvista
