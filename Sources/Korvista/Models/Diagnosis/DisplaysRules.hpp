#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"

namespace korvista {

// One screen: its rate now and the best at its resolution, its size in pixels and as it looks, and what it
// offers.
struct DisplayMode {
    std::uint32_t id = 0;
    std::string name;
    double refresh = 0;
    double bestRefresh = 0;
    double pixelWidth = 0;
    double pixelHeight = 0;
    double looksLikeWidth = 0;
    double looksLikeHeight = 0;
    bool hdr = false;
    bool variableRefresh = false;
    bool isBuiltIn = false;
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

}  // namespace korvista

namespace korvista::DiagnosisRules {

namespace Displays {
// The best rate at the current resolution: from the current mode's rate, the rates of the modes of the same
// size and the screen's own maximum when the mode reports none.
double bestRefresh(double modeRefresh, double refresh, const std::vector<double>& sameSizeRates,
                   double maximumFramesPerSecond);
std::string title(std::size_t count);
std::optional<std::string> warning(const DisplayMode& display);
std::string rateText(double hertz);
// Pixels, the size it looks like when scaled, variable refresh, HDR.
std::vector<std::string> details(const DisplayMode& display);
}  // namespace Displays

}  // namespace korvista::DiagnosisRules
