/*
 * Writes nlohmann values as JSON text in its own layout, and reads text while tolerating lone
 * surrogate escapes. The public writers put their choices into a Style, and writeValue walks the
 * value recursively, appending to the one string writeDocument owns. What JSON cannot carry
 * (non-finite numbers, binary or discarded values and, unless repair is asked for, ill-formed
 * UTF-8) throws std::domain_error. Reading does not throw on bad text: the library parser returns
 * a discarded value, which the caller must check for.
 */
#include "KorvistaCore/Util/Json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "KorvistaCore/Util/Utf8.hpp"

namespace korvista::json {

namespace {

struct Style {
    bool pretty = false;
    // Matters only together with pretty: the colon gets a space on both sides instead of one after
    // it.
    bool spaced = false;
    bool repair = false;  // ill-formed UTF-8 becomes U+FFFD instead of failing the write
};

void writeString(std::string& out, std::string_view s, const Style& style) {
    if (style.repair && !utf8::isValid(s)) {
        // The default Style has repair off, so the repaired text is not checked and repaired a
        // second time.
        writeString(out, utf8::repair(s), Style{});
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A length of 0 means no valid sequence starts here. Otherwise the whole sequence is
            // copied at once, so its later bytes are not looked at as characters of their own.
            const std::size_t n = utf8::sequenceLength(s, i);
            if (n == 0) throw std::domain_error("JSON text is not valid UTF-8");
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

template <typename T>
void writeInteger(std::string& out, T value) {
    // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run
    // out of room and its error code can be ignored.
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out.append(buf.data(), end);
}

void writeDouble(std::string& out, double value) {
    if (!std::isfinite(value)) throw std::domain_error("JSON cannot hold a non-finite number");
    std::array<char, 400> buf{};
    std::to_chars_result r{};
    // Whole numbers below 1e21 are written in full: 1e20 gives a 1 and twenty zeros, where the
    // plain form would give 1e+20. Such a number has no decimal point, so 3.0 is written as 3 and
    // reads back as an integer. Other values take the shortest text that gives the same double
    // again.
    if (value == std::trunc(value) && std::fabs(value) < 1e21)
        r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    else
        r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), r.ptr);
}

void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A template, so that both JSON types share one walk. Object members come out as the type iterates
// them: sorted by key for nlohmann::json, in order of insertion for ordered_json.
template <typename Json>
void writeValue(std::string& out, const Json& value, const Style& style, int depth) {
    const bool pretty = style.pretty;
    using nlohmann::detail::value_t;
    switch (value.type()) {
        case value_t::null: out += "null"; return;
        case value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
        case value_t::number_integer: writeInteger(out, value.template get<std::int64_t>()); return;
        case value_t::number_unsigned: writeInteger(out, value.template get<std::uint64_t>()); return;
        case value_t::number_float: writeDouble(out, value.template get<double>()); return;
        case value_t::string: writeString(out, value.template get_ref<const std::string&>(), style); return;
        case value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) newline(out, depth + 1);
                writeValue(out, element, style, depth + 1);
            }
            // Back at the container's own depth, so that the closing bracket lines up with the
            // line that opened it.
            if (pretty) newline(out, depth);
            out.push_back(']');
            return;
        }
        case value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) newline(out, depth + 1);
                writeString(out, it.key(), style);
                out += !pretty ? ":" : style.spaced ? " : " : ": ";
                writeValue(out, it.value(), style, depth + 1);
            }
            if (pretty) newline(out, depth);
            out.push_back('}');
            return;
        }
        case value_t::binary: throw std::domain_error("JSON cannot hold binary data");
        case value_t::discarded: break;
    }
    throw std::domain_error("JSON value is discarded");
}

template <typename Json>
std::string writeDocument(const Json& value, const Style& style) {
    std::string out;
    writeValue(out, value, style, 0);
    return out;
}

// The value of the four hex digits at `at`, if they are four hex digits.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// The text with every escape of a surrogate that has no partner changed into the escape of U+FFFD; nothing
// else changes, so what was no JSON stays none.
std::string withLoneSurrogatesReplaced(std::string_view text) {
    std::string out(text);
    bool inString = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!inString) {
            inString = out[i] == '"';
            continue;
        }
        if (out[i] == '"') {
            inString = false;
            continue;
        }
        if (out[i] != '\\' || i + 1 >= out.size()) continue;
        if (out[i + 1] != 'u') {
            ++i;  // a short escape: its character is no quote or backslash of the text
            continue;
        }
        const auto unit = escapedUnit(out, i + 2);
        if (!unit) continue;  // the parser refuses it
        const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
        const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
        if (high && i + 11 < out.size() && out[i + 6] == '\\' && out[i + 7] == 'u') {
            if (const auto next = escapedUnit(out, i + 8); next && *next >= 0xDC00 && *next <= 0xDFFF) {
                i += 11;  // a pair
                continue;
            }
        }
        // Four characters replace four, so the length and all later positions stay the same.
        if (high || low) out.replace(i + 2, 4, "fffd");
        // Together with the loop's own ++i this passes the six characters of one escape.
        i += 5;
    }
    return out;
}

}  // namespace

std::string write(const nlohmann::json& value, bool pretty, Text text) {
    return writeDocument(value, Style{pretty, false, text == Text::repaired});
}
std::string write(const nlohmann::ordered_json& value, bool pretty, Text text) {
    return writeDocument(value, Style{pretty, false, text == Text::repaired});
}
std::string writeSpaced(const nlohmann::json& value, Text text) {
    return writeDocument(value, Style{true, true, text == Text::repaired});
}

nlohmann::json read(std::string_view text) {
    if (text.find("\\u") == std::string_view::npos) return nlohmann::json::parse(text, nullptr, false);
    return nlohmann::json::parse(withLoneSurrogatesReplaced(text), nullptr, false);
}

// Finds the deepest level of open brackets in one pass without recursion, so the text need not be
// parsed to learn it. Brackets inside strings do not count: {"a":["]"]} gives 2, and a plain
// number gives 0. It does not check that the text is valid JSON, and both kinds of bracket share
// one counter.
int nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }
    return deepest;
}

}  // namespace korvista::json
