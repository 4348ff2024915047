#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace korvista {

// Numbers in machine text (SQL, JSON, CSV, tool arguments and output). Never touched by the C locale, which
// the desktop app changes at launch.

// Shortest text that reads back as the same double: 0.1 -> "0.1", 3.0 -> "3", 1e-7 -> "1e-07".
// Non-finite values give "nan", "inf", "-inf".
std::string formatDouble(double value);
// Fixed notation with exactly `decimals` digits after the point (rounded half to even on the binary value):
// formatDouble(2.5, 1) -> "2.5", formatDouble(1.0 / 3, 3) -> "0.333". `decimals` below 0 counts as 0.
std::string formatDouble(double value, int decimals);

// The whole text as a finite double: optional leading '+' or '-', digits with an optional fraction and
// exponent. Absent for empty text, any other character (spaces included), "inf"/"nan", or a value out of
// range.
std::optional<double> parseDouble(std::string_view text);

// The whole text as an integer of type T in the given base: optional leading '+' (or '-' for signed types),
// then digits. Absent for empty text, trailing characters, a '-' on an unsigned type, or a value out of
// range.
template <typename T>
std::optional<T> parseInteger(std::string_view text, int base = 10) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "parseInteger needs an integer type");
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace korvista
