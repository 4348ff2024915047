#pragma once

#include <unicode/coll.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>

namespace korvista::icutext {

// UTF-8 text as ICU text; ill-formed bytes become U+FFFD.
icu::UnicodeString unicode(std::string_view text);
std::string utf8(const icu::UnicodeString& text);

// A compiled pattern, or none when the pattern is not valid. A compiled pattern is immutable and may be
// shared by threads, each using its own matcher.
std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern);

// A collator for names shown in lists, letter case ignored (accents still told apart), in the process's
// language; the C locale names none and collates by the root rules. With `numeric`, digits compare by their
// value ("disk9" before "disk10"). None when ICU cannot make one.
std::unique_ptr<icu::Collator> nameCollator(bool numeric = false);

}  // namespace korvista::icutext
