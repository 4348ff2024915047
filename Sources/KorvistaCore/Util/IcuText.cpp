/*
 * Wraps the ICU calls for text conversion, regular expressions and collation, so that a failed
 * compile or collator creation reaches callers as a null pointer.
 */
#include "KorvistaCore/Util/IcuText.hpp"

#include <cstdint>

namespace korvista::icutext {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The pattern is compiled with no flags, so matching tells case apart unless the pattern itself
// says otherwise, as with (?i).
std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(unicode(pattern), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

std::unique_ptr<icu::Collator> nameCollator(bool numeric) {
    // The C locale reaches ICU as en_US_POSIX, whose collation is byte order and tells case apart.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return nullptr;
    // Secondary strength compares base letters and accents and stops before case, so "a" equals
    // "A" but not "á".
    collator->setStrength(icu::Collator::SECONDARY);
    if (numeric) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

}  // namespace korvista::icutext
