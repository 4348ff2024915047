/*
 * Turns slow moments into the short labels, colours and times of their list. The functions are
 * independent of each other and keep no state; the current time and the date settings come in as
 * arguments.
 */
#include "Korvista/Models/Diagnosis/MomentsRules.hpp"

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

namespace korvista::DiagnosisRules {

namespace Moments {

std::string trailing(bool loaded) {
    return loaded ? "last 7 days" : "reading…";
}

NamedColor severityColor(SlowMoment::Severity severity) {
    switch (severity) {
        case SlowMoment::Severity::noticeable: return NamedColor::yellow;
        case SlowMoment::Severity::bad: return NamedColor::orange;
        case SlowMoment::Severity::severe: return NamedColor::red;
    }
    // Only a value outside the enum gets here, and it takes the mildest colour.
    return NamedColor::yellow;
}

std::string when(double start, double now, const Dates& dates) {
    const auto day = dayOf(start, dates);
    // The day is tested before it is compared, because two days that could not be worked out would
    // be equal and read as today. Such a start falls through to the full date.
    if (day && day == dayOf(now, dates)) return "Today " + shortTime(start, dates);
    if (day && day == dayOf(now, dates, -1)) return "Yesterday " + shortTime(start, dates);
    return bySkeleton(start, "EEEdMMMjmm", dates);
}

std::string lengthText(const SlowMoment& moment) {
    return "for " + SlowMoment::lengthText(moment.end - moment.start);
}

bool showsAppsLine(const SlowMoment::Cause& cause) {
    if (cause.apps.empty()) return false;
    // A freeze with exactly one app has no separate apps line; a freeze with two apps, or any
    // other kind with one, does.
    return !(cause.kind == SlowMoment::Kind::hang && cause.apps.size() == 1);
}

std::string showAllTitle(std::size_t total, bool showAll) {
    return showAll ? "Show fewer" : "Show all " + whole(static_cast<std::int64_t>(total));
}

}  // namespace Moments

}  // namespace korvista::DiagnosisRules
