// The check-up: its source is copied from the services' state on the main thread, the gathering runs on the
// background queue, and the report comes back to the main thread.

#include <QPointer>
#include <QTimer>
#include <cstdlib>

#include "Korvista/App/DiagnosisServices.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Power/PowerProfiles.hpp"

namespace korvista {

namespace {
constexpr int kTickMilliseconds = 60'000;
}  // namespace

// Fills the environment piece by piece, lets the override change it, then makes and starts the
// service. checkUp() dereferences checkUp_, so it may be used only after this has run.
void DiagnosisServices::startCheckUp() {
    QPointer<DiagnosisServices> weak(this);
    CheckUpService::Environment env;
    env.defaults = common_.defaults;
    env.clock = &clock_;
    env.source = [this] {
        CheckUpService::Source source;
        source.apps = storage_.storage();
        source.history = &pipeline_.history();
        source.customRoot = storage_.diskIndex().customHome().has_value();
        // The loaded index is passed on only when it covers the home selection, so a scan of
        // another place is not taken for it. Growth stays unset when there is none.
        if (storage_.diskIndex().selection().kind == DiskIndexModel::ScanRoot::Kind::home) {
            source.loadedIndex = storage_.diskIndex().index();
            if (!storage_.diskIndex().growth().empty()) source.loadedGrowth = storage_.diskIndex().growth();
        }
        // Without a monitor the uptime, the drive and the running apps keep their defaults.
        if (monitor_) {
            const SystemSnapshot s = monitor_->snapshot();
            source.uptime = s.uptime;
            source.drive = DiskCardRules::wearDrive(s.drives);
            for (const auto& app : s.apps)
                if (app.bundleID && !app.bundleID->empty()) source.running.insert(*app.bundleID);
        }
        return source;
    };
    env.readers = CheckUpService::Readers::system();
    env.background = [this](std::function<void()> work) { detached(std::move(work)); };
    env.onMain = [this](std::function<void()> work) { onMain(std::move(work)); };
    env.after = [this](std::function<void()> work, double seconds) {
        // Seconds become whole milliseconds with the rest cut off: 1.5 gives 1,500. With `this` as
        // context, the work is dropped if the services are destroyed before the time is up.
        QTimer::singleShot(static_cast<int>(seconds * 1000), this, std::move(work));
    };
    env.notify = [weak](const std::string& title, const std::string& body) {
        // Without a notification poster the check-up goes unannounced.
        if (!weak || !weak->common_.notifications) return;
        UserNotification n;
        n.identifier = "checkup";  // a later check-up replaces the earlier one
        n.thread = "checkup";
        n.title = title;
        n.body = body;
        n.userInfo["checkup"] = "true";
        weak->common_.notifications->post(n);
    };
    env.lowPowerMode = [] { return platform::powerSaverActive(); };
    env.reportFile = CheckUpService::reportFile();
    // For these three variables only being set counts, not the value: KORVISTA_CHECKUP_NOW=0 also
    // turns debugRun on.
    env.debugReportLocation = std::getenv("KORVISTA_HISTORY_DB") != nullptr;
    env.debugRun = std::getenv("KORVISTA_CHECKUP_NOW") != nullptr;
    env.snapshotMode = std::getenv("KORVISTA_SNAPSHOTS") != nullptr;
    env.timeZone = common_.timeZone;
    env.changed = [weak] {
        // The counter's value has no meaning of its own; raising it by one makes each change a new
        // value for listeners.
        if (weak) weak->checkUpChanges.publish(weak->checkUpChanges() + 1);
    };
    // Runs last, so it can replace whatever was set above, and before the environment is moved
    // into the service.
    if (env_.checkUpEnvironment) env_.checkUpEnvironment(env);
    checkUp_ = std::make_unique<CheckUpService>(std::move(env));
    checkUp_->start();
    // The service decides by itself whether a check-up is due; asking once a minute is enough.
    auto* timer = new QTimer(this);
    // The timer is a child of this object and ends with it. It starts after checkUp_ is made, so a
    // tick always finds the service.
    timer->setInterval(kTickMilliseconds);
    connect(timer, &QTimer::timeout, this, [this] { checkUp_->tick(); });
    timer->start();
}

}  // namespace korvista
