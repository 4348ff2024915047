#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista::korv::McpLiveTools {

nlohmann::json getOverview(const SystemSnapshot& snapshot);
nlohmann::json topApps(const nlohmann::json& arguments, const SystemSnapshot& snapshot);
nlohmann::json appProcesses(const nlohmann::json& arguments, const SystemSnapshot& snapshot);

// An unmeasured power, graphics share or neural processor memory is null (and "–" where formatted).
nlohmann::json appObject(const AppGroup& group);
// The value an app is ranked by for a metric name; unknown names rank by processor use. None where it was
// not measured: such apps rank after every measured one.
std::optional<double> score(const AppGroup& group, const std::string& metric);

}  // namespace korvista::korv::McpLiveTools
