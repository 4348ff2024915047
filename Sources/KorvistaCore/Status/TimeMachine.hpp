#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "KorvistaCore/Status/TimeMachineInfo.hpp"

// Backups as the other platform's backup tool reports them. This platform has no such tool, so `read()`
// gives the value of a tool that does not start: no destination.
namespace korvista::TimeMachine {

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
