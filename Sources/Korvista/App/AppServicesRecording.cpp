/*
 * Starts and stops a named recording session, one at a time. The history holds the session itself
 * and recording_ the running one; both ends switch the monitor's recording state and raise
 * sessionsRevision_, so listeners know that the list of sessions changed.
 */
#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/Models/ServicesRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

void AppServices::startRecording(const std::string& name) {
    if (recording_) return;
    std::string trimmed = ServicesRules::trimmedName(name);
    const double start = now();
    if (trimmed.empty())
        trimmed = ServicesRules::defaultSessionName(start, Format::locale().value_or(""), env_.timeZone);
    const std::int64_t id = history_->startSession(trimmed, start);
    // An id below 1 counts as failure: recording_ stays empty and no signal is sent.
    if (id < 1) return;
    recording_ = RecordingSession(id, trimmed, start, std::nullopt);
    emit recordingChanged();
    if (monitor_) monitor_->setRecordingActive(true);
    ++sessionsRevision_;
    emit sessionsRevisionChanged();
}

void AppServices::stopRecording() {
    if (!recording_) return;
    // Needs the id from recording_, so it comes before the reset.
    history_->stopSession(recording_->id, now());
    recording_.reset();
    emit recordingChanged();
    if (monitor_) monitor_->setRecordingActive(false);
    ++sessionsRevision_;
    emit sessionsRevisionChanged();
}

}  // namespace korvista
