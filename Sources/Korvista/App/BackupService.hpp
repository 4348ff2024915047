#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

#include "Korvista/App/Published.hpp"
#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Status/TimeMachineInfo.hpp"

namespace korvista {

class BackgroundTasks;
class Clock;
class Defaults;

// The backup watcher: the first read at start, then every 30 minutes, every 10 s while a shown card
// follows a running backup. After each read a backup a week old raises the stale-backup alert, at most
// once every three days (the last moment kept under "backupWarnedAt"). Main thread only.
class BackupService final : public QObject {
    Q_OBJECT
public:
    struct Watch {
        std::function<TimeMachineInfo()> read;  // empty: this machine's backups (TimeMachine::read)
        const Clock* clock = nullptr;           // none: the system's
        Defaults* defaults = nullptr;           // where the last alert's moment is kept
        std::function<AlertSettings()> alertSettings;
        std::function<void(AppAlert)> record;  // none: no alert is raised
    };

    explicit BackupService(BackgroundTasks& background);
    ~BackupService() override;

    // The last read; none before the first.
    Refreshed<std::optional<TimeMachineInfo>, BackupService> info;
    // When the last read came back.
    std::optional<double> readAt() const { return readAt_; }
    void start(Watch watch);
    // A shown card reads again when the last read is over a minute old, and follows a running backup.
    void cardAppeared();
    void cardDisappeared();

private:
    void refresh();
    void warnIfStale(const TimeMachineInfo& info);
    double now() const;

    int visibleCards_ = 0;
    QTimer timer_;
    Watch watch_;
    std::optional<double> readAt_;
    std::optional<double> warnedAt_;
};

}  // namespace korvista
