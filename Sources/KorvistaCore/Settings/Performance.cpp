#include "KorvistaCore/Settings/Performance.hpp"

#include <variant>

#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

std::optional<bool> Performance::storedBool(const Defaults& defaults, std::string_view key) {
    const auto v = defaults.value(key);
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
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace korvista
