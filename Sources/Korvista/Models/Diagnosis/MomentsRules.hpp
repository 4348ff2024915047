/*
 * Fixed texts, limits and label functions for the list of slow moments, all free of state so that
 * a view can call them on each redraw.
 */
#pragma once

#include <string>
#include <string_view>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"

namespace korvista::DiagnosisRules {

namespace Moments {
inline constexpr std::string_view title = "Slow moments";
inline constexpr std::string_view description =
    "Stretches of 20 seconds or more in which the computer struggled while Korvista was running: memory ran "
    "out, the processor or graphics were maxed out, it was too hot, an app froze, or the disk was saturated. "
    "Click one to see it in History.";
inline constexpr std::string_view allClear = "No slow moments in the last 7 days.";
// Seconds in 7 days (7 * 86,400); it has to agree with the 7 days promised in allClear and
// trailing.
inline constexpr double window = 604'800;
inline constexpr std::size_t collapsed = 6;

// False means the moments are still being read, not that there are none.
std::string trailing(bool loaded);
NamedColor severityColor(SlowMoment::Severity severity);
// "Today 14:05", "Yesterday 09:12", else the weekday, day, month and time.
std::string when(double start, double now, const Dates& dates = {});
// Expects the end at or after the start, since the length is their plain difference in seconds.
std::string lengthText(const SlowMoment& moment);
bool showsAppsLine(const SlowMoment::Cause& cause);
std::string showAllTitle(std::size_t total, bool showAll);
}  // namespace Moments

}  // namespace korvista::DiagnosisRules
