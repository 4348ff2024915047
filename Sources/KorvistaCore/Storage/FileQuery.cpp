/*
 * Turns a typed file filter into a list of terms and tests one file's name, size, times and kind
 * against them. Parsing cuts the text into graphemes, groups them into tokens at unquoted
 * whitespace, and reads each token as one criterion, which may be negated; a token that gives no
 * criterion is dropped. Matching requires every term to agree, so a query without terms accepts
 * any file. Search text and file names go through the same folding, which makes the comparison
 * ignore case and accents. Sizes are compared in bytes and ages in days, as closed ranges whose
 * open side is infinite.
 */
#include "KorvistaCore/Storage/FileQuery.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool isASCII(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Unicode lower case without any locale's special rules.
std::string lowercased(std::string_view s) {
    if (isASCII(s)) return ascii::lowered(s);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same on every machine; under Turkish rules, for
    // example, "I" would become a dotless "ı" and keys or units typed in capitals would not be
    // found.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The user-perceived characters of a text, as slices of it. Plain ASCII without a CR needs no break rules.
std::vector<std::string_view> graphemes(std::string_view s) {
    // The slices point into the caller's text, so that text must outlive them. Joined in order
    // they give back exactly the same bytes.
    std::vector<std::string_view> out;
    // CR followed by LF is one grapheme, the one case where ASCII text does not split into single
    // bytes.
    if (isASCII(s) && s.find('\r') == std::string_view::npos) {
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) out.push_back(s.substr(i, 1));
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // ICU calls do nothing once the status holds an error, so one check covers both calls above.
    // The fallback cuts into single bytes: ASCII separators are still recognised, and joining the
    // slices restores any character that was cut apart.
    if (U_FAILURE(status) || !it) {
        if (text) utext_close(text);
        for (std::size_t i = 0; i < s.size(); ++i) out.push_back(s.substr(i, 1));
        return out;
    }
    it->setText(text, status);
    // Boundaries over a UTF-8 UText are byte offsets, not UTF-16 positions, which is why they can
    // slice the text directly.
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(text);
    return out;
}

// Gives 0 for an empty slice and a negative value for ill-formed UTF-8.
UChar32 firstCodePoint(std::string_view g) {
    if (g.empty()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(g.data());
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(p, i, static_cast<int32_t>(g.size()), c);
    return c;
}

// Rebuilds text from the slices in [from, to). The end is clamped to the number of parts, and a
// start at or past it gives an empty string.
std::string join(const std::vector<std::string_view>& parts, std::size_t from = 0,
                 std::size_t to = std::string_view::npos) {
    std::string out;
    to = std::min(to, parts.size());
    for (std::size_t i = from; i < to; ++i) out += parts[i];
    return out;
}

// Splits at every grapheme equal to `separator`, leaving out empty pieces.
std::vector<std::vector<std::string_view>> splitAt(const std::vector<std::string_view>& chars,
                                                   std::string_view separator) {
    std::vector<std::vector<std::string_view>> out;
    std::vector<std::string_view> piece;
    for (const auto& c : chars) {
        if (c == separator) {
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from vector has an unspecified state, so it is cleared before the next piece
            // is collected.
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

using UnitTable = std::map<std::string, double, std::less<>>;

// Factors to bytes, in decimal steps: "1k" is 1000, not 1024. The empty key lets a bare number
// count as bytes, and keys are lower case because amount() lowers the unit before the lookup.
const UnitTable& sizeUnits() {
    static const UnitTable table{{"", 1},     {"b", 1},   {"k", 1e3},  {"kb", 1e3}, {"m", 1e6},
                                 {"mb", 1e6}, {"g", 1e9}, {"gb", 1e9}, {"t", 1e12}, {"tb", 1e12}};
    return table;
}

// Factors to days, with a month taken as 30 and a year as 365. "m" means a million in the size
// table, so the caller's choice of table decides how a unit reads.
const UnitTable& ageUnits() {
    static const UnitTable table{{"", 1}, {"d", 1}, {"w", 7}, {"m", 30}, {"y", 365}};
    return table;
}

// Several words may lead to one kind. Keys must be lower case, since criterion() lowers the typed
// word before looking it up.
const std::map<std::string, FileKind, std::less<>>& kindAliases() {
    static const std::map<std::string, FileKind, std::less<>> table{{"video", FileKind::video},
                                                                    {"videos", FileKind::video},
                                                                    {"image", FileKind::image},
                                                                    {"images", FileKind::image},
                                                                    {"photo", FileKind::image},
                                                                    {"photos", FileKind::image},
                                                                    {"audio", FileKind::audio},
                                                                    {"music", FileKind::audio},
                                                                    {"archive", FileKind::archive},
                                                                    {"archives", FileKind::archive},
                                                                    {"code", FileKind::code},
                                                                    {"document", FileKind::document},
                                                                    {"documents", FileKind::document},
                                                                    {"doc", FileKind::document},
                                                                    {"docs", FileKind::document},
                                                                    {"app", FileKind::app},
                                                                    {"apps", FileKind::app},
                                                                    {"cache", FileKind::dataCache},
                                                                    {"caches", FileKind::dataCache},
                                                                    {"data", FileKind::dataCache},
                                                                    {"datacache", FileKind::dataCache},
                                                                    {"other", FileKind::other}};
    return table;
}

// A number with its unit not yet checked: "1.5GB" gives 1.5 and "gb", and it is range() that
// refuses units missing from its table.
struct Amount {
    double number = 0;
    std::string unit;
};

// A decimal number (digits with at most one point, starting with a digit) and the lower-cased rest.
std::optional<Amount> amount(std::string_view text) {
    const auto chars = graphemes(text);
    std::size_t n = 0;
    std::string number;
    for (; n < chars.size(); ++n) {
        const auto c = chars[n];
        // Working on graphemes means that a digit carrying a combining mark is longer than one
        // byte and ends the number.
        if (c.size() != 1 || !((c[0] >= '0' && c[0] <= '9') || c[0] == '.')) break;
        number += c[0];
    }
    // ".5" is refused here. The leading digit also guarantees that something is left once a
    // trailing point is cut off below.
    if (number.empty() || number[0] < '0' || number[0] > '9') return std::nullopt;
    if (std::count(number.begin(), number.end(), '.') > 1) return std::nullopt;
    Amount result;
    const char* end = number.data() + number.size();
    std::string_view digits = number;
    // "5." reads as 5: the point with no digits after it adds nothing.
    if (digits.back() == '.') digits.remove_suffix(1);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result.number,
                                           std::chars_format::fixed);
    (void)end;
    // Catches numbers too large for a double, which from_chars reports as an error.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    result.unit = lowercased(join(chars, n));
    return result;
}

// Reads "a..b", a comparison such as ">=5mb", or a bare number, and scales it with the given table
// into inclusive bounds. Gives nothing when a number is malformed, a unit is unknown or the bounds
// are reversed.
std::optional<FileQuery::Range> range(std::string_view value, const UnitTable& units) {
    if (const std::size_t dots = value.find(".."); dots != std::string_view::npos) {
        const auto lower = amount(value.substr(0, dots));
        const auto upper = amount(value.substr(dots + 2));
        if (!lower || !upper) return std::nullopt;
        // A side without a unit borrows the other's: "1..5gb" runs from 1e9 to 5e9, and
        // "500mb..900" from 5e8 to 9e8. With no unit on either side, both use the table's empty
        // key.
        const std::string lowerUnit = lower->unit.empty() ? upper->unit : lower->unit;
        const std::string upperUnit = upper->unit.empty() ? lowerUnit : upper->unit;
        const auto lf = units.find(lowerUnit);
        const auto uf = units.find(upperUnit);
        if (lf == units.end() || uf == units.end()) return std::nullopt;
        const double lo = lower->number * lf->second;
        const double hi = upper->number * uf->second;
        if (lo > hi) return std::nullopt;
        return FileQuery::Range{lo, hi};
    }
    enum class Op { ge, le, gt, lt, bare };
    Op op = Op::bare;
    std::string_view rest = value;
    const auto chars = graphemes(value);
    const auto startsWith = [&](std::string_view a, std::string_view b) {
        if (b.empty()) return chars.size() >= 1 && chars[0] == a;
        return chars.size() >= 2 && chars[0] == a && chars[1] == b;
    };
    // The two-character operators are tried first; otherwise ">=5" would be taken as ">" and leave
    // "=5", which amount() refuses.
    if (startsWith(">", "=")) {
        op = Op::ge;
        rest.remove_prefix(2);
    } else if (startsWith("<", "=")) {
        op = Op::le;
        rest.remove_prefix(2);
    } else if (startsWith(">", "")) {
        op = Op::gt;
        rest.remove_prefix(1);
    } else if (startsWith("<", "")) {
        op = Op::lt;
        rest.remove_prefix(1);
    }
    const auto a = amount(rest);
    if (!a) return std::nullopt;
    const auto unit = units.find(a->unit);
    if (unit == units.end()) return std::nullopt;
    const double v = a->number * unit->second;
    switch (op) {
        // The bounds are inclusive, so a strict comparison moves to the neighbouring double:
        // "size:>1kb" leaves out 1000 bytes and takes 1001. A bare number below means "at least",
        // so "age:2w" is 14 days or more.
        case Op::gt: return FileQuery::Range{std::nextafter(v, kInfinity), kInfinity};
        case Op::ge:
        case Op::bare: return FileQuery::Range{v, kInfinity};
        case Op::lt: return FileQuery::Range{-kInfinity, std::nextafter(v, -kInfinity)};
        case Op::le: return FileQuery::Range{-kInfinity, v};
    }
    return std::nullopt;
}

// Reads one token, already stripped of quotes and a leading minus. A known key with an unusable
// value gives nothing, so parse() drops the term rather than searching for it as text; an unknown
// key, as in "report:final", falls through to a text search that includes the colon.
std::optional<FileQuery::Criterion> criterion(const std::vector<std::string_view>& chars) {
    if (chars.empty()) return std::nullopt;
    std::size_t colon = chars.size();
    // The first colon ends the key; later ones belong to the value.
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (chars[i] == ":") {
            colon = i;
            break;
        }
    if (colon < chars.size()) {
        const std::string key = lowercased(join(chars, 0, colon));
        const std::vector<std::string_view> valueChars(chars.begin() + static_cast<std::ptrdiff_t>(colon) + 1,
                                                       chars.end());
        const std::string value = join(valueChars);
        if (key == "ext") {
            FileQuery::Ext ext;
            for (const auto& piece : splitAt(valueChars, ",")) {
                std::size_t skip = 0;
                while (skip < piece.size() && piece[skip] == ".") ++skip;
                // "ext:.MP4,mov" becomes "mp4" and "mov", the same dotless lower-case form that
                // matches() takes from a file name.
                std::string e = lowercased(join(piece, skip));
                if (!e.empty()) ext.extensions.insert(std::move(e));
            }
            if (ext.extensions.empty()) return std::nullopt;
            return ext;
        }
        if (key == "kind") {
            FileQuery::Kind kind;
            for (const auto& piece : splitAt(valueChars, ",")) {
                const auto found = kindAliases().find(lowercased(join(piece)));
                // One unknown word discards the whole criterion, so "kind:video,xyz" does not
                // quietly narrow to videos.
                if (found == kindAliases().end()) return std::nullopt;
                kind.kinds.insert(found->second);
            }
            if (kind.kinds.empty()) return std::nullopt;
            return kind;
        }
        if (key == "size") {
            if (auto r = range(value, sizeUnits())) return FileQuery::Size{*r};
            return std::nullopt;
        }
        if (key == "age") {
            if (auto r = range(value, ageUnits())) return FileQuery::Age{*r};
            return std::nullopt;
        }
        if (key == "opened") {
            if (auto r = range(value, ageUnits())) return FileQuery::Opened{*r};
            return std::nullopt;
        }
    } else if (chars[0] == "." && chars.size() >= 2) {
        // ".MP4" is short for "ext:mp4", while a lone "." stays a text search.
        return FileQuery::Ext{{lowercased(join(chars, 1))}};
    }
    return FileQuery::Text{FileQuery::fold(join(chars))};
}

// Both ends count as inside; range() relies on this when it shifts its strict bounds.
bool within(const FileQuery::Range& r, double v) {
    return v >= r.lower && v <= r.upper;
}

}  // namespace

std::string FileQuery::fold(std::string_view text) {
    // A shortcut with the same result: ASCII has no marks to remove, and its case folding is plain
    // lower case.
    if (isASCII(text)) return lowercased(text);
    const std::string valid = validUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return lowercased(valid);
    icu::UnicodeString decomposed = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size()))),
        status);
    if (U_FAILURE(status)) return lowercased(valid);
    // Without the combining marks the letters stand bare: é and e fold alike.
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // Characters outside the basic plane take two UTF-16 units, so the step depends on the
        // character.
        i += U16_LENGTH(c);
    }
    bare.foldCase(U_FOLD_CASE_DEFAULT);
    // Decomposition also splits characters that lose no mark, such as Hangul syllables; composing
    // puts them back together. Case folding can lengthen text: "Straße" becomes "strasse".
    icu::UnicodeString composed = nfc->normalize(bare, status);
    if (U_FAILURE(status)) composed = bare;
    std::string out;
    composed.toUTF8String(out);
    return out;
}

FileQuery FileQuery::parse(std::string_view input) {
    FileQuery query;
    // The grapheme slices in the tokens point into this copy, so it has to live until the last
    // token is read. The finished terms own their strings.
    const std::string text = validUTF8(input);
    // Tokens: whitespace outside quotes separates them; the quotes stay until each token is read.
    std::vector<std::vector<std::string_view>> tokens;
    std::vector<std::string_view> current;
    bool quoted = false;
    for (const auto& c : graphemes(text)) {
        // A quote only switches whitespace splitting, even in mid-token: ext:"a b" is one token.
        // An unclosed quote runs to the end of the input.
        if (c == "\"") {
            quoted = !quoted;
            current.push_back(c);
        } else if (!quoted && u_isUWhiteSpace(firstCodePoint(c))) {
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));

    for (auto& token : tokens) {
        bool negated = false;
        std::size_t from = 0;
        // Tokens are never empty here, so the first element exists. Quotes are still in place, so
        // "-draft" typed inside quotes starts with a quote and searches for the minus sign
        // literally.
        if (token[0] == "-") {
            negated = true;
            from = 1;
        }
        std::vector<std::string_view> chars;
        for (std::size_t i = from; i < token.size(); ++i)
            if (token[i] != "\"") chars.push_back(token[i]);
        // A lone "-" or an empty pair of quotes leaves no characters and adds no term; an empty
        // search text would match every name.
        if (auto c = criterion(chars)) {
            // Text and extension are the two criteria for which matches() reads the name.
            if (std::holds_alternative<Text>(*c) || std::holds_alternative<Ext>(*c)) query.needsName_ = true;
            query.terms_.push_back(Term{std::move(*c), negated});
        }
    }
    return query;
}

bool FileQuery::matches(std::string_view name, uint64_t bytes, double modified,
                        std::optional<double> accessed, FileKind kind, double now) const {
    if (terms_.empty()) return true;
    // Times are in seconds and ages in days. A modification time later than now gives a negative
    // age, which "age:<1" accepts because its lower bound is minus infinity.
    const double age = (now - modified) / 86400.0;
    const double openedAge = accessed ? (now - *accessed) / 86400.0 : 0.0;
    std::string folded;
    bool haveFolded = false;
    for (const auto& term : terms_) {
        bool holds = false;
        if (const auto* t = std::get_if<Text>(&term.criterion)) {
            // Folding is the costly step, so it waits for the first text term and is then shared
            // by the others.
            if (!haveFolded) {
                folded = fold(name);
                haveFolded = true;
            }
            holds = folded.find(t->folded) != std::string::npos;
        } else if (const auto* e = std::get_if<Ext>(&term.criterion)) {
            // Only the part after the last dot counts: "a.tar.gz" has "gz". A name whose only dot
            // comes first, such as ".profile", has no extension.
            const std::size_t dot = name.rfind('.');
            const std::string ext = (dot == std::string_view::npos || dot == 0)
                                        ? std::string()
                                        : lowercased(name.substr(dot + 1));
            holds = !ext.empty() && e->extensions.count(ext) != 0;
        } else if (const auto* k = std::get_if<Kind>(&term.criterion)) {
            holds = k->kinds.count(kind) != 0;
        } else if (const auto* s = std::get_if<Size>(&term.criterion)) {
            holds = within(s->bytes, static_cast<double>(bytes));
        } else if (const auto* a = std::get_if<Age>(&term.criterion)) {
            holds = within(a->days, age);
        } else if (const auto* o = std::get_if<Opened>(&term.criterion)) {
            // A file without an access time counts as unopened for an unlimited time: it satisfies
            // "opened:>30", whose range has no upper end, but not "opened:<7" or "opened:1..7".
            holds = accessed ? within(o->days, openedAge) : o->days.upper == kInfinity;
        }
        // A plain term fails when it does not hold, a negated one when it does; the first failure
        // settles the result.
        if (holds == term.negated) return false;
    }
    return true;
}

}  // namespace korvista
