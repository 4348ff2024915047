#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista::korv::McpLiveTools {

nlohmann::json getOverview(const SystemSnapshot& snapshot);
nlohmann::json topApps(const nlohmann::json& arguments, const SystemSnapshot& snapshot);
nlohmann::json appProcesses(const nlohmann::json& arguments, const SystemSnapshot& snapshot);

// An unmeasured power, graphics share or neural processor memory is null (and "–" where formatted).
nlohmann::json appObject(const AppGroup& group);
// The value an app is ranked by for a metric name; unknown names rank by processor use, unmeasured figures
// as 0.
double score(const AppGroup& group, const std::string& metric);

}  // namespace korvista::korv::McpLiveTools
