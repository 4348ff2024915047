#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Locale-free ASCII case and blanks, for keys, tags, extensions and the output of tools: bytes outside ASCII
// pass unchanged, so UTF-8 text stays well formed. Text a person wrote wants ICU's case rules instead.
namespace korvista::ascii {

inline constexpr std::string_view kBlanks{" \t"};
// Blanks and the carriage return that a line from a file with CRLF line ends keeps.
inline constexpr std::string_view kLineBlanks{" \t\r"};
// Blanks and every line end and page break.
inline constexpr std::string_view kWhitespace{" \t\n\r\v\f"};

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

inline std::string uppered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

// Whether `text` equals `folded`, a text already in lower case, ignoring the case of `text`.
constexpr bool equalsFolded(std::string_view text, std::string_view folded) {
    if (text.size() != folded.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != folded[i]) return false;
    return true;
}

// Whether `text` begins with `foldedPrefix`, a text already in lower case, ignoring the case of `text`.
constexpr bool startsWithFolded(std::string_view text, std::string_view foldedPrefix) {
    return text.size() >= foldedPrefix.size() &&
           equalsFolded(text.substr(0, foldedPrefix.size()), foldedPrefix);
}

// The text without any of `chars` at either end.
constexpr std::string_view trimmed(std::string_view text, std::string_view chars = kBlanks) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// Whether the text holds nothing but `chars`.
constexpr bool isBlank(std::string_view text, std::string_view chars = kBlanks) {
    return text.find_first_not_of(chars) == std::string_view::npos;
}

}  // namespace korvista::ascii
