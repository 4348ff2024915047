// The file-search language: tokens and quotes, filters, units, ranges, negation and folding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KorvistaCore/Storage/FileQuery.hpp"

namespace korvista {
namespace {

using Q = FileQuery;
// Stands for the open end of a one-sided range, and gives `std::nextafter` its direction when a
// strict bound is built.
constexpr double inf = std::numeric_limits<double>::infinity();

// The expected word must be given already folded, since parsing stores "Report" as "report".
Q::Term text(std::string w, bool neg = false) {
    return Q::Term{Q::Text{std::move(w)}, neg};
}
Q::Term ext(std::set<std::string> e, bool neg = false) {
    return Q::Term{Q::Ext{std::move(e)}, neg};
}
Q::Term kind(std::set<FileKind> k, bool neg = false) {
    return Q::Term{Q::Kind{std::move(k)}, neg};
}
// Both ends are inclusive and count bytes. A strict comparison is therefore written as the
// neighbouring double: `>1gb` starts just above 1e9, while `>=1.5GB` starts at 1.5e9 itself.
Q::Term size(double lo, double hi, bool neg = false) {
    return Q::Term{Q::Size{{lo, hi}}, neg};
}
// Bounds are in days, so `2w` becomes 14 and `3m` becomes 90.
Q::Term age(double lo, double hi) {
    return Q::Term{Q::Age{{lo, hi}}, false};
}
Q::Term opened(double lo, double hi) {
    return Q::Term{Q::Opened{{lo, hi}}, false};
}

// Terms are compared in input order, negation included. A known filter with an unusable value
// yields no term at all, while an unknown key such as `where:` stays an ordinary word.
TEST(FileQuery, ParsesTheGrammar) {
    struct Case {
        const char* input;
        std::vector<Q::Term> terms;
    };
    // In a range, an end without a unit takes the other end's: `1..2gb` starts at 1e9, and
    // `age:1w..30` ends at 30 × 7 = 210 days. By the same rule `2gb..1` would run from 2e9 down to
    // 1e9, and it is dropped. A bare number is a minimum, so `size:100` has no upper end. Only the
    // first dash negates: `--dash` excludes the word "-dash", and a dash inside quotes is plain
    // text.
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"-", {}},
        {"\"\"", {}},
        {"ext:", {}},
        {"ext:,,", {}},
        {"ext:...", {}},
        {"Report", {text("report")}},
        {"two words", {text("two"), text("words")}},
        {"\"two words\"", {text("two words")}},
        {"\"open quote runs on", {text("open quote runs on")}},
        {"\"-dash\"", {text("-dash")}},
        {"--dash", {text("-dash", true)}},
        {"-secret", {text("secret", true)}},
        {"ext:DMG,.Zip,,pkg", {ext({"dmg", "zip", "pkg"})}},
        {".PNG", {ext({"png"})}},
        {".", {text(".")}},
        {"..tar", {ext({".tar"})}},
        {"kind:video,Photos", {kind({FileKind::video, FileKind::image})}},
        {"kind:vid", {}},
        {"kind:video,nope", {}},
        {"KIND:DataCache", {kind({FileKind::dataCache})}},
        {"size:>1gb", {size(std::nextafter(1e9, inf), inf)}},
        {"SIZE:>=1.5GB", {size(1.5e9, inf)}},
        {"size:100", {size(100, inf)}},
        {"size:<2k", {size(-inf, std::nextafter(2000.0, -inf))}},
        {"size:<=3m", {size(-inf, 3e6)}},
        {"size:500mb..2gb", {size(5e8, 2e9)}},
        {"size:1..2gb", {size(1e9, 2e9)}},
        {"size:2gb..1", {}},
        {"size:>", {}},
        {"size:1xb", {}},
        {"size:.5g", {}},
        {"size:1.2.3", {}},
        {"size:-1", {}},
        {"size:1e9", {}},
        {"size:1 gb", {size(1, inf), text("gb")}},
        {"age:>2w", {age(std::nextafter(14.0, inf), inf)}},
        {"age:1w..30", {age(7, 210)}},
        {"age:3m", {age(90, inf)}},
        {"age:1h", {}},
        {"opened:>1y", {opened(std::nextafter(365.0, inf), inf)}},
        {"where:here", {text("where:here")}},
        {"a:b:c", {text("a:b:c")}},
        {"-size:>1gb movie", {size(std::nextafter(1e9, inf), inf, true), text("movie")}},
    };
    for (const auto& c : cases) EXPECT_EQ(Q::parse(c.input).terms(), c.terms) << '"' << c.input << '"';
    EXPECT_TRUE(Q::parse("  ").isEmpty());
    EXPECT_FALSE(Q::parse("x").isEmpty());
    // Equality ignores how the query was spaced.
    EXPECT_EQ(Q::parse("a  b"), Q::parse("a b"));
}

TEST(FileQuery, FoldsCaseAndDiacriticsWithoutALocale) {
    EXPECT_EQ(Q::fold("Café"), Q::fold("CAFE"));
    EXPECT_EQ(Q::fold("CAFÉ"), "cafe");
    EXPECT_EQ(Q::fold("Ärger"), "arger");
    // Folding can change the number of letters, so positions in the folded text need not line up
    // with the original.
    EXPECT_EQ(Q::fold("Straße"), "strasse");
    // Only asks that the plain word appear, leaving room for extra bytes that folding the dotted
    // capital may produce.
    EXPECT_EQ(Q::fold("İstanbul").find("istanbul") != std::string::npos, true);
    EXPECT_EQ(Q::parse("résumé").terms(), std::vector<Q::Term>{text("resume")});
}

TEST(FileQuery, Matches) {
    // A fixed clock, passed to `matches`, keeps the boundary cases exact: a file aged 30 days to
    // the second fails `age:>30`.
    const double now = 1'700'000'000;
    const double day = 86400;
    struct Case {
        const char* query;
        const char* name;
        uint64_t bytes;
        // Negative values lie in the future: -5 is five days after `now`, and still counts as
        // younger than a day.
        double modifiedDaysAgo;
        // Empty means no known access time. Such a file behaves as if unopened for ever: it passes
        // `opened:>1y` but fails `opened:<1w` and the closed range `1..30`.
        std::optional<double> accessedDaysAgo;
        // Handed to `matches` directly rather than worked out from the name, which is why a file
        // called "x" can be audio.
        FileKind kind;
        bool match;
    };
    // Every term has to hold, in any order, so `two words` finds "words two" but the quoted phrase
    // does not. Only the last suffix is the extension, and a name that merely starts with a dot,
    // like ".bashrc", has none.
    const Case cases[] = {
        {"", "anything", 0, 0, std::nullopt, FileKind::other, true},
        {"resume", "My Résumé.pdf", 10, 1, 1, FileKind::document, true},
        {"RÉSUMÉ", "my resume.pdf", 10, 1, 1, FileKind::document, true},
        {"trip -size:>1gb", "Trip.mov", 1'000'000'000, 1, 1, FileKind::video, true},
        {"trip -size:>1gb", "Trip.mov", 1'000'000'001, 1, 1, FileKind::video, false},
        {"trip -size:>1gb", "other.mov", 10, 1, 1, FileKind::video, false},
        {"two words", "words two", 1, 1, 1, FileKind::other, true},
        {"\"two words\"", "words two", 1, 1, 1, FileKind::other, false},
        {"\"two words\"", "the two words", 1, 1, 1, FileKind::other, true},
        {"ext:jpg", "IMG.JPG", 1, 1, 1, FileKind::image, true},
        {"ext:jpg", "archive.jpg.zip", 1, 1, 1, FileKind::archive, false},
        {"ext:bashrc", ".bashrc", 1, 1, 1, FileKind::other, false},
        {"ext:gz", "a.tar.GZ", 1, 1, 1, FileKind::archive, true},
        {"kind:video,audio", "x", 1, 1, 1, FileKind::audio, true},
        {"-kind:video", "x", 1, 1, 1, FileKind::video, false},
        {"size:500mb..2gb", "x", 500'000'000, 1, 1, FileKind::other, true},
        {"size:500mb..2gb", "x", 2'000'000'001, 1, 1, FileKind::other, false},
        {"age:>30", "x", 1, 31, 1, FileKind::other, true},
        {"age:>30", "x", 1, 30, 1, FileKind::other, false},
        {"age:<1", "x", 1, -5, 1, FileKind::other, true},
        {"opened:>1y", "never", 1, 1, std::nullopt, FileKind::other, true},
        {"-opened:>1y", "never", 1, 1, std::nullopt, FileKind::other, false},
        {"opened:<1w", "never", 1, 1, std::nullopt, FileKind::other, false},
        {"opened:1..30", "never", 1, 1, std::nullopt, FileKind::other, false},
        {"opened:<1w", "recent", 1, 100, 2, FileKind::other, true},
        {"-secret", "top secret.txt", 1, 1, 1, FileKind::document, false},
    };
    for (const auto& c : cases) {
        const auto q = Q::parse(c.query);
        // Turns an age into an absolute time, 2 days giving 1,700,000,000 − 172,800 =
        // 1,699,827,200, and keeps a missing one missing.
        const std::optional<double> accessed =
            c.accessedDaysAgo ? std::optional<double>(now - *c.accessedDaysAgo * day) : std::nullopt;
        EXPECT_EQ(q.matches(c.name, c.bytes, now - c.modifiedDaysAgo * day, accessed, c.kind, now), c.match)
            << c.query << " / " << c.name;
    }
}

// Extensions are read from the name, so `ext:` needs it just as words do; size, kind and age
// arrive as separate arguments. One such term is enough to make the whole query need the name.
TEST(FileQuery, OnlyNameTermsNeedTheName) {
    EXPECT_FALSE(Q::parse("size:>1 kind:video age:<3").needsName());
    EXPECT_TRUE(Q::parse("size:>1 word").needsName());
    EXPECT_TRUE(Q::parse("ext:png").needsName());
}

}  // namespace
}  // namespace korvista
