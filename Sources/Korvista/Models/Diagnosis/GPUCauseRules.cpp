/*
 * Words a measurement of what loads the compositor, before and after it runs. Before a run,
 * startRequest turns the finder's readiness into either a question, with its time from
 * estimateSeconds, or a refusal. Afterwards results turns the finished analysis into bars and
 * sentences scaled against the load with every window visible. Nothing here measures, hides a
 * window or keeps state between calls.
 */
#include "Korvista/Models/Diagnosis/GPUCauseRules.hpp"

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

#include "Korvista/Models/Diagnosis/DiagnosisRulesParts.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista::DiagnosisRules {

namespace GPUCause {

int estimateSeconds(std::size_t count) {
    // The cast cuts the fraction off rather than rounding: 3 apps give 4 * 2 * 3.3 + 4 = 30.4,
    // told as 30 seconds.
    return static_cast<int>((static_cast<double>(count) + 1) * 2 * 3.3 + 3 + 1);
}

AppListRules::Confirmation question(std::size_t count) {
    return AppListRules::confirmation(
        "Hide apps for a moment?",
        Format::counted(static_cast<std::int64_t>(count), "app with open windows is",
                        "apps with open windows are") +
            " hidden one after another and shown again, then all together. This "
            "takes about " +
            Format::counted(estimateSeconds(count), "second", "seconds") +
            ". Leave the computer alone meanwhile, or the measurement gets noisy.",
        "Start");
}

StartRequest startRequest(const GPUCauseFinder::Readiness& readiness) {
    using Obstacle = GPUCauseFinder::Obstacle;
    // An obstacle wins even when there are candidates. Exactly one of the two fields is set on
    // every path, so a caller can branch on either.
    if (!readiness.obstacle) return {question(readiness.candidates.size()), std::nullopt};
    switch (*readiness.obstacle) {
        case Obstacle::noCompositor: return {std::nullopt, std::string(compositorNotReadable)};
        case Obstacle::onlyX11: return {std::nullopt, std::string(noX11Window)};
        case Obstacle::noWindow: return {std::nullopt, std::string(nothingToHide)};
    }
    // Reached only by a value outside the cases above; it still refuses, so the request is never
    // empty.
    return {std::nullopt, std::string(compositorNotReadable)};
}

std::string progressLabel(const std::string& label) {
    return label + "\u2026";
}

std::string stepText(int step, int total) {
    return whole(step) + " of " + whole(total);
}

Results results(const GPUCauseAnalysis& a, double date, const std::vector<std::string>& unmeasured,
                const Dates& dates) {
    const auto pct = [](double v) { return Format::percent(v, 0); };
    const auto joined = [](const std::vector<std::string>& names) {
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
        return out;
    };
    // Bars are shares of the baseline, with a divisor of at least 1: an idle compositor at 0
    // causes no division by zero, and small loads do not fill the bar. A baseline of 40 and a
    // contribution of 10 give 0.25.
    const double scale = a.baseline > 1 ? a.baseline : 1;
    Results r;
    r.baselineLine = "The compositor used " + pct(a.baseline) + " of the GPU with every window visible.";
    std::vector<std::string> unmeasurable;
    for (const auto& c : a.causes) {
        // A cause without a measurable effect gets no row; its name joins the closing sentence
        // instead.
        if (!c.isMeasurable) {
            unmeasurable.push_back(c.name);
            continue;
        }
        Row row;
        row.id = c.id();
        row.name = c.name;
        row.bundleID = c.bundleID;
        row.value = "\u2212" + pct(c.contribution);
        row.fraction = std::min(c.contribution / scale, 1.0);
        row.tint = NamedColor::purple;
        row.detail = pct(c.hiddenPercent) + " while hidden";
        if (c.quieterAfterShown)
            row.detail +=
                ", and it stayed quiet after being shown again: it was redrawing constantly until it "
                "was hidden";
        r.rows.push_back(std::move(row));
    }
    // This has to come before the remainder row is added, or a known floor would hide the fact
    // that no single app stood out.
    if (r.rows.empty())
        r.nothingMeasurable =
            "Hiding a single app made no measurable difference. The load comes from the displays themselves "
            "or "
            "from several apps together.";
    // The floor is the load left at the end. With unmeasured apps still on screen it includes
    // their windows, so the row names them instead of blaming the desktop alone.
    if (a.floor) {
        Row row;
        row.id = "remainder";
        row.name = unmeasured.empty() ? "Displays, desktop and panel" : "Left with the measured apps hidden";
        row.value = pct(*a.floor);
        row.fraction = std::min(*a.floor / scale, 1.0);
        row.tint = NamedColor::gray;
        row.detail = unmeasured.empty() ? "left with all apps hidden"
                                        : "still visible and not measured: " + joined(unmeasured);
        row.isRemainder = true;
        r.rows.push_back(std::move(row));
    }
    if (!unmeasurable.empty()) r.unmeasurable = "No measurable effect: " + joined(unmeasurable) + ".";
    // Below 3 points of drift the note is left out, as at 2.9.
    if (a.noise >= 3)
        r.noise = "The compositor's load wandered by about " + pct(a.noise) +
                  " points on its own during the run, so smaller drops are not named.";
    r.measured = "Measured " + shortTime(date, dates);
    return r;
}

}  // namespace GPUCause

}  // namespace korvista::DiagnosisRules
