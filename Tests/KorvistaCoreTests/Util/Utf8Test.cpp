/*
 * Runs byte strings through the UTF-8 helpers and compares the exact bytes that come back. The
 * first table ties repair to isValid, so the two must agree on what is well formed. The second
 * covers printable, which also turns control characters and line breaks into question marks.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Util/Utf8.hpp"

using namespace korvista;

TEST(Utf8, RepairReplacesEachIllFormedPartOnce) {
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // A cut sequence that was valid so far gives one replacement (E2 82), while impossible bytes
    // count singly: E0 80 AF gives three, as 80 may not follow E0.
    const Case cases[] = {
        {"well formed stays", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"cut three-byte sequence counts once",
         "\xE2\x82"
         "A",
         R + "A"},
        {"cut at the end", "x\xF0\x9F\x98", "x" + R},
        {"overlong two-byte", "\xC0\xAF", R + R},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"invalid lead bytes", "\xFF\xFE", R + R},
        {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::repair(c.in), c.out) << c.what;
        // A row is valid exactly when its expected output equals its input, so no row needs a flag
        // of its own.
        EXPECT_EQ(utf8::isValid(c.in), c.in == c.out) << c.what;
        EXPECT_TRUE(utf8::isValid(utf8::repair(c.in))) << c.what;
    }
}

TEST(Utf8, PrintableKeepsANameOnOneReadableLine) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // One question mark stands for a whole character, not a byte: C2 85 gives a single one.
    const Case cases[] = {
        {"plain and accented text stays", "Caf\xC3\xA9 (2)", "Caf\xC3\xA9 (2)"},
        {"line feed, tab and carriage return", "evil\nname\t\r", "evil?name??"},
        {"escape and delete", "\x1B[2J\x7F", "?[2J?"},
        {"C1 controls",
         "a\xC2\x85"
         "b\xC2\x9B",
         "a?b?"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a?b?"},
        {"bytes that are not UTF-8", "odd\xFF\xFEname", "odd" + R + R + "name"},
        {"NUL", std::string("a\0b", 3), "a?b"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::printable(c.in), c.out) << c.what;
}
