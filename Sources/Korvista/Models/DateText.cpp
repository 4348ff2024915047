/*
 * Turns a time in seconds into localized text: ICU picks the language's best pattern for the
 * skeleton, and the format built from it is kept in a per-thread cache that later calls search
 * first. As each thread owns its cache, no lock is needed.
 */
#include "Korvista/Models/DateText.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/IcuText.hpp"

namespace korvista::DateText {

std::string format(double seconds, const char* skeleton) {
    // Making a format costs far more than using one: one per thread, language and skeleton.
    struct Cached {
        std::string key;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    thread_local std::vector<Cached> cache;
    const auto id = Format::locale();
    const icu::Locale locale = id ? icu::Locale::createCanonical(id->c_str()) : icu::Locale::getDefault();
    // The locale is part of the key, so after a language change the next call builds a new entry:
    // "de|jmm" beside "en|jmm".
    const std::string key = std::string(locale.getName()) + "|" + skeleton;
    auto it = std::find_if(cache.begin(), cache.end(), [&](const Cached& c) { return c.key == key; });
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status)) return {};
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        auto made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        // A failure returns empty text before anything is cached, so the next call tries again.
        if (U_FAILURE(status)) return {};
        cache.push_back({key, std::move(made)});
        it = cache.end() - 1;
    }
    icu::UnicodeString text;
    // ICU counts time in milliseconds.
    it->format->format(seconds * 1000.0, text);
    return icutext::utf8(text);
}

}  // namespace korvista::DateText
