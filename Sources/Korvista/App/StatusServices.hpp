#pragma once

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Status/PrivacyReader.hpp"
#include "KorvistaCore/Status/SecurityCheck.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"
#include "KorvistaCore/Status/TimeMachineInfo.hpp"

namespace korvista {

class Clock;
class Defaults;

// The system status the pages share: the startup items and their scans, the security checks (read at most
// once a minute), the backup watcher and the microphone and camera users (polled while a banner holds them).
// Main thread only; every read runs on the object's own pool and is published back here.
class StatusServices final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<std::string>& error)>;

    explicit StatusServices(QObject* parent = nullptr);
    ~StatusServices() override;

    // Startup items: the last stored scan, when it finished (none before the first), and a new scan. A scan
    // that finishes after a later-started one was stored is dropped.
    const std::vector<StartupItem>& startupItems() const { return startupItems_; }
    std::optional<double> startupScannedAt() const { return startupScannedAt_; }
    // Whether the system's and the user's service managers answered the last scan (both taken as answering
    // before the first).
    bool startupSystemServicesListed() const { return systemServicesListed_; }
    bool startupUserServicesListed() const { return userServicesListed_; }
    void scanStartupItems();
    // Switching an item and moving a leftover to the Trash, off the main thread; `done` gets the error text,
    // and a switch that has not answered after 30 s is reported as failed.
    void setStartupEnabled(const StartupItem& item, bool enabled, Done done);
    void trashStartupItem(const StartupItem& item, Done done);
    const platform::StartupFolders& startupFolders() const { return folders_; }

    // This program's own login item: whether it opens at login, and switching it (a failure leaves it as it
    // is; the answer is the state afterwards).
    bool opensAtLogin() const;
    bool setOpensAtLogin(bool on);

    // The file indexer's own reset: whether one is installed here, and running it as the user off the main
    // thread (at most a minute); `done` gets whether it started and what it printed.
    bool canRebuildSearchIndex() const;
    void rebuildSearchIndex(std::function<void(bool ok, const std::string& output)> done);

    const std::vector<SecurityCheck>& securityChecks() const { return securityChecks_; }
    void refreshSecurity(bool force = false);

    // The backup watcher: the first read at start, then every 30 minutes, every 10 s while a shown card
    // follows a running backup. After each read a backup a week old raises the stale-backup alert, at most
    // once every three days (the last moment kept under "backupWarnedAt").
    struct BackupWatch {
        std::function<TimeMachineInfo()> read;  // empty: this machine's backups (TimeMachine::read)
        const Clock* clock = nullptr;           // none: the system's
        Defaults* defaults = nullptr;           // where the last alert's moment is kept
        std::function<AlertSettings()> alertSettings;
        std::function<void(AppAlert)> record;  // none: no alert is raised
    };
    const std::optional<TimeMachineInfo>& backupInfo() const { return backupInfo_; }
    // When the last read was published.
    std::optional<double> backupReadAt() const { return backupReadAt_; }
    void startBackupWatcher(BackupWatch watch);
    void backupCardAppeared();
    void backupCardDisappeared();

    void retainPrivacy();
    void releasePrivacy();
    const std::vector<PrivacyReader::Client>& microphone() const { return microphone_; }
    bool cameraInUse() const { return !cameraDevices_.empty(); }
    const std::vector<std::string>& cameraDevices() const { return cameraDevices_; }
    const std::vector<PrivacyReader::Client>& camera() const { return camera_; }

signals:
    void startupItemsChanged();
    void securityChanged();
    void backupChanged();
    void privacyChanged();

private:
    void run(std::function<void()> work);
    void onMain(std::function<void()> work);
    void refreshBackup();
    void warnIfStale(const TimeMachineInfo& info);
    void refreshPrivacy();
    double now() const;

    QThreadPool pool_;
    platform::StartupFolders folders_;
    std::vector<StartupItem> startupItems_;
    std::optional<double> startupScannedAt_;
    bool systemServicesListed_ = true;
    bool userServicesListed_ = true;
    std::uint64_t scansStarted_ = 0;
    std::uint64_t scanStored_ = 0;

    std::vector<SecurityCheck> securityChecks_;
    std::optional<double> securityReadAt_;
    bool securityReading_ = false;

    std::optional<TimeMachineInfo> backupInfo_;
    std::optional<double> backupReadAt_;
    bool backupReading_ = false;
    int backupVisible_ = 0;
    QTimer backupTimer_;
    BackupWatch backupWatch_;
    std::optional<double> backupWarnedAt_;

    int privacyHolders_ = 0;
    bool privacyReading_ = false;
    QTimer privacyTimer_;
    std::vector<PrivacyReader::Client> microphone_;
    std::vector<std::string> cameraDevices_;
    std::vector<PrivacyReader::Client> camera_;
};

}  // namespace korvista
