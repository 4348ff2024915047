#pragma once

#include <unicode/timezone.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// How often the check-up runs; the text value is stored.
enum class CheckUpFrequency { off, weekly, biweekly, monthly };
const std::vector<CheckUpFrequency>& allCheckUpFrequencies();
std::string_view toString(CheckUpFrequency frequency);
std::optional<CheckUpFrequency> checkUpFrequencyFromString(std::string_view text);  // exact match
std::string title(CheckUpFrequency frequency);

// When the check-up runs: on Mondays (monthly: the first Monday) at a local time of day. Dates are seconds
// since 1970; `zone` lays the slots in the user's civil calendar.
struct CheckUpSchedule {
    static constexpr std::int64_t defaultMinuteOfDay = 540;
    // A biweekly run needs this much time since the last run, so a late or manual run does not skip a month.
    static constexpr double biweeklySpacing = 1'036'800;

    CheckUpFrequency frequency = CheckUpFrequency::weekly;
    std::int64_t minuteOfDay = defaultMinuteOfDay;  // 0 to 1439

    CheckUpSchedule() = default;
    CheckUpSchedule(CheckUpFrequency frequency, std::int64_t minuteOfDay);  // clamps the minute

    // The latest slot at or before now; none when off.
    std::optional<double> latestSlot(double now, const icu::TimeZone& zone) const;
    // Whether a check-up should run now: a slot has come since the last run (for biweekly, 12 days after it).
    bool isDue(std::optional<double> lastRun, double now, const icu::TimeZone& zone) const;
    // The next run after now; none when off or none of the next 14 slots qualifies.
    std::optional<double> nextRun(std::optional<double> lastRun, double now, const icu::TimeZone& zone) const;

    friend bool operator==(const CheckUpSchedule&, const CheckUpSchedule&) = default;
};

}  // namespace korvista
