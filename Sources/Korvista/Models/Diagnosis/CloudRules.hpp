#pragma once

#include <optional>
#include <string>

#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "KorvistaCore/Status/ICloudStatus.hpp"

namespace korvista::DiagnosisRules {

namespace Cloud {
// The sync daemons together above 10 % of one core.
bool daemonsBusy(const SystemSnapshot& snapshot);
std::string title(const ICloudStatus& status);
std::string message(const ICloudStatus& status);
// Seconds until the next read.
double pause(bool daemonsBusy, const ICloudStatus& status);
bool shows(const std::optional<ICloudStatus>& status);
}  // namespace Cloud

}  // namespace korvista::DiagnosisRules
