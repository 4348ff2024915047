/*
 * Turns doubles into text and back through std::to_chars and std::from_chars, which ignore the
 * locale.
 */
#include "KorvistaCore/Util/NumberText.hpp"

#include <array>
#include <cmath>

namespace korvista {

std::string formatDouble(double value) {
    std::array<char, 64> buf{};
    // The shortest form needs at most 24 characters, so the result code goes unchecked.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), r.ptr);
}

std::string formatDouble(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    // With 60 decimals the longest text is 1 + 309 + 1 + 60 = 371 characters, which fits the 400.
    if (decimals > 60) decimals = 60;
    // 1e308 in fixed form needs 309 digits before the point.
    std::array<char, 400> buf{};
    const auto r =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc{}) return formatDouble(value);
    return std::string(buf.data(), r.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes no '+', so one is stripped above; without this test "+-5" would read as
        // -5.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace korvista
