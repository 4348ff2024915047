/*
 * Builds the text id of a stop and translates its kind to and from the stored text. Both
 * directions search the same table, so they cannot disagree.
 */
#include "KorvistaCore/Events/AppStop.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace korvista {

namespace {
// A 64-bit integer takes at most 20 characters, so the buffer cannot run out for the types used
// here.
template <class T>
void appendNumber(std::string& out, T value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Casting NaN or a value outside the 64-bit range is undefined behaviour, so those cases are
// answered before the cast.
std::int64_t truncatedSeconds(double date) {
    if (std::isnan(date)) return 0;
    if (date >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (date <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(date);
}
}  // namespace

// A stop at 1700000000.9 with pid 42, namespace 1 and code 2 gives "1700000000:42:1:2".
std::string AppStop::id() const {
    std::string out;
    appendNumber(out, truncatedSeconds(date));
    out += ':';
    appendNumber(out, pid);
    out += ':';
    appendNumber(out, namespace_);
    out += ':';
    appendNumber(out, code);
    return out;
}

std::string_view toString(AppStop::Kind kind) {
    for (const auto& [k, name] : kAppStopKindNames)
        if (k == kind) return name;
    return {};
}

std::optional<AppStop::Kind> appStopKindFromString(std::string_view text) {
    for (const auto& [k, name] : kAppStopKindNames)
        if (name == text) return k;
    return std::nullopt;
}

}  // namespace korvista
