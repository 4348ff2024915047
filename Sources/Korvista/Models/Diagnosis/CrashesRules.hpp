#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"

namespace korvista::DiagnosisRules {

namespace Crashes {
inline constexpr std::string_view title = "Crashes and freezes";
inline constexpr std::string_view description =
    "Reports Linux writes when an app quits unexpectedly or stops responding, for the last 30 days. Reports "
    "written within seconds of each other count once.";
inline constexpr std::string_view allClear = "No crashes or freezes in the last 30 days.";
inline constexpr std::size_t collapsed = 5;

std::optional<std::string> trailing(bool loaded);
std::string showAllTitle(std::size_t total, bool showAll);
// The lines under the app's name: crashes, freezes (each only when counted in 30 days), the last one.
std::vector<std::string> lines(const CrashSummary& summary, const Dates& dates = {});
// In place of the all-clear once loaded, when the crashes recorded in the journal are unknown (`why` is not
// empty): no reports found is then not "no crashes".
std::optional<std::string> journalNote(bool loaded, const std::string& why);
}  // namespace Crashes

}  // namespace korvista::DiagnosisRules
