#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "KorvistaCore/Model/BatteryRecords.hpp"

// The text forms of the battery records: the one line of a charge hold, and the dictionary of a whole
// reading that the command-line tool and its MCP server return as their battery data.
namespace korvista {

// "Holding at the 80 % charge limit", "Charged", ...
std::string summary(const ChargeHold& hold);

// The reading as 22 keys with lower-case names ("percent", "charging", "adapter", "capacity_mah", ...);
// a field the reading lacks is null.
nlohmann::json details(const BatteryStats& battery);

}  // namespace korvista
