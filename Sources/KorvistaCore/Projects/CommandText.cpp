/*
 * Measures, cuts and lowers text through ICU. The functions that count turn UTF-8 into a
 * UnicodeString, walk it with the thread's shared character iterator and, when that could not be
 * created, count code points instead.
 */
#include "KorvistaCore/Projects/CommandText.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"

namespace korvista::commandtext {
namespace {

using icutext::unicode;
using icutext::utf8;

// One character iterator per thread: creating one loads break rules, and the iterators are not shareable.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // The null pointer is kept for the life of the thread, so creation is not tried again and
        // each caller must test for it.
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
    return korvista::utf8::repair(bytes);
}

std::size_t characterCount(std::string_view text) {
    const icu::UnicodeString u = unicode(text);
    icu::BreakIterator* it = characterIterator();
    if (it == nullptr) return static_cast<std::size_t>(u.countChar32());
    // The iterator keeps its last text and position, so each use has to set its own text first.
    it->setText(u);
    std::size_t count = 0;
    // The start is not returned as a boundary, so each step closes one character: "e" with a
    // combining accent counts 1, where the code point fallback counts 2.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

std::string characterPrefix(std::string_view text, std::size_t count) {
    const icu::UnicodeString u = unicode(text);
    icu::BreakIterator* it = characterIterator();
    if (it == nullptr) {
        const int32_t end = u.moveIndex32(0, static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX)));
        return utf8(u.tempSubString(0, end));
    }
    it->setText(u);
    int32_t end = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const int32_t p = it->next();
        // A count beyond the end leaves `end` at the last boundary, which gives the whole text.
        if (p == icu::BreakIterator::DONE) break;
        end = p;
    }
    return utf8(u.tempSubString(0, end));
}

// The ellipsis adds one character, so `keep` must be below `limit` for the result to fit: with 60
// and 57, a text of 61 becomes 58.
std::string cutToCharacters(std::string_view text, std::size_t limit, std::size_t keep) {
    if (characterCount(text) <= limit) return std::string(text);
    return characterPrefix(text, keep) + "\u2026";
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    // The root locale keeps "I" becoming "i" whatever the user's language is; Turkish rules would
    // give a dotless letter.
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

}  // namespace korvista::commandtext
