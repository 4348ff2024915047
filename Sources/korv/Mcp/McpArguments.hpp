#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace korvista::korv::mcpargs {

// Tool arguments are read leniently: a missing key or a value of another JSON kind takes the default.

// A number with a whole value (not a boolean, not a text such as "5", not 2.5), clamped into [low, high];
// else `fallback`.
std::int64_t integer(const nlohmann::json& args, const char* key, std::int64_t fallback, std::int64_t low,
                     std::int64_t high);
// A JSON string; else none.
std::optional<std::string> text(const nlohmann::json& args, const char* key);
// Spaces and tabs removed at both ends (line breaks stay).

// ISO 8601 internet date-time to the second with a zone ("2025-03-01T08:15:00Z", "...+01:00"); no fraction.
std::optional<double> isoDate(const std::string& text);

}  // namespace korvista::korv::mcpargs
