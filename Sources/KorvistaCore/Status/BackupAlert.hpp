#pragma once

#include <optional>
#include <string_view>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Status/TimeMachineInfo.hpp"

// The stale-backup alert: a backup a week old or older is told once, and again every three days while it
// stays stale, also across launches (the moment of the last one is kept in the settings).
namespace korvista::BackupAlert {

inline constexpr std::string_view warnedKey = "backupWarnedAt";
inline constexpr int staleDays = 7;
inline constexpr double repeatSeconds = 259'200;

// The alert to raise after a read at `now`, or none: alerts or system alerts switched off, no stale last
// backup (a running backup, no destination or an unknown date are never stale), or the last alert less than
// three days ago.
std::optional<AppAlert> check(const TimeMachineInfo& info, const AlertSettings& settings,
                              std::optional<double> lastWarned, double now);

}  // namespace korvista::BackupAlert
