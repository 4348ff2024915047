#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvista::utf8 {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when none starts there (overlong forms,
// surrogates, values above U+10FFFF and cut sequences are not well formed).
std::size_t sequenceLength(std::string_view text, std::size_t i);

bool isValid(std::string_view text);

// The text with every ill-formed part replaced by U+FFFD: each maximal start of a sequence that cannot be
// completed counts as one (so "\xE2\x82A" gives U+FFFD followed by "A"), and each other stray byte as one.
// Well-formed text comes back unchanged.
std::string repair(std::string_view text);

// The text as one line a person reads, for names that come from outside (processes, files, networks): the
// ill-formed parts repaired as above, and each control character (C0, DEL, C1) and line or paragraph
// separator shown as "?", so a name never breaks a line or reaches a terminal as a command.
std::string printable(std::string_view text);

}  // namespace korvista::utf8
