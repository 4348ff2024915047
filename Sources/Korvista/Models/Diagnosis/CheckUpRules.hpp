#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"
#include "KorvistaCore/Diagnosis/CheckUpSchedule.hpp"

namespace korvista::DiagnosisRules {

namespace CheckUp {
inline constexpr std::string_view title = "Computer check-up";
inline constexpr std::string_view noReport = "No check-up yet.";
inline constexpr std::string_view allClear = "Nothing needs your attention.";
inline constexpr std::string_view sectionNote =
    "On Mondays (the first Monday of the month for Monthly). If the computer is off then, the check-up runs "
    "the next time Korvista is open. It only looks and reports: one notification, and the findings at the "
    "top of the Weekly Report. Nothing is cleaned, quit or changed.";

Style kindStyle(CheckUpFinding::Kind kind);
// The vertical padding of a finding row.
double rowPadding(Density density);
// Whether a divider follows the finding: all but the one whose kind is the last finding's.
bool dividerAfter(const std::vector<CheckUpFinding>& findings, std::size_t index);

enum class Body { running, noReport, allClear, findings };
Body body(bool running, const std::optional<CheckUpReport>& report);

struct Footer {
    std::string first;
    std::optional<std::string> second;
    friend bool operator==(const Footer&, const Footer&) = default;
};
Footer footer(const std::optional<CheckUpReport>& report, std::optional<double> nextRun,
              const std::string& frequencyRaw, const Dates& dates = {});

// The frequency a stored text stands for: an unknown text counts as weekly.
CheckUpFrequency frequency(const std::string& frequencyRaw);
// The next scheduled run; `lastRun` 0 or less is no last run.
std::optional<double> nextRun(const std::string& frequencyRaw, std::int64_t minuteOfDay, double lastRun,
                              double now, const Dates& dates = {});
// The settings section shows the time and the next run unless the frequency is off.
bool showsTime(const std::string& frequencyRaw);
std::optional<std::string> nextLine(std::optional<double> nextRun, const Dates& dates = {});

// The time picker: the stored minute as hour and minute (limited to the day), and back.
std::pair<int, int> timeOfDay(std::int64_t minuteOfDay);
std::int64_t minuteOfDay(std::optional<int> hour, std::optional<int> minute);
}  // namespace CheckUp

}  // namespace korvista::DiagnosisRules
