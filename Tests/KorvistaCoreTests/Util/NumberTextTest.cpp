/*
 * Checks the conversion between numbers and machine-readable text in both directions. Formatting
 * gives the shortest text that reads back as the same double, or a fixed number of decimals when
 * one is passed. Parsing takes the whole text or gives none, and the last test repeats a few
 * conversions under a locale with a decimal comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>

#include "KorvistaCore/Util/NumberText.hpp"

using namespace korvista;

TEST(NumberText, FormatsShortestAndFixed) {
    EXPECT_EQ(formatDouble(0.1), "0.1");
    EXPECT_EQ(formatDouble(3.0), "3");
    EXPECT_EQ(formatDouble(-2.5), "-2.5");
    EXPECT_EQ(formatDouble(1e-7), "1e-07");
    EXPECT_EQ(formatDouble(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(formatDouble(2.5, 1), "2.5");
    EXPECT_EQ(formatDouble(1.0 / 3, 3), "0.333");
    EXPECT_EQ(formatDouble(2.0, 2), "2.00");
    EXPECT_EQ(formatDouble(0.125, 2), "0.12");  // exact binary tie rounds to even
    // A negative count of decimals acts like zero here, so 7.6 rounds to 8.
    EXPECT_EQ(formatDouble(7.6, -1), "8");
    // 309 digits before the point, the point and one decimal make 311 characters, so a small fixed
    // buffer would not do.
    EXPECT_EQ(formatDouble(1e308, 1).size(), 311u);
}

TEST(NumberText, ParsesDoublesStrictly) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // One leading plus is accepted, but no spaces, hex or trailing characters. "1e999" overflows
    // and gives none instead of infinity; "inf" is refused although formatDouble writes it.
    const Case cases[] = {
        {"1.5", 1.5}, {"-0.25", -0.25}, {"+3", 3.0}, {"1e3", 1000.0}, {"2.5E-1", 0.25}, {".5", 0.5},
        {"", {}},     {" 1", {}},       {"1 ", {}},  {"1,5", {}},     {"1.5x", {}},     {"+", {}},
        {"+-1", {}},  {"inf", {}},      {"nan", {}}, {"1e999", {}},   {"0x10", {}},     {"--1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDouble(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NumberText, ParsesIntegersStrictly) {
    EXPECT_EQ(parseInteger<int>("42"), 42);
    EXPECT_EQ(parseInteger<int>("-42"), -42);
    EXPECT_EQ(parseInteger<int>("+7"), 7);
    EXPECT_EQ(parseInteger<int>("ff", 16), 255);
    EXPECT_EQ(parseInteger<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parseInteger<std::int8_t>("127"), 127);
    const std::optional<int> none;
    EXPECT_EQ(parseInteger<int>(""), none);
    EXPECT_EQ(parseInteger<int>("12a"), none);
    EXPECT_EQ(parseInteger<int>(" 1"), none);
    EXPECT_EQ(parseInteger<int>("1.0"), none);
    EXPECT_EQ(parseInteger<int>("+-1"), none);
    EXPECT_EQ(parseInteger<std::int8_t>("128"), std::optional<std::int8_t>{});
    EXPECT_EQ(parseInteger<std::uint32_t>("-1"), std::optional<std::uint32_t>{});  // never wraps
    // One more than the largest 64-bit value parsed above.
    EXPECT_EQ(parseInteger<std::uint64_t>("18446744073709551616"), std::optional<std::uint64_t>{});
}

TEST(NumberText, IgnoresTheCLocale) {
    // A locale with a decimal comma must not change machine text; skip when the machine has none installed.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string this points to.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so skipping here leaves nothing to restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    EXPECT_EQ(formatDouble(1.5), "1.5");
    EXPECT_EQ(formatDouble(1.5, 2), "1.50");
    EXPECT_EQ(parseDouble("1.5"), 1.5);
    EXPECT_EQ(parseDouble("1,5"), std::nullopt);
    // The locale belongs to the whole process and would otherwise leak into later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
}
