#pragma once

#include <QScrollArea>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/History/SessionRules.hpp"
#include "KorvistaCore/History/RecordingSession.hpp"

class QLineEdit;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class MonitorReader;
class SamplingControl;
class PipelineServices;

// One recorded session: its figures (beside a compared session's, with their differences), its charts over
// the seconds since its start, its export, rename and delete, and its busiest apps.
class SessionDetail final : public QWidget {
    Q_OBJECT
public:
    SessionDetail(PipelineServices& pipeline, BackgroundQueue& background, RecordingSession session,
                  std::optional<RecordingSession> other, QWidget* parent = nullptr);

    // Writes the export to `path`, replacing any file there; the failure's text, or none.
    std::optional<std::string> exportTo(const std::string& path, bool csv) const;
    bool isLoadedForTests() const { return loaded_; }
    // While the session records: its figures and samples so far.
    void update(RecordingSession session, std::vector<SessionSample> samples);
    std::int64_t sessionID() const { return session_.id; }
    const std::vector<SessionSample>& samples() const { return samples_; }

signals:
    void loadedChanged();

private:
    void build();
    void exportAsked(bool csv);
    void renameAsked();
    void deleteAsked();

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    RecordingSession session_;
    std::optional<RecordingSession> other_;
    std::vector<SessionSample> samples_;
    std::vector<SessionSample> otherSamples_;
    std::vector<SessionApp> apps_;
    bool loaded_ = false;
    int updates_ = 0;  // a first load that lands after an update is older than it
    QVBoxLayout* column_;
};

// The Sessions page: the recorder, the recorded sessions newest first, and the detail of the selected one
// compared with a ticked one.
class SessionsView final : public QScrollArea {
    Q_OBJECT
public:
    SessionsView(PipelineServices& pipeline, MonitorReader& monitor, SamplingControl& sampling,
                 BackgroundQueue& background, QWidget* parent = nullptr);

    const SessionRules::Selection& selection() const { return selection_; }
    const std::vector<RecordingSession>& sessions() const { return sessions_; }
    SessionDetail* detail() const { return detail_; }
    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A session still recording gains a measurement with each snapshot: its figures (and the samples of the
    // detail showing it) are read again while the page shows.
    void refreshRunning();
    void rebuildRecorder();
    void rebuildList();
    void rebuildDetail();
    void start();

    PipelineServices& pipeline_;
    MonitorReader& monitor_;
    SamplingControl& sampling_;
    BackgroundQueue& background_;
    std::vector<RecordingSession> sessions_;
    std::int64_t leftOutSessions_ = 0;  // stored sessions whose dates could not be true
    SessionRules::Selection selection_;
    std::string detailKey_;
    QVBoxLayout* recorder_;
    QVBoxLayout* list_;
    QVBoxLayout* detailBox_;
    SessionDetail* detail_ = nullptr;
    QLineEdit* name_ = nullptr;
    QTimer tick_;
    // Reads in flight: an answer to a reload older than the last one asked is dropped, and so is a running
    // session's answer read before a reload was asked.
    std::int64_t reloadsAsked_ = 0;
    std::int64_t reloadsDone_ = 0;
    bool refreshing_ = false;
    bool refreshAgain_ = false;  // a snapshot came while a read was in flight
};

}  // namespace korvista
