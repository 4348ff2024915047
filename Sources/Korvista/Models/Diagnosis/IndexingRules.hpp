#pragma once

#include <optional>
#include <string>

#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "KorvistaCore/Status/SpotlightStatus.hpp"

namespace korvista::DiagnosisRules {

namespace Indexing {
inline constexpr double lingering = 30;
inline constexpr double readPause = 60;
// Whether the full card shows: while indexing, and for 30 s after it was last seen to stop.
bool showsCard(const SpotlightStatus& status, std::optional<double> lastBusy, double now);
// `lastBusy` after a redraw: the moment indexing was seen to stop, kept otherwise.
std::optional<double> lastBusy(std::optional<bool> wasIndexing, bool isIndexing,
                               std::optional<double> lastBusy, double now);
std::string figuresLine(const SpotlightStatus& status);
std::string statusLine(const SpotlightStatus& status);
// The question before a rebuild by `indexer` ("Tracker", "Baloo", or empty when the tool is not known).
AppListRules::Confirmation rebuildConfirmation(const std::string& indexer);
}  // namespace Indexing

}  // namespace korvista::DiagnosisRules
