#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text operations shared by the command shorteners: they count user-perceived characters, not
// bytes, because the limits are about what fits on screen.
namespace korvista::commandtext {

// Bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters.
std::string characterPrefix(std::string_view text, std::size_t count);

// The text as it stands when it has at most `limit` characters, otherwise its first `keep` characters
// followed by "…".
std::string cutToCharacters(std::string_view text, std::size_t limit, std::size_t keep);

// Lower case by the language-neutral Unicode rules.
std::string lowercased(std::string_view text);

}  // namespace korvista::commandtext
