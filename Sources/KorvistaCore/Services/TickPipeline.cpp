/*
 * Runs the services that process each snapshot, all on one queue, and gives other threads a way
 * in. Operations are queued with `async` and return at once, while reads, connecting and shutting
 * down use `sync` and wait. `deliver` stores a usable snapshot and passes it to `handle`, which
 * calls the services in a fixed order and about once a minute adds the slower work. Because the
 * services are touched on that queue, they need no locks among themselves.
 */
#include "KorvistaCore/Services/TickPipeline.hpp"

#include <ctime>

#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Services/AutomationService.hpp"
#include "KorvistaCore/Services/DiagnosisService.hpp"
#include "KorvistaCore/Services/HistoryRecorder.hpp"
#include "KorvistaCore/Services/InsightsService.hpp"
#include "KorvistaCore/Services/ProjectWatcher.hpp"
#include "KorvistaCore/Services/SlowDataService.hpp"
#include "KorvistaCore/Services/WeeklyReportService.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

// Members are initialised in the order the header declares them, which `ctx_` relies on: it is
// built from the queue, the background tasks and the outputs. `defaults` and `clock` are
// dereferenced here and must not be null. A background queue passed in is not owned and has to
// outlive the pipeline.
TickPipeline::TickPipeline(Environment environment, std::unique_ptr<TaskQueue> queue)
    : env_(std::move(environment)),
      queue_(std::move(queue)),
      ownBackground_(
          env_.background ? nullptr : std::make_unique<BackgroundQueue>("at.quorvel.korvista.pipeline.work")),
      background_(std::make_unique<BackgroundTasks>(env_.background ? *env_.background : *ownBackground_)),
      ctx_{*env_.defaults, *env_.clock, *queue_, *background_, outputs_} {
    // The store opens the file named by KORVISTA_HISTORY_DB when it is set, else the default file, and makes
    // the data folder the alert log lives in.
    history_ = std::make_unique<HistoryStore>(env_.historyURL, *env_.clock);
    // Services that others are built on come first: the alerts before the five that take them, the
    // projects before the automations. Destruction runs in the reverse of the header's order, so
    // the history goes after the services that use it.
    recorder_ = std::make_unique<HistoryRecorder>(ctx_, *history_, env_.timeZone);
    diagnosis_ = std::make_unique<DiagnosisService>(ctx_, *history_, env_.readStops);
    alerts_ = std::make_unique<AlertService>(ctx_, env_.alertLogPath);
    projects_ = std::make_unique<ProjectWatcher>(ctx_, env_.makeScanner ? env_.makeScanner() : nullptr);
    // Without an alert log there is no folder to put the memory beside, so its path stays empty
    // too.
    automations_ = std::make_unique<AutomationService>(
        ctx_, AutomationService::Environment{env_.quitApp, env_.stopServer}, *alerts_, *projects_, latest_,
        env_.alertLogPath.empty() ? std::filesystem::path()
                                  : AutomationMemory::pathBeside(env_.alertLogPath));
    slowData_ = std::make_unique<SlowDataService>(ctx_, *history_, env_.accessories, *alerts_);
    insights_ = std::make_unique<InsightsService>(ctx_, *history_, *alerts_);
    weekly_ = std::make_unique<WeeklyReportService>(ctx_, *history_, env_.timeZone, *alerts_);
    network_ = std::make_unique<NetworkWatchService>(ctx_, *history_, env_.network, *alerts_);
}

TickPipeline::~TickPipeline() {
    // Nothing new starts and nothing more is published; the background reads and the scan in progress end,
    // and what they send back runs while the services still exist. Then the services go, and last the queue.
    queue_->sync([this] {
        // Emptied on the queue, so that jobs still waiting there find no callbacks to call.
        outputs_ = {};
        diagnosis_->stop();
        network_->stop();
        background_->close();
    });
    // Waited for outside the queue, which stays free to run what the reads send back.
    background_->wait();
    queue_->sync([this] { projects_->stop(); });
    // An empty job that returns only after everything queued before it has run, including results
    // from the reads.
    queue_->sync([] {});
}

// Capturing the argument by reference works because `sync` returns only after the lambda has run.
void TickPipeline::connect(PipelineOutputs outputs) {
    queue_->sync([this, &outputs] { outputs_ = std::move(outputs); });
}

// Everything is copied in one job, so no snapshot is handled halfway through and the values belong
// together.
PipelineState TickPipeline::state() {
    return queue_->sync([this] {
        PipelineState s;
        s.alerts = alerts_->log();
        s.alertSettings = alerts_->settings();
        s.projects = projects_->result();
        s.projectsScannedAt = projects_->scannedAt();
        s.accessories = slowData_->accessories();
        s.today = slowData_->today();
        s.week = slowData_->week();
        s.anomalies = insights_->anomalies();
        s.leaks = insights_->leaks();
        s.automationRules = automations_->rules();
        s.pendingAutomations = automations_->pending();
        s.automationLog = automations_->log();
        s.recording = recorder_->recording();
        s.diagnosis = diagnosis_->state();
        s.pings = network_->pings();
        return s;
    });
}

void TickPipeline::attach() {
    queue_->sync([this] {
        recorder_->attach();
        diagnosis_->attach();
        network_->attach();
    });
}

void TickPipeline::deliver(SharedSnapshot snapshot, std::function<void()> then) {
    queue_->async([this, snapshot = std::move(snapshot), then = std::move(then)] {
        // A reading without an interval has no rates: no service sees it, nor does a later request.
        if (snapshot && snapshot->interval > 0) {
            latest_ = snapshot;
            handle(snapshot);
        }
        // Runs for a skipped or null snapshot as well, so a caller waiting for it always gets its
        // answer.
        if (then) then();
    });
}

// The automations are built on the alerts and the projects, so they run after both have had this
// snapshot.
void TickPipeline::handle(const SharedSnapshot& s) {
    KORVISTA_ASSERT_ON(*queue_);
    recorder_->record(s);
    diagnosis_->observe(*s);
    projects_->observe(s);
    alerts_->evaluate(*s);
    projects_->scanIfDue(s);
    automations_->run(*s);
    insights_->observe(*s);

    // With an interval of 5 s the limit is 57.5 s: a tick 55 s after the last work waits, one at
    // 59.9 s runs. The mark starts at 0, far in the past, so the first handled snapshot does the
    // minute's work at once.
    const double now = env_.clock->now();
    // The tick nearest the mark runs the minute's work, as the history closes its minutes: one landing a
    // moment early would push the work a tick later every minute, away from the history's commit, and a read
    // of the history long after that commit writes the log's index once more.
    if (now - lastSlowRefresh_ < minuteWork - s->interval / 2) return;
    lastSlowRefresh_ = now;
    // Worked out once, so the totals and the insights count from the same midnight.
    const double today = startOfToday();
    slowData_->refresh(today);
    if (Performance::flag(*env_.defaults, Performance::insights))
        insights_->refresh(*s, today);
    else
        insights_->clear();
    // The only place the schedule is looked at, so a due report is noticed with the next minute's
    // work.
    weekly_->notifyIfDue();
}

double TickPipeline::startOfToday() const {
    return startOfLocalDay(env_.clock->now());
}

void TickPipeline::setVisibility(bool windowVisible, bool panelVisible) {
    queue_->async(
        [this, windowVisible, panelVisible] { projects_->setVisibility(windowVisible, panelVisible); });
}

// `mutable` lets the captured list be moved on; in a plain lambda the capture is const and the
// move would turn into a copy.
void TickPipeline::setHanging(std::vector<SlowMomentDetector::Hanging> hanging) {
    queue_->async(
        [this, hanging = std::move(hanging)]() mutable { diagnosis_->setHanging(std::move(hanging)); });
}

void TickPipeline::checkStops() {
    queue_->async([this] { diagnosis_->checkStops(); });
}

void TickPipeline::record(AppAlert alert) {
    queue_->async([this, alert = std::move(alert)]() mutable { alerts_->record(std::move(alert)); });
}

void TickPipeline::clearAlerts() {
    queue_->async([this] { alerts_->clear(); });
}

void TickPipeline::setAlertSettings(AlertSettings settings) {
    queue_->async(
        [this, settings = std::move(settings)]() mutable { alerts_->setSettings(std::move(settings)); });
}

void TickPipeline::ignore(std::string appID) {
    queue_->async([this, appID = std::move(appID)] { alerts_->ignore(appID); });
}

void TickPipeline::ownDiskWork(std::int32_t pid, bool running) {
    queue_->async([this, pid, running] { alerts_->ownDiskWork(pid, running); });
}

// `latest_` is read when the job runs, not when this is called, so a snapshot queued earlier
// counts. Before the first usable one, an empty snapshot stands in and the watcher never gets a
// null pointer.
void TickPipeline::scanProjects() {
    queue_->async([this] { projects_->scan(latest_ ? latest_ : std::make_shared<const SystemSnapshot>()); });
}

void TickPipeline::setAutomationRules(std::vector<AutomationRule> rules) {
    queue_->async([this, rules = std::move(rules)]() mutable { automations_->setRules(std::move(rules)); });
}

void TickPipeline::approve(std::string matchID) {
    queue_->async([this, matchID = std::move(matchID)] { automations_->approve(matchID); });
}

void TickPipeline::dismiss(std::string matchID) {
    queue_->async([this, matchID = std::move(matchID)] { automations_->dismiss(matchID); });
}

void TickPipeline::startRecording(std::string name) {
    queue_->async([this, name = std::move(name)] { recorder_->startRecording(name); });
}

void TickPipeline::stopRecording() {
    queue_->async([this] { recorder_->stopRecording(); });
}

void TickPipeline::probeConnection() {
    queue_->async([this] { network_->probeConnection(); });
}

void TickPipeline::checkVPN() {
    queue_->async([this] { network_->checkVPN(); });
}

void TickPipeline::weeklyReport(bool current, std::function<void(WeeklyReport)> done) {
    queue_->async(
        [this, current, done = std::move(done)]() mutable { weekly_->build(current, std::move(done)); });
}

// The history closes last because the steps before it still write to it. One job holds them all,
// so no snapshot can slip in between.
void TickPipeline::prepareForQuit() {
    queue_->sync([this] {
        diagnosis_->close();
        network_->stop();
        recorder_->prepareForQuit();
        history_->close();
    });
}

// Read in one job, so the times and the scanning flag describe the same moment.
TickPipeline::Clocks TickPipeline::clocks() {
    return queue_->sync([this] {
        return Clocks{recorder_->lastPrune(), projects_->lastScan(), lastSlowRefresh_, projects_->scanning()};
    });
}

void TickPipeline::sync(const std::function<void()>& work) {
    queue_->sync(work);
}

}  // namespace korvista
