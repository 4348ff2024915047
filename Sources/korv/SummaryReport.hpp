#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/BatteryRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {
class SystemSampler;
}

namespace korvista::korv {

class Arguments;

// How a battery reading is written: its JSON dictionary and the line of a charge hold. With an empty
// function the JSON document's "battery" is null and the hold line is left out.
struct BatteryTexts {
    std::function<nlohmann::json(const BatteryStats&)> details;
    std::function<std::string(const ChargeHold&)> holdSummary;

    // The battery's own text forms.
    static BatteryTexts standard();
};

// The snapshot's apps, largest first on memory (`byMemory`) or processor use; equal apps keep their order.
std::vector<AppGroup> sortedApps(const SystemSnapshot& snapshot, bool byMemory);

// The 25 busiest processes, one line each (every line ends with a line feed). `command` gives the short
// command of a process with details, from its pid and name.
std::string processList(const SystemSnapshot& snapshot,
                        const std::function<std::string(std::int32_t, std::string_view)>& command);

// The "--json" document.
nlohmann::json summaryDocument(const SystemSnapshot& snapshot, bool byMemory, const BatteryTexts& battery);

// The text summary with its app table (every line ends with a line feed).
std::string textSummary(const SystemSnapshot& snapshot, bool byMemory, bool groupingAvailable,
                        const BatteryTexts& battery);

// Takes two samples 2 s apart and prints the summary in the form the arguments choose: "--processes",
// else "--json", else text; "--memory" orders apps by memory. 0, or 1 with a line on standard error when
// the JSON document cannot be written.
int runSummary(SystemSampler& sampler, const Arguments& arguments, const BatteryTexts& battery);

// Text fitted to `width` characters (user-perceived): cut when longer, blanks added at the end when shorter.
std::string fitted(std::string_view text, std::size_t width);
// Text right-aligned in `width` characters; never cut.
std::string rightAligned(std::string_view text, std::size_t width);

}  // namespace korvista::korv
