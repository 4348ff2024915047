#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"

namespace korvista::CheckUp {

// The nine checks' findings, most urgent first (equal scores in the order of the kinds). Every age is
// measured from the input's `now`.
std::vector<CheckUpFinding> findings(const CheckUpInput& input);
// The notification of a scheduled check-up: title and body; none for no findings.
std::optional<std::pair<std::string, std::string>> notification(const std::vector<CheckUpFinding>& findings);

}  // namespace korvista::CheckUp
