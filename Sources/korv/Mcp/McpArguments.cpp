/*
 * Reads single values out of a tool call's JSON arguments and checks date texts, giving a fallback
 * or no value instead of an error.
 */
#include "korv/Mcp/McpArguments.hpp"

#include <algorithm>
#include <cmath>
#include <regex>

#include "KorvistaCore/Events/EventDates.hpp"

namespace korvista::korv::mcpargs {

std::int64_t integer(const nlohmann::json& args, const char* key, std::int64_t fallback, std::int64_t low,
                     std::int64_t high) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    // NaN, infinities and fractions take the fallback, which is returned without clamping.
    if (!std::isfinite(v) || v != std::floor(v)) return fallback;
    // The first clamp keeps the cast defined, as converting a double beyond the 64-bit range is
    // not: 1e300 becomes 9e18, then `high`.
    return std::clamp(static_cast<std::int64_t>(std::clamp(v, -9e18, 9e18)), low, high);
}

std::optional<std::string> text(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> isoDate(const std::string& text) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:?\d{2}))");
    if (!std::regex_match(text, form)) return std::nullopt;
    return eventdates::stamp(text);
}

}  // namespace korvista::korv::mcpargs
