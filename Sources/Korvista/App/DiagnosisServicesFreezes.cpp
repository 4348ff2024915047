// The apps' windows: every 3 s each app is asked whether it still answers; a hung app's main thread is
// sampled when the hang begins, and a hang that lasted 5 s or more becomes a "hang" alert that points at the
// sample. The graphics cause finder hides and shows the same windows over a connection of its own.

#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "Korvista/App/DiagnosisServices.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {

namespace {
constexpr double kReportedAfter = 5;  // seconds a hang lasts before it is worth an alert
constexpr double kSampleEvery = 600;  // one sample per app in this many seconds
constexpr int kSampleSeconds = 3;
constexpr int kTestHangMilliseconds = 8000;
constexpr int kHangPollMilliseconds = 3000;

std::string sampleKey(const HangDetector::Hang& hang) {
    return hang.bundleID.value_or(hang.name);
}
}  // namespace

void DiagnosisServices::startHangPolling() {
    // A window's process belongs to the app whose group holds it in the latest snapshot; only apps with a
    // desktop entry are asked.
    WindowPings::AppOf appOf = [this](std::int32_t pid) -> std::optional<WindowPings::App> {
        if (!monitor_) return std::nullopt;
        for (const auto& group : monitor_->snapshot().apps) {
            if (group.kind != AppGroup::Kind::app) continue;
            for (const auto& p : group.processes)
                if (p.pid == pid)
                    return WindowPings::App{group.mainPID.value_or(pid), group.bundleID, group.name};
        }
        return std::nullopt;
    };
    windowPings_ = env_.makeWindowPings
                       ? env_.makeWindowPings(std::move(appOf))
                       : std::make_unique<WindowPings>(platform::connectX11(), std::move(appOf));
    // With no window system to ask (no X11 display), polls would only wake the application.
    if (!windowPings_->asks()) return;
    auto* timer = new QTimer(this);
    timer->setInterval(kHangPollMilliseconds);
    // The setting is read at every tick, so switching it on resumes polling without a restart.
    connect(timer, &QTimer::timeout, this, [this] {
        if (Performance::flag(*common_.defaults, Performance::hangs)) pollHangs();
    });
    timer->start();
}

void DiagnosisServices::pollHangs() {
    if (windowPings_) hangs_.poll(windowPings_->poll(), now());
}

GPUCauseFinder& DiagnosisServices::gpuCauseFinder() {
    if (gpuCauseFinder_) return *gpuCauseFinder_;
    finderWindows_ = platform::connectX11();
    GPUCauseFinder::Environment env;
    env.windows = finderWindows_.get();
    env.gpu = [] { return GPUClientTime::snapshot(); };
    env.clock = &clock_;
    env.after = [this](double seconds, std::function<void()> work) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, this, std::move(work));
    };
    // A helper's window counts for the app whose group holds it in the latest snapshot.
    env.ownerOf = [this](std::int32_t pid) -> std::optional<GPUCauseFinder::Owner> {
        if (!monitor_) return std::nullopt;
        const auto apps = monitor_->snapshot().apps;
        const std::int32_t owner = ProcessOwner::responsiblePID(pid, apps).value_or(pid);
        for (const auto& group : apps)
            for (const auto& p : group.processes)
                if (p.pid == owner) return GPUCauseFinder::Owner{owner, group.name, group.bundleID};
        return std::nullopt;
    };
    env.ownPid = platform::ownProcessId();
    QPointer<DiagnosisServices> weak(this);
    env.changed = [weak] {
        if (weak) weak->gpuCauseChanges.publish(weak->gpuCauseChanges() + 1);
    };
    gpuCauseFinder_ = std::make_unique<GPUCauseFinder>(std::move(env));
    return *gpuCauseFinder_;
}

void DiagnosisServices::hangsChanged() {
    std::vector<SlowMomentDetector::Hanging> hanging;
    for (const auto& [id, hang] : currentHangs_)
        hanging.push_back({hang.bundleID.value_or(hang.name), hang.name});
    pipeline_.setHanging(std::move(hanging));
}

void DiagnosisServices::sampleFreeze(const HangDetector::Hang& hang) {
    currentHangs_[hang.id] = hang;
    hangsChanged();
    const std::string key = sampleKey(hang);
    const double at = now();
    if (const auto last = lastFreezeSample_.find(key);
        last != lastFreezeSample_.end() && at - last->second < kSampleEvery)
        return;
    lastFreezeSample_[key] = at;
    if (!env_.captureFreeze) return;
    auto promise = std::make_shared<std::promise<std::optional<FreezeSample::Report>>>();
    freezeSamples_[hang.id] = promise->get_future().share();
    detached([promise, capture = env_.captureFreeze, pid = hang.pid, name = hang.name] {
        promise->set_value(capture(pid, name, kSampleSeconds));
    });
}

void DiagnosisServices::freezeEnded(const HangDetector::Hang& hang) {
    currentHangs_.erase(hang.id);
    hangsChanged();
    std::shared_future<std::optional<FreezeSample::Report>> sample;
    if (const auto it = freezeSamples_.find(hang.id); it != freezeSamples_.end()) {
        sample = it->second;
        freezeSamples_.erase(it);
    }
    const double duration = hang.ended.value_or(now()) - hang.started;
    // A short hang's sample is not waited for; its file stays in the freezes folder.
    if (duration < kReportedAfter) return;
    // The sample may still run: wait for it off the main thread, then record on it.
    detached([this, hang, sample] {
        const auto report = sample.valid() ? sample.get() : std::nullopt;
        onMain([this, hang, report] { recordFreeze(hang, report); });
    });
}

AppAlert DiagnosisServices::freezeAlert(const HangDetector::Hang& hang,
                                        const std::optional<FreezeSample::Report>& report, double at,
                                        const std::function<std::string(double)>& timeOfDay) {
    const double lasted = hang.ended.value_or(at) - hang.started;
    const auto seconds = static_cast<long long>(std::isfinite(lasted) ? std::trunc(lasted) : 0);
    std::string detail = "It froze for " + Format::counted(seconds, "second", "seconds") + " at " +
                         timeOfDay(hang.started) + ".";
    if (report && !report->mainThreadPath.empty()) {
        const std::string& last = report->mainThreadPath.back();
        const auto own = report->ownFrame();
        if (own && *own != last) {
            detail += " It was stuck in " + *own + ", waiting in " + last + ".";
        } else {
            detail += " It was waiting in " + last + ".";
        }
    }
    AppAlert alert;
    alert.id = platform::makeUUIDString();
    alert.date = at;
    alert.kind = AppAlert::Kind::hang;
    alert.appName = hang.name;
    alert.title = hang.name + " stopped responding";
    alert.detail = std::move(detail);
    if (report) alert.reportPath = report->url.string();
    return alert;
}

void DiagnosisServices::recordFreeze(const HangDetector::Hang& hang,
                                     const std::optional<FreezeSample::Report>& report) {
    pipeline_.record(freezeAlert(hang, report, now(), [](double date) {
        const auto time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date * 1000)).time();
        return QLocale().toString(time, QLocale::ShortFormat).toStdString();
    }));
}

void DiagnosisServices::testFreezeIfRequested() {
    if (env_.testFreeze.empty() || !env_.runningApp) return;
    const auto app = env_.runningApp(env_.testFreeze);
    if (!app) return;
    HangDetector::Hang hang;
    hang.id = platform::makeUUIDString();
    hang.pid = app->first;
    hang.bundleID = env_.testFreeze;
    hang.name = app->second.empty() ? env_.testFreeze : app->second;
    hang.started = now();
    if (hangs_.onHangStarted) hangs_.onHangStarted(hang);
    // The simulated hang passes only through the callbacks, never the detector's own lists.
    QPointer<DiagnosisServices> weak(this);
    QTimer::singleShot(kTestHangMilliseconds, Qt::PreciseTimer, this, [weak, hang]() mutable {
        if (!weak) return;
        hang.ended = weak->now();
        if (weak->hangs_.onHangEnded) weak->hangs_.onHangEnded(hang);
    });
}

}  // namespace korvista
