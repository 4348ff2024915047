#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Platform/Base/AsciiText.hpp"

using namespace korvista;

// Only A-Z and a-z change case: digits, punctuation and every byte of UTF-8 text pass untouched, whatever
// locale the process runs in.
TEST(AsciiText, ChangesTheCaseOfAsciiLettersOnly) {
    struct Case {
        std::string_view text, lower, upper;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letter ranges
        {"\xC3\x84pfel \xC3\xA4", "\xC3\x84pfel \xC3\xA4", "\xC3\x84PFEL \xC3\xA4"},  // Ä and ä stay
        {"\xFF\x80Z", "\xFF\x80z", "\xFF\x80Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::lowered(c.text), c.lower) << c.text;
        EXPECT_EQ(ascii::uppered(c.text), c.upper) << c.text;
    }
}

TEST(AsciiText, ComparesIgnoringTheCaseOfTheTextOnly) {
    struct Case {
        std::string_view text, folded;
        bool equals, startsWith;
    };
    const Case cases[] = {
        {"DICT", "dict", true, true},
        {"Dictionary", "dict", false, true},
        {"dic", "dict", false, false},
        {"dict", "DICT", false, false},  // the folded side is lower case
        {"", "", true, true},
        {"Array", "", false, true},
        {"arr\xC3\x84", "arr\xC3\xA4", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::equalsFolded(c.text, c.folded), c.equals) << c.text << " / " << c.folded;
        EXPECT_EQ(ascii::startsWithFolded(c.text, c.folded), c.startsWith) << c.text << " / " << c.folded;
    }
}

TEST(AsciiText, TrimsTheGivenCharactersFromBothEndsOnly) {
    struct Case {
        std::string_view text, chars, trimmed;
    };
    const Case cases[] = {
        {" \t a b \t ", ascii::kBlanks, "a b"},
        {"\ta\r", ascii::kBlanks, "a\r"},  // plain blanks leave a line end
        {"\ta\r", ascii::kLineBlanks, "a"},
        {"\n\v a \f\r\n", ascii::kWhitespace, "a"},
        {" \t ", ascii::kBlanks, ""},
        {"", ascii::kBlanks, ""},
        {"  x  ", " ", "x"},
        {"a  b", ascii::kBlanks, "a  b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::trimmed(c.text, c.chars), c.trimmed) << '"' << c.text << '"';
        EXPECT_EQ(ascii::isBlank(c.text, c.chars), c.trimmed.empty()) << '"' << c.text << '"';
    }
}
