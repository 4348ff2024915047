#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvista::json {

// The one JSON writer for text the program stores or sends. Its output is exact and the same everywhere:
//   - object keys in the order of the value: nlohmann::json keeps them sorted by code point (byte order of
//     UTF-8), nlohmann::ordered_json in insertion order;
//   - "/" inside strings is written "\/"; '"' and '\' are escaped; \b \f \n \r \t by their short forms and
//   the
//     other control characters below U+0020 as \u00xx (lower-case hex); all other text passes through as
//     UTF-8;
//   - integers as their digits; a double whose value is whole and below 1e21 in magnitude without a fraction
//     (3.0 -> 3, -0.0 -> -0); other doubles in the shortest form that reads back as the same value
//     (0.1 -> 0.1, 1e-7 -> 1e-07, 1e300 -> 1e+300);
//   - compact: no whitespace at all; pretty: every member or element on its own line, two spaces per level,
//     "key": value (one space after the colon, none before), and empty objects and arrays as {} and [].
// Throws std::domain_error when the value cannot be written: a non-finite number, a string that is not valid
// UTF-8 (unless repaired, below), or a binary or discarded value.
//
// Text from outside (process names and arguments, file names, peer names) may hold any bytes. Writers of such
// text pass Text::repaired: every ill-formed part of a string or key is written as U+FFFD (utf8::repair), so
// one odd name cannot fail the whole document. Text::strict is for values the program made itself.
enum class Text { strict, repaired };
std::string write(const nlohmann::json& value, bool pretty = false, Text text = Text::strict);
std::string write(const nlohmann::ordered_json& value, bool pretty = false, Text text = Text::strict);
// Pretty with a blank on both sides of each colon ("key" : value), the form of korv's JSON report.
std::string writeSpaced(const nlohmann::json& value, Text text = Text::strict);

// A whole number as a JSON value: an integer where std::int64_t holds it, else the double itself (exact past
// 2^63 too, where a cast would be undefined); null for one that is no number, which tells nothing measured.
inline nlohmann::json wholeNumber(double whole) {
    if (!std::isfinite(whole)) return nullptr;
    // 2^63: the first whole double past every std::int64_t.
    if (std::abs(whole) < 0x1p63) return static_cast<std::int64_t>(whole);
    return whole;
}

// Reads one JSON text; a discarded value when it is none. An escaped surrogate without its partner (D800
// alone), which the grammar allows but which stands for no character, reads as U+FFFD.
nlohmann::json read(std::string_view text);

// The nesting depth of a JSON text, counting brackets outside strings, without parsing it: a bound checked
// before a parse whose cost grows with the depth.
int nestingDepth(std::string_view text);

}  // namespace korvista::json
