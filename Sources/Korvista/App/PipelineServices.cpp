/*
 * Carries commands from the main thread to the tick pipeline and its results back again. The
 * constructor copies the pipeline's present state into the values and connects the callbacks built
 * by outputs(); through fromPipeline() these change the values, post alerts and ask questions on
 * the main thread. attach() then places the pipeline between a monitor and its observers. Session
 * edits take another path: they run on the background queue and end by raising the session
 * counter. Answers to automation questions are remembered here, so that a repeated click is not
 * forwarded as a new answer.
 */
#include "Korvista/App/PipelineServices.hpp"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/Monitor.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/SessionHolders.hpp"

namespace korvista {

// sessionHolders is declared before background_ and so is initialised first: it must be given the
// parameter, not the member that is still unset.
PipelineServices::PipelineServices(std::shared_ptr<TickPipeline> pipeline, BackgroundTasks& background,
                                   NotificationPoster* notifications)
    : sessionHolders(background),
      pipeline_(std::move(pipeline)),
      background_(background),
      notifications_(notifications) {
    // Written straight into value_, without a signal, as no view can be connected to these members
    // while the constructor runs.
    auto state = pipeline_->state();
    alerts.value_ = std::move(state.alerts);
    alertSettings.value_ = std::move(state.alertSettings);
    projects.value_ = std::move(state.projects);
    projectsScannedAt.value_ = state.projectsScannedAt;
    accessories.value_ = std::move(state.accessories);
    today.value_ = std::move(state.today);
    week.value_ = std::move(state.week);
    anomalies.value_ = std::move(state.anomalies);
    leaks.value_ = std::move(state.leaks);
    automationRules.value_ = std::move(state.automationRules);
    pendingAutomations.value_ = std::move(state.pendingAutomations);
    automationLog.value_ = std::move(state.automationLog);
    recording.value_ = std::move(state.recording);
    diagnosis.value_ = state.diagnosis;
    pings.value_ = std::move(state.pings);
    pipeline_->connect(outputs());
    // Later changes come from the store's queue; the opening's outcome is known now.
    QPointer<PipelineServices> weak(this);
    // The pipeline is shared and may outlive this object, and the destructor does not take this
    // handler back; hence the weak pointer, tested when a status arrives and again when the queued
    // call runs.
    history().setStatusHandler([weak](const HistoryStore::Status& status) {
        if (weak)
            QMetaObject::invokeMethod(
                weak,
                [weak, status] {
                    if (weak) weak->setHistoryStatus(status);
                },
                Qt::QueuedConnection);
    });
    // Read after the handler is in place, so a change in between is not missed; when both bring
    // the same status, the second is ignored as equal.
    setHistoryStatus(history().status());
}

// The callbacks from outputs() hold a bare `this`, so they are replaced before the members go.
// Calls already queued to this object are discarded by Qt along with it.
PipelineServices::~PipelineServices() {
    // Nothing the pipeline publishes from now on reaches this object.
    pipeline_->connect({});
}

// Run in place, the work is done when this returns; queued, it waits for the event loop.
void PipelineServices::fromPipeline(std::function<void()> work) {
    if (onMainThread()) return work();
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// The closure refers to the value itself, so `value` must be a member of this object. The inner
// lambda is mutable so that the payload can be moved into the value instead of copied.
template <class T>
std::function<void(T)> PipelineServices::publishing(Value<T>& value) {
    return [this, &value](T v) {
        fromPipeline([&value, v = std::move(v)]() mutable { value.publish(std::move(v)); });
    };
}

PipelineOutputs PipelineServices::outputs() {
    // Called on the pipeline's queue; each value is taken to the main thread, in the order it was published.
    PipelineOutputs out;
    out.alerts = publishing(alerts);
    // Changes no value: one alert becomes one notification, while the list travels separately
    // through `alerts`.
    out.alertRecorded = [this](AppAlert alert) {
        fromPipeline([this, alert = std::move(alert)] { notify(alert); });
    };
    out.alertSettings = publishing(alertSettings);
    // Both travel in one call, the time first, so a listener on `projects` already reads the time
    // that belongs to the result.
    out.projects = [this](ProjectScanner::Result result, double scannedAt) {
        fromPipeline([this, result = std::move(result), scannedAt]() mutable {
            projectsScannedAt.publish(scannedAt);
            projects.publish(std::move(result));
        });
    };
    out.accessories = publishing(accessories);
    // A listener on `today` still reads the previous `week`; one that needs both fresh should
    // follow `week`, which is published second.
    out.totals = [this](HistoryStore::Totals todayTotals, HistoryStore::Totals weekTotals) {
        fromPipeline(
            [this, todayTotals = std::move(todayTotals), weekTotals = std::move(weekTotals)]() mutable {
                today.publish(std::move(todayTotals));
                week.publish(std::move(weekTotals));
            });
    };
    out.anomalies = publishing(anomalies);
    out.leaks = publishing(leaks);
    out.automationRules = publishing(automationRules);
    out.pendingAutomations = publishing(pendingAutomations);
    // The old answer must go before the question is posted: left in place, it would make answer()
    // take the user's next click for a repeat.
    out.askAboutAutomation = [this](AutomationMatch match) {
        fromPipeline([this, match = std::move(match)] {
            // Asked again: the next answer counts anew.
            std::erase_if(answers_, [id = match.id()](const auto& a) { return a.first == id; });
            if (askAboutAutomation_) askAboutAutomation_(match);
        });
    };
    out.automationLog = publishing(automationLog);
    out.diagnosis = publishing(diagnosis);
    out.recording = [this](std::optional<RecordingSession> session) {
        fromPipeline([this, session = std::move(session)]() mutable {
            recording.publish(std::move(session));
            // The session was moved away above, so its presence is read back from the value.
            // Before attach() there is no monitor to tell.
            if (monitor_) monitor_->control().setRecordingActive(recording().has_value());
            sessions.publish(sessions() + 1);
        });
    };
    out.pings = publishing(pings);
    return out;
}

// The monitor is kept as a bare pointer that later recordings and visibility changes use, so it
// must outlive them.
void PipelineServices::attach(Monitor& monitor) {
    KORVISTA_ASSERT_MAIN_THREAD();
    monitor_ = &monitor;
    pipeline_->attach();
    // The pipeline handles each snapshot on its queue before the monitor publishes it to its observers.
    std::weak_ptr<TickPipeline> weak = pipeline_;
    // Held weakly, so the monitor does not keep the pipeline alive. Once the pipeline is gone,
    // `then` is called at once and the snapshot still moves on.
    monitor.setPipeline([weak](SharedSnapshot snapshot, std::function<void()> then) {
        if (const auto pipeline = weak.lock()) return pipeline->deliver(std::move(snapshot), std::move(then));
        then();
    });
    const auto visibility = [this] {
        pipeline_->setVisibility(monitor_->control().windowVisible(), monitor_->control().panelVisible());
    };
    // Called once by hand, because the signals below report only later changes.
    visibility();
    connect(&monitor.control(), &SamplingControl::windowVisibleChanged, this, visibility);
    connect(&monitor.control(), &SamplingControl::panelVisibleChanged, this, visibility);
}

void PipelineServices::prepareForQuit() {
    KORVISTA_ASSERT_MAIN_THREAD();
    pipeline_->prepareForQuit();
}

void PipelineServices::setHistoryStatus(HistoryStore::Status status) {
    if (status == historyStatus()) return;
    // Decided before the publish overwrites the old status that the rule compares with the new
    // one.
    const bool tell = ServicesRules::tellsHistoryChange(historyStatus(), status);
    historyStatus.publish(std::move(status));
    if (!tell || !notifications_) return;
    const auto notice = ServicesRules::historyNotice(historyStatus());
    if (!notice) return;
    UserNotification n;
    n.identifier = "history";  // a later notice replaces an earlier one
    n.title = notice->title;
    n.body = notice->body;
    notifications_->post(n);
}

// The alert's id names the notification, so a second alert with the same id replaces the one still
// shown.
void PipelineServices::notify(const AppAlert& alert) {
    if (!notifications_) return;
    UserNotification n;
    n.identifier = alert.id;
    n.title = alert.title;
    n.body = alert.detail;
    n.thread = std::string(toString(alert.kind));
    notifications_->post(n);
}

// Sessions.

void PipelineServices::writeSessions(std::function<void(HistoryStore&)> write) {
    KORVISTA_ASSERT_MAIN_THREAD();
    QPointer<PipelineServices> self(this);
    // The pipeline, and so its history, lives until the write is done.
    background_.async([self, pipeline = pipeline_, write = std::move(write)] {
        // The store waits for its own queue: a click must never hold the main thread for it.
        KORVISTA_ASSERT_OFF_MAIN_THREAD();
        write(pipeline->history());
        // The counter rises only after the write call has returned, so a listener that reads the
        // sessions again does so after the edit.
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self) self->sessions.publish(self->sessions() + 1);
            },
            Qt::QueuedConnection);
    });
}

void PipelineServices::renameSession(std::int64_t id, std::string name) {
    writeSessions(
        [id, name = std::move(name)](HistoryStore& store) { store.writer().renameSession(id, name); });
}

void PipelineServices::deleteSession(std::int64_t id) {
    writeSessions([id](HistoryStore& store) { store.writer().deleteSession(id); });
}

// Commands, queued to the pipeline in call order.

void PipelineServices::record(AppAlert alert) {
    pipeline_->record(std::move(alert));
}

void PipelineServices::clearAlerts() {
    pipeline_->clearAlerts();
}

void PipelineServices::setAlertSettings(AlertSettings settings) {
    pipeline_->setAlertSettings(std::move(settings));
}

void PipelineServices::ignore(const std::string& appID) {
    pipeline_->ignore(appID);
}

void PipelineServices::ownDiskWork(bool running) {
    pipeline_->ownDiskWork(platform::ownProcessId(), running);
}

void PipelineServices::checkStops() {
    pipeline_->checkStops();
}

void PipelineServices::scanProjects() {
    pipeline_->scanProjects();
}

bool PipelineServices::isScanningProjectsForTests() {
    return pipeline_->clocks().scanning;
}

// `done` is dropped when this object goes before the report is ready, so a caller must not count
// on being called.
void PipelineServices::weeklyReport(bool current, std::function<void(WeeklyReport)> done) {
    QPointer<PipelineServices> self(this);
    pipeline_->weeklyReport(current, [self, done = std::move(done)](WeeklyReport report) {
        if (self) self->fromPipeline([report = std::move(report), done] { done(report); });
    });
}

void PipelineServices::setAutomationRules(std::vector<AutomationRule> rules) {
    pipeline_->setAutomationRules(std::move(rules));
}

// Of two calls in quick succession, only the second one's answer can be published.
void PipelineServices::refreshSessionHolders() {
    sessionHolders.refresh([] { return platform::sessionHolders(); });
}

std::optional<PipelineServices::AutomationAnswer> PipelineServices::approve(const std::string& matchID) {
    return answer(matchID, AutomationAnswer::doIt);
}

std::optional<PipelineServices::AutomationAnswer> PipelineServices::dismiss(const std::string& matchID) {
    return answer(matchID, AutomationAnswer::notNow);
}

std::optional<PipelineServices::AutomationAnswer> PipelineServices::answer(const std::string& matchID,
                                                                           AutomationAnswer given) {
    const auto earlier =
        std::find_if(answers_.begin(), answers_.end(), [&](const auto& a) { return a.first == matchID; });
    // For example, approve("a") is forwarded and returns nothing; dismiss("a") after it returns
    // doIt and forwards nothing.
    if (earlier != answers_.end()) return earlier->second;
    // Enough to cover the questions a user can still see.
    constexpr std::size_t kKeptAnswers = 100;
    // The oldest goes before the new one is added, so the list never exceeds 100. A match whose
    // answer was dropped counts as unanswered again.
    if (answers_.size() >= kKeptAnswers) answers_.erase(answers_.begin());
    // Noted before anything is called, so an answer arriving from within those calls is already a
    // repeat.
    answers_.emplace_back(matchID, given);
    if (given == AutomationAnswer::doIt)
        pipeline_->approve(matchID);
    else
        pipeline_->dismiss(matchID);
    if (withdrawQuestion_) withdrawQuestion_(matchID);
    return std::nullopt;
}

// `recording` is not set here: it changes when the pipeline publishes the session, and may still
// hold the earlier state when this returns.
void PipelineServices::startRecording(const std::string& name) {
    pipeline_->startRecording(name);
}

void PipelineServices::stopRecording() {
    pipeline_->stopRecording();
}

void PipelineServices::probeConnection() {
    pipeline_->probeConnection();
}

void PipelineServices::setHanging(std::vector<SlowMomentDetector::Hanging> hanging) {
    pipeline_->setHanging(std::move(hanging));
}

// Each clock reader asks for the clocks afresh, so two values read in succession may stem from
// different moments.
double PipelineServices::lastPrune() {
    return pipeline_->clocks().lastPrune;
}

double PipelineServices::lastScan() {
    return pipeline_->clocks().lastScan;
}

double PipelineServices::lastSlowRefresh() {
    return pipeline_->clocks().lastSlowRefresh;
}

}  // namespace korvista
