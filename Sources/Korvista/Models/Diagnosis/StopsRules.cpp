/*
 * Words the list of apps and services that Linux ended: the headline state when there is nothing
 * to list, then a summary and a line of times for each group. The functions keep no state, and
 * they take each group's stops in the order given, so the caller's order decides which stop is
 * described and which times are shown.
 */
#include "Korvista/Models/Diagnosis/StopsRules.hpp"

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
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"

namespace korvista::DiagnosisRules {

namespace Stops {

std::string trailing(bool checking) {
    return checking ? "reading the system log…" : "last 24 h";
}

std::optional<Empty> empty(bool loaded, std::size_t groups, std::optional<double> checkedAt, bool checking,
                           const std::optional<std::string>& failure) {
    // The order of these tests sets the priority. A finished read outranks one in progress, so the
    // all-clear stays up during later reads, and a read in progress outranks an earlier failure.
    if (!loaded || groups > 0) return std::nullopt;
    if (checkedAt) return Empty{"Linux did not stop any app in the last 24 hours.", true};
    if (checking)
        return Empty{
            "Reading the last 24 hours of the system log. The first time takes a few minutes; later "
            "looks only read what is new.",
            false};
    if (failure) return Empty{*failure, false};
    return Empty{"The system log has not been read yet.", false};
}

std::string summary(const AppStops::Group& group) {
    if (group.stops.empty()) return {};
    // The first stop supplies the reason and helper for the whole group, while the count covers
    // all of its stops.
    const AppStop& stop = group.stops.front();
    const auto n = static_cast<std::int64_t>(group.stops.size());
    const std::string reason = AppStops::reasonPhrase(stop);
    if (const auto helper = BackgroundDiagnosis::helperNote(stop))
        return n == 1 ? "Linux stopped " + *helper + " " + reason + "."
                      : "Linux stopped " + *helper + " " + whole(n) + " times " + reason + ".";
    return n == 1 ? "Stopped " + reason + "." : "Stopped " + whole(n) + " times " + reason + ".";
}

std::string timesLine(const AppStops::Group& group, const Dates& dates) {
    std::string line;
    // Nothing is sorted here: these are the newest times only if the group lists its newest stops
    // first. Ten stops give eight times and the ellipsis; exactly eight give no ellipsis.
    const std::size_t shown = std::min(group.stops.size(), timesShown);
    for (std::size_t i = 0; i < shown; ++i) line += (i ? ", " : "") + shortTime(group.stops[i].date, dates);
    if (group.stops.size() > timesShown) line += " \u2026";
    return line;
}

std::string fallbackSymbol(AppStop::Kind kind) {
    return kind == AppStop::Kind::service ? "gearshape.2" : "app.dashed";
}

std::string showAllTitle(std::size_t total, bool showAll) {
    return showAll ? "Show fewer" : "Show all " + whole(static_cast<std::int64_t>(total));
}

std::optional<std::string> lastRead(std::optional<double> checkedAt, const Dates& dates) {
    if (!checkedAt) return std::nullopt;
    return "Last read " + shortTime(*checkedAt, dates);
}

std::string failure(const std::string& why) {
    return why.empty() ? std::string(failedText) : std::string(failedText) + " " + why;
}

}  // namespace Stops

}  // namespace korvista::DiagnosisRules
