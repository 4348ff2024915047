#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista::korv::McpLiveTools {

nlohmann::json getOverview(const SystemSnapshot& snapshot);
nlohmann::json topApps(const nlohmann::json& arguments, const SystemSnapshot& snapshot);
nlohmann::json appProcesses(const nlohmann::json& arguments, const SystemSnapshot& snapshot);

// `powerMeasured` / `gpuMeasured`: the snapshot's per-app power / graphics share was measured; otherwise the
// energy / gpu members are null and "–". `neuralMeasured`: Linux reports a neural processor; otherwise
// neural_engine_memory is null.
nlohmann::json appObject(const AppGroup& group, bool powerMeasured, bool gpuMeasured, bool neuralMeasured);
// The value an app is ranked by for a metric name; unknown names rank by processor use.
double score(const AppGroup& group, const std::string& metric);

}  // namespace korvista::korv::McpLiveTools
