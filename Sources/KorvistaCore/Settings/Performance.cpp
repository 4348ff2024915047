/*
 * Reads performance settings from the defaults, with both Boolean readers built on one typed
 * lookup.
 */
#include "KorvistaCore/Settings/Performance.hpp"

#include <variant>

#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

std::optional<bool> Performance::storedBool(const Defaults& defaults, std::string_view key) {
    const auto v = defaults.value(key);
    // The type is tested before the value is taken, so a number or text under the key acts like a
    // missing value and the caller's fallback applies.
    if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
    return std::nullopt;
}

bool Performance::flag(const Defaults& defaults, std::string_view key) {
    return storedBool(defaults, key).value_or(true);
}

bool Performance::connectionQuality(const Defaults& defaults) {
    return storedBool(defaults, connectionQualityKey).value_or(false);
}

std::string Performance::pingTarget(const Defaults& defaults) {
    const auto text = defaults.getString(pingTargetKey).value_or(std::string{});
    return std::string(ascii::trimmed(text));
}

}  // namespace korvista
