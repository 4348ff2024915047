/*
 * Describes connected displays: the best refresh rate each could run at, a warning when the
 * present rate falls short of it, and short facts on size and features. bestRefresh() works on
 * plain rates, while warning() compares the two rates stored in a DisplayMode.
 */
#include "Korvista/Models/Diagnosis/DisplaysRules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvista::DiagnosisRules {

namespace Displays {

double bestRefresh(double modeRefresh, double refresh, const std::vector<double>& sameSizeRates,
                   double maximumFramesPerSecond) {
    double best = 0;
    for (double r : sameSizeRates) best = std::max(best, r);
    // A known mode rate leaves the screen's maximum out: at 60 Hz with listed rates 60 and 144 and
    // a maximum of 240, the result is 144. With a mode rate of 0 the maximum counts too and gives
    // 240.
    if (modeRefresh > 0) {
        const double larger = std::max(refresh, best);
        return larger > 0 ? larger : 0;
    }
    return std::max({refresh, best, maximumFramesPerSecond});
}

std::string title(std::size_t count) {
    return count == 1 ? "Display" : "Displays";
}

std::optional<std::string> warning(const DisplayMode& d) {
    // The margin of 5 Hz keeps near-equal rates such as 59.94 and 60 from warning. This test comes
    // first, so 30 Hz with 60 available names the better rate instead of the general hint below.
    if (d.bestRefresh - d.refresh > 5)
        return fmt::format(
            "Running at {:.0f} Hz, {:.0f} Hz is available at this resolution. Check the cable, "
            "adapter or dock.",
            d.refresh, d.bestRefresh);
    // A rate of 0 is excluded, and built-in screens get no cable hint.
    if (!d.isBuiltIn && d.refresh > 0 && d.refresh <= 31)
        return fmt::format(
            "Only {:.0f} Hz: often a cable or adapter that cannot carry more at this resolution.", d.refresh);
    return std::nullopt;
}

std::string rateText(double hertz) {
    return fmt::format("{:.0f} Hz", hertz);
}

std::vector<std::string> details(const DisplayMode& d) {
    const auto w = [](double v) { return fmt::format("{:.0f}", v); };
    std::vector<std::string> out{w(d.pixelWidth) + " \u00D7 " + w(d.pixelHeight) + " pixels"};
    // The scaled size is added only when it differs from the pixel size in width or height.
    if (d.looksLikeWidth != d.pixelWidth || d.looksLikeHeight != d.pixelHeight)
        out.push_back("looks like " + w(d.looksLikeWidth) + " \u00D7 " + w(d.looksLikeHeight));
    if (d.variableRefresh) out.push_back("variable refresh");
    if (d.hdr) out.push_back("HDR");
    return out;
}

}  // namespace Displays

}  // namespace korvista::DiagnosisRules
