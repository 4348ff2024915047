#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "KorvistaCore/Status/TimeMachineInfo.hpp"

// The machine's backups, and the rules that judge them. `read()` takes them from the backup programs of
// Linux desktops (Backups::read); the parsers read the other platform's backup tool's output, which this
// platform lacks.
namespace korvista::TimeMachine {

// Blocks while the settings, the snapshot folders and the process list are read.
TimeMachineInfo read();
TimeMachineInfo::Progress parseStatus(std::string_view output);
std::vector<TimeMachineInfo::Destination> parseDestinations(std::string_view output);
std::optional<double> parseLatestBackup(std::string_view output);
// The last "YYYY-MM-DD-hhmmss" stamp of the text as local time, in seconds since 1970.
std::optional<double> backupDate(std::string_view text);
bool needsFullDiskAccess(std::string_view output);
// Whole days from `then` to `now`, never below 0.
long daysSince(double then, double now);
// Whether the last backup is at least `days` whole days old; false without destinations, while a backup
// runs, and without a last backup.
bool isStale(const TimeMachineInfo& info, int days, double now);

}  // namespace korvista::TimeMachine
