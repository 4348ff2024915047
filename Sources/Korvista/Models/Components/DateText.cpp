#include "Korvista/Models/Components/DateText.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/IcuText.hpp"

namespace korvista::DateText {

std::string format(double seconds, const char* skeleton) {
    // Making a format costs far more than using one: one per thread, language and skeleton.
    struct Cached {
        std::string key;
        std::unique_ptr<icu::SimpleDateFormat> format;
        // The last date written: views ask for the same one with every sample.
        double seconds = std::numeric_limits<double>::quiet_NaN();
        std::string text;
    };
    thread_local std::vector<Cached> cache;
    // The language's canonical form, made again only when the language changes.
    thread_local std::optional<std::string> madeFor;
    thread_local icu::Locale canonical;
    const auto id = Format::locale();
    if (id && id != madeFor) {
        canonical = icu::Locale::createCanonical(id->c_str());
        madeFor = id;
    }
    const icu::Locale& locale = id ? canonical : icu::Locale::getDefault();
    const std::string key = std::string(locale.getName()) + "|" + skeleton;
    auto it = std::find_if(cache.begin(), cache.end(), [&](const Cached& c) { return c.key == key; });
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status)) return {};
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        auto made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status)) return {};
        cache.push_back({key, std::move(made), std::numeric_limits<double>::quiet_NaN(), {}});
        it = cache.end() - 1;
    }
    if (seconds == it->seconds) return it->text;
    icu::UnicodeString text;
    it->format->format(seconds * 1000.0, text);
    it->seconds = seconds;
    it->text = icutext::utf8(text);
    return it->text;
}

std::string relative(double date, double now, bool numeric) {
    const double offset = date - now;
    const double span = std::fabs(offset);
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    constexpr std::array units{
        Unit{365 * 86400.0, UDAT_REL_UNIT_YEAR}, Unit{30 * 86400.0, UDAT_REL_UNIT_MONTH},
        Unit{7 * 86400.0, UDAT_REL_UNIT_WEEK},   Unit{86400.0, UDAT_REL_UNIT_DAY},
        Unit{3600.0, UDAT_REL_UNIT_HOUR},        Unit{60.0, UDAT_REL_UNIT_MINUTE},
        Unit{1.0, UDAT_REL_UNIT_SECOND}};
    Unit chosen = units.back();
    for (const auto& u : units)
        if (span >= u.seconds) {
            chosen = u;
            break;
        }
    // The present counts as past: "0 seconds ago", not "in 0 seconds".
    const double whole = std::floor(span / chosen.seconds);
    const double count = offset > 0 ? whole : -whole;
    const auto id = Format::locale();
    icu::Locale locale = id ? icu::Locale::createCanonical(id->c_str()) : icu::Locale::getDefault();
    // The C locale stands for no language; its root plural rules would say "1 hours ago". ICU names it
    // "en_US_POSIX" when it reads the environment, and "c" or "posix" when given the name Qt reports.
    const std::string_view language = locale.getLanguage();
    if (std::string_view(locale.getName()) == "en_US_POSIX" || language.empty() || language == "c" ||
        language == "posix")
        locale = icu::Locale("en");
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) {
        if (numeric)
            formatter.formatNumeric(count, chosen.unit, text, status);
        else
            formatter.format(count, chosen.unit, text, status);
    }
    if (U_FAILURE(status)) return Format::duration(span) + (offset > 0 ? " from now" : " ago");
    return icutext::utf8(text);
}

}  // namespace korvista::DateText
