/*
 * Decides whether a stale backup deserves an alert now and words it; it stores nothing, so the
 * caller supplies the time of the last warning.
 */
#include "KorvistaCore/Status/BackupAlert.hpp"

#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"

namespace korvista::BackupAlert {

std::optional<AppAlert> check(const TimeMachineInfo& info, const AlertSettings& settings,
                              std::optional<double> lastWarned, double now) {
    if (!settings.enabled || !settings.systemAlerts) return std::nullopt;
    if (info.needsFullDiskAccess || !info.lastBackup || !TimeMachine::isStale(info, staleDays, now))
        return std::nullopt;
    // Warned at 1,000,000, it stays silent at 1,259,199 and speaks again at 1,259,200.
    if (lastWarned && now - *lastWarned < repeatSeconds) return std::nullopt;
    const auto days = std::to_string(TimeMachine::daysSince(*info.lastBackup, now));
    // front() needs at least one destination, which relies on isStale() having refused an empty
    // list.
    std::string detail = "The last " + Backups::toolName(info) + " backup to " +
                         info.destinations.front().name + " was " + days + " days ago.";
    if (!info.destinationReachable) detail += " Connect the backup disk to continue.";
    return AppAlert(now, AppAlert::Kind::backup, std::nullopt, "Backup", "No backup for " + days + " days",
                    std::move(detail));
}

}  // namespace korvista::BackupAlert
