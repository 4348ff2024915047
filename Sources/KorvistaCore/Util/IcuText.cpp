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

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(unicode(pattern), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

}  // namespace korvista::icutext
