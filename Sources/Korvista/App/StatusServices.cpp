/*
 * Reads the search index, startup item, security, backup and privacy state on a small thread pool
 * and keeps the results for this object's thread. A request starts work through run, the work uses
 * only what it captured, and onMain posts the answer back, where it is stored and signalled.
 * Members are thus changed on one thread and need no lock. Backup readings repeat on a timer once
 * the watcher is started; privacy readings repeat only while somebody holds them. The login item
 * is handled directly on the caller's thread.
 */
#include "Korvista/App/StatusServices.hpp"

#include <QPointer>
#include <atomic>

#include "KorvistaCore/Status/BackupAlert.hpp"
#include "KorvistaCore/Status/SecurityStatus.hpp"
#include "KorvistaCore/Status/SpotlightStatus.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Desktop/LoginItem.hpp"

namespace korvista {

namespace {
constexpr int kSwitchLimitMs = 30'000;
}

StatusServices::StatusServices(QObject* parent) : QObject(parent), folders_(platform::startupFolders()) {
    // Up to three tasks run at once and the rest wait, so tasks may finish in another order than
    // they were started.
    pool_.setMaxThreadCount(3);
    backupTimer_.setInterval(10'000);
    connect(&backupTimer_, &QTimer::timeout, this, [this] {
        // A reading never taken counts as endlessly old and is due at once. Otherwise it is
        // renewed at 1800 s, or from 10 s on while a backup runs and a card shows: at 600 s with
        // no card visible nothing is read.
        const double age = backupReadAt_ ? now() - *backupReadAt_ : 1e300;
        if (age >= 1800 || (backupInfo_ && backupInfo_->progress.running && backupVisible_ >= 1 && age >= 10))
            refreshBackup();
    });
    privacyTimer_.setInterval(2500);
    connect(&privacyTimer_, &QTimer::timeout, this, &StatusServices::refreshPrivacy);
}

StatusServices::~StatusServices() {
    // Waiting tasks are dropped and running ones awaited, since they call onMain on this object
    // and would otherwise use it after its end.
    pool_.clear();
    pool_.waitForDone();
}

double StatusServices::now() const {
    // The security, scan and backup stamps all use the backup watcher's clock once one is given,
    // and the system's until then.
    return (backupWatch_.clock != nullptr ? *backupWatch_.clock : Clock::system()).now();
}

void StatusServices::run(std::function<void()> work) {
    pool_.start(std::move(work));
}

void StatusServices::onMain(std::function<void()> work) {
    QPointer<StatusServices> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, work = std::move(work)] {
            if (self) work();
        },
        Qt::QueuedConnection);
}

bool StatusServices::opensAtLogin() const {
    const auto item = platform::LoginItem::forThisProgram();
    return item && item->isEnabled();
}

bool StatusServices::setOpensAtLogin(bool on) {
    const auto item = platform::LoginItem::forThisProgram();
    if (item) (void)(on ? item->enable() : item->disable());
    // This is the state read back, not whether the switch worked: turning it off successfully
    // returns false.
    return item && item->isEnabled();
}

bool StatusServices::canRebuildSearchIndex() const {
    return SpotlightStatus::rebuildCommand().has_value();
}

void StatusServices::rebuildSearchIndex(std::function<void(bool ok, const std::string& output)> done) {
    run([this, done = std::move(done)] {
        // Looked up on the worker; without a command the caller gets false and an empty output.
        const auto command = SpotlightStatus::rebuildCommand();
        bool ok = false;
        std::string output;
        if (command) {
            platform::SpawnOptions options;
            options.timeoutSeconds = 60;
            options.mergeStderr = true;
            const auto result = platform::spawn(*command, options);
            ok = result.exited() && result.exitStatus == 0;
            output = result.output;
        }
        onMain([done, ok, output] {
            if (done) done(ok, output);
        });
    });
}

void StatusServices::scanStartupItems() {
    // The number gives the order of starting. If scan 2 is stored while scan 1 still runs, scan 1
    // arrives with 1 below scanStored_ 2 and is dropped.
    const auto number = ++scansStarted_;
    run([this, number] {
        auto scan = StartupItemsScanner::scanAll(StartupSources::thisMachine());
        onMain([this, number, scan = std::move(scan)]() mutable {
            // A scan started earlier than the one stored would show older state.
            if (number < scanStored_) return;
            scanStored_ = number;
            startupScannedAt_ = now();
            const bool changed = scan.items != startupItems_ ||
                                 scan.systemServicesListed != systemServicesListed_ ||
                                 scan.userServicesListed != userServicesListed_;
            startupItems_ = std::move(scan.items);
            systemServicesListed_ = scan.systemServicesListed;
            userServicesListed_ = scan.userServicesListed;
            if (changed || scanStored_ == number) emit startupItemsChanged();
        });
    });
}

void StatusServices::setStartupEnabled(const StartupItem& item, bool enabled, Done done) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto finish = [this, answered, done](const std::optional<std::string>& error) {
        // The time limit and the worker both end here; the later one neither reports nor scans
        // again.
        if (answered->exchange(true)) return;
        if (done) done(error);
        scanStartupItems();
    };
    QTimer::singleShot(kSwitchLimitMs, this, [finish] {
        finish(std::string("It did not answer within 30 seconds. Its state is shown as it is now."));
    });
    run([this, item, enabled, finish] {
        const auto error = StartupItemsScanner::setEnabled(enabled, item, StartupSources::thisMachine());
        onMain([finish, error] { finish(error); });
    });
}

void StatusServices::trashStartupItem(const StartupItem& item, Done done) {
    run([this, item, done] {
        const auto error = OrphanedItems::trash(item, StartupSources::thisMachine());
        onMain([this, done, error] {
            if (done) done(error);
            scanStartupItems();
        });
    });
}

void StatusServices::refreshSecurity(bool force) {
    if (!force && securityReadAt_ && now() - *securityReadAt_ < 60) return;
    // This holds for a forced request too: force skips the age test but does not start a second
    // reading beside a running one.
    if (securityReading_) return;
    securityReading_ = true;
    run([this] {
        auto checks = SecurityStatus::readThisMachine();
        onMain([this, checks = std::move(checks)] {
            securityReading_ = false;
            securityReadAt_ = now();
            if (checks == securityChecks_) return;
            securityChecks_ = checks;
            emit securityChanged();
        });
    });
}

void StatusServices::startBackupWatcher(BackupWatch watch) {
    // A second call while the timer runs is ignored and the first watch stays in use.
    if (backupTimer_.isActive()) return;
    backupWatch_ = std::move(watch);
    if (!backupWatch_.read) backupWatch_.read = [] { return TimeMachine::read(); };
    // The time of the last warning outlives a restart through the settings; it has to be loaded
    // before the first reading is judged.
    if (backupWatch_.defaults != nullptr)
        backupWarnedAt_ = backupWatch_.defaults->getDouble(BackupAlert::warnedKey);
    refreshBackup();
    backupTimer_.start();
}

void StatusServices::refreshBackup() {
    if (backupReading_) return;
    backupReading_ = true;
    // The reader is copied into the task, so the worker does not touch backupWatch_.
    auto read = backupWatch_.read ? backupWatch_.read : [] { return TimeMachine::read(); };
    run([this, read = std::move(read)] {
        auto info = read();
        onMain([this, info = std::move(info)] {
            backupReading_ = false;
            backupReadAt_ = now();
            // Checked before the comparison below, because an unchanged reading can become stale
            // just by time passing.
            warnIfStale(info);
            if (backupInfo_ == info) return;
            backupInfo_ = info;
            emit backupChanged();
        });
    });
}

void StatusServices::warnIfStale(const TimeMachineInfo& info) {
    if (!backupWatch_.record || !backupWatch_.alertSettings) return;
    const double t = now();
    auto alert = BackupAlert::check(info, backupWatch_.alertSettings(), backupWarnedAt_, t);
    if (!alert) return;
    // Kept in memory and in the settings before the alert is recorded, so the next check already
    // counts from this warning.
    backupWarnedAt_ = t;
    if (backupWatch_.defaults != nullptr) backupWatch_.defaults->setDouble(BackupAlert::warnedKey, t);
    backupWatch_.record(std::move(*alert));
}

void StatusServices::backupCardAppeared() {
    ++backupVisible_;
    if (backupReadAt_ && now() - *backupReadAt_ <= 60) return;
    refreshBackup();
}

void StatusServices::backupCardDisappeared() {
    // Held at 0 or above, so one disappearance too many does not cancel a later appearance.
    backupVisible_ = std::max(0, backupVisible_ - 1);
}

void StatusServices::retainPrivacy() {
    ++privacyHolders_;
    if (privacyTimer_.isActive()) return;
    refreshPrivacy();
    privacyTimer_.start();
}

void StatusServices::releasePrivacy() {
    if (privacyHolders_ == 0) return;
    // Only the last holder stops the readings: with two holders the first release just counts from
    // 2 to 1.
    if (--privacyHolders_ > 0) return;
    privacyTimer_.stop();
    const bool had = !microphone_.empty() || !cameraDevices_.empty() || !camera_.empty();
    microphone_.clear();
    cameraDevices_.clear();
    camera_.clear();
    if (had) emit privacyChanged();
}

void StatusServices::refreshPrivacy() {
    if (privacyReading_) return;
    privacyReading_ = true;
    run([this] {
        static const auto sources = PrivacyReader::Sources::thisMachine();
        auto microphone = PrivacyReader::microphoneUsers(sources);
        auto cameras = PrivacyReader::runningCameras(sources);
        // Without a running camera the list stays empty; otherwise the candidates are derived from
        // the microphone's users, which is why those are read first.
        auto camera = cameras.empty() ? std::vector<PrivacyReader::Client>{}
                                      : PrivacyReader::cameraCandidates(microphone, sources);
        onMain([this, microphone = std::move(microphone), cameras = std::move(cameras),
                camera = std::move(camera)] {
            privacyReading_ = false;
            if (privacyHolders_ == 0) return;  // released while reading
            const auto ids = [](const std::vector<PrivacyReader::Client>& list) {
                std::vector<std::string> out;
                for (const auto& c : list) out.push_back(c.id());
                return out;
            };
            // Clients are compared by id and order alone; any other difference in them is stored
            // without a signal.
            const bool changed = ids(microphone) != ids(microphone_) || cameras != cameraDevices_ ||
                                 ids(camera) != ids(camera_);
            microphone_ = microphone;
            cameraDevices_ = cameras;
            camera_ = camera;
            if (changed) emit privacyChanged();
        });
    });
}

}  // namespace korvista
