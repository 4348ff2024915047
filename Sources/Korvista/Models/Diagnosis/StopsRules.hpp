#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "KorvistaCore/Events/AppStops.hpp"

namespace korvista::DiagnosisRules {

namespace Stops {
inline constexpr std::string_view title = "Apps Linux stopped";
inline constexpr std::string_view description =
    "Apps and background services that Linux ended on its own, for example for using too much memory. "
    "Korvista reads them from the system log every 30 minutes, without admin rights.";
inline constexpr double window = 86'400;
inline constexpr std::size_t collapsed = 5;
inline constexpr std::size_t timesShown = 8;

std::string trailing(bool checking);
struct Empty {
    std::string text;
    bool allClear = false;  // the green label
    friend bool operator==(const Empty&, const Empty&) = default;
};
// None before the first load or while there are groups. A log never read is being read, could not be read
// (`failure`, the failure's text) or has not been read yet: one of the three.
std::optional<Empty> empty(bool loaded, std::size_t groups, std::optional<double> checkedAt, bool checking,
                           const std::optional<std::string>& failure = std::nullopt);
// "Stopped 3 times for using too much memory."
std::string summary(const AppStops::Group& group);
// The times of the newest stops, " …" after the eighth.
std::string timesLine(const AppStops::Group& group, const Dates& dates = {});
std::string fallbackSymbol(AppStop::Kind kind);
std::string showAllTitle(std::size_t total, bool showAll);
std::optional<std::string> lastRead(std::optional<double> checkedAt, const Dates& dates = {});
inline constexpr std::string_view failedText = "The system log could not be read.";
// The failure text followed by why, when that is known.
std::string failure(const std::string& why);
}  // namespace Stops

}  // namespace korvista::DiagnosisRules
