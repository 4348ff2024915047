#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "KorvistaCore/Diagnosis/GPUCauseFinder.hpp"
#include "KorvistaCore/Events/GPUTime.hpp"

namespace korvista::DiagnosisRules {

namespace GPUCause {
inline constexpr std::string_view title = "What keeps the compositor busy";
inline constexpr std::string_view introFirst =
    "The compositor puts every window on screen together. Apps that draw through it, which is most of them, "
    "do not show their GPU use under their own name: it is counted as the compositor.";
inline constexpr std::string_view introSecond =
    "To find the app behind it, Korvista hides your apps one at a time for a few seconds and measures how "
    "much the compositor's GPU time drops.";

// Said instead of the question when a run could not measure, so no window is hidden for nothing.
inline constexpr std::string_view nothingToHide =
    "No app has an open window to hide, so there is nothing to measure. Open the apps you suspect, then try "
    "again.";
inline constexpr std::string_view compositorNotReadable =
    "The compositor's graphics time is not readable on this computer (its graphics driver does not report "
    "it, or the compositor runs as another user), so hiding apps would measure nothing. No window was "
    "hidden.";
inline constexpr std::string_view noX11Window =
    "Korvista can only hide X11 windows, and this session lists none, so there is nothing to measure. No "
    "window was hidden.";
// How long a run of `count` apps takes, in whole seconds.
int estimateSeconds(std::size_t count);
AppListRules::Confirmation question(std::size_t count);
// What "Find the Cause" leads to: the question, promising the time for the apps a run would hide; or, when
// the finder found an obstacle, at once and with no question, why it cannot measure.
struct StartRequest {
    std::optional<AppListRules::Confirmation> question;
    std::optional<std::string> refusal;
    friend bool operator==(const StartRequest&, const StartRequest&) = default;
};
StartRequest startRequest(const GPUCauseFinder::Readiness& readiness);
std::string progressLabel(const std::string& label);
std::string stepText(int step, int total);

struct Row {
    std::string id;
    std::string name;
    std::optional<std::string> bundleID;  // none: a symbol
    std::string value;
    double fraction = 0;
    NamedColor tint = NamedColor::purple;
    std::string detail;
    bool isRemainder = false;
    friend bool operator==(const Row&, const Row&) = default;
};
struct Results {
    std::string baselineLine;
    std::optional<std::string> nothingMeasurable;
    std::vector<Row> rows;  // causes, then the remainder
    std::optional<std::string> unmeasurable;
    std::optional<std::string> noise;
    std::string measured;
    friend bool operator==(const Results&, const Results&) = default;
};
Results results(const GPUCauseAnalysis& analysis, double date, const std::vector<std::string>& unmeasured,
                const Dates& dates = {});
}  // namespace GPUCause

}  // namespace korvista::DiagnosisRules
