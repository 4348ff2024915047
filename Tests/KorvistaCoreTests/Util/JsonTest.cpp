/*
 * Fixes the exact bytes the JSON writer produces and what the reader accepts. Values built with
 * nlohmann::json go through write in compact or pretty form, or through writeSpaced, and are
 * compared with literal text or parsed back. Text that is not valid UTF-8 makes the writer throw
 * unless the caller asks for repair, while non-finite numbers throw in both modes. The reader
 * tests go the other way, from escaped text to values, with a discarded value standing for a
 * refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "KorvistaCore/Util/Json.hpp"

using korvista::json::write;
using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonWriter, CompactFormsByteExact) {
    struct Case {
        const char* what;
        json value;
        const char* expected;
    };
    // Whole doubles are written without a fraction, so 3.0 becomes 3; 1e20 is still spelled out in
    // digits, while 1e21 takes an exponent. Negative zero keeps its sign. Keys sort by their UTF-8
    // bytes, which is also code point order: "B" (0x42), "a" (0x61), "b" (0x62), then the accented
    // letter (0xC3).
    const Case cases[] = {
        {"null", nullptr, "null"},
        {"booleans", json::array({true, false}), "[true,false]"},
        {"negative integer", -42, "-42"},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"smallest signed", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"whole double", 3.0, "3"},
        {"negative whole double", -12.0, "-12"},
        {"negative zero", -0.0, "-0"},
        {"large whole double", 1e20, "100000000000000000000"},
        {"whole double past 1e21", 1e21, "1e+21"},
        {"fraction", 0.1, "0.1"},
        {"shortest round trip", 0.30000000000000004, "0.30000000000000004"},
        {"small", 1e-7, "1e-07"},
        {"huge", 1.5e300, "1.5e+300"},
        {"slash escaped", "a/b", R"("a\/b")"},
        {"quote and backslash", "q\"b\\", R"("q\"b\\")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"delete passes", "\x7f", "\"\x7f\""},
        {"unicode passes through", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"empty containers", json{{"a", json::array()}, {"b", json::object()}}, R"({"a":[],"b":{}})"},
        {"keys sorted by code point", json{{"b", 1}, {"B", 2}, {"a", 3}, {"\xC3\xA9", 4}},
         "{\"B\":2,\"a\":3,\"b\":1,\"\xC3\xA9\":4}"},
        {"slash in key", json{{"/x", 1}}, R"({"\/x":1})"},
        {"nested", json{{"x", json::array({1, json{{"y", nullptr}}})}}, R"({"x":[1,{"y":null}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write(c.value), c.expected) << c.what;
}

TEST(JsonWriter, PrettyFormTwoSpacesPerLevel) {
    // The empty braces after "d" make a null in nlohmann::json, not an empty object, hence the
    // null expected below.
    const json value = {
        {"b", json::array({1, 2.5})}, {"a", json{{"c", "x/y"}}}, {"e", json::array()}, {"d", {}}};
    EXPECT_EQ(write(value, true),
              "{\n"
              "  \"a\": {\n"
              "    \"c\": \"x\\/y\"\n"
              "  },\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2.5\n"
              "  ],\n"
              "  \"d\": null,\n"
              "  \"e\": []\n"
              "}");
    // An empty container stays on one line even in the pretty form.
    EXPECT_EQ(write(json::array(), true), "[]");
    EXPECT_EQ(write(json(7.0), true), "7");
    // This form differs from the pretty one by the space before the colon.
    EXPECT_EQ(korvista::json::writeSpaced(json{{"a", {{"b", 1}}}}), "{\n  \"a\" : {\n    \"b\" : 1\n  }\n}");
}

TEST(JsonWriter, OrderedJsonKeepsInsertionOrder) {
    ordered_json value;
    value["zeta"] = 1;
    value["alpha"] = ordered_json{{"y", 2}, {"x", 3}};
    // A writer that sorted keys itself would put "alpha" first; the order must come from the
    // value's own type.
    EXPECT_EQ(write(value), R"({"zeta":1,"alpha":{"y":2,"x":3}})");
    EXPECT_EQ(write(value, true), "{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"y\": 2,\n    \"x\": 3\n  }\n}");
}

TEST(JsonWriter, OutputReadsBackAsTheSameValue) {
    // 5e-324 is the smallest positive double, so any lost digit or early rounding to zero shows.
    // 1e15 is written without a fraction and parses as an integer, which nlohmann::json still
    // compares equal to the double.
    const json value = {{"d", 123.456e-10}, {"i", -5}, {"s", "tab\there/\x01"}, {"w", 1e15}, {"m", 5e-324}};
    const json back = json::parse(write(value, true));
    EXPECT_EQ(back, value);
    EXPECT_EQ(json::parse(write(value)), value);
}

TEST(JsonWriter, RefusesWhatJsonCannotHold) {
    // JSON has no spelling for these numbers. The library's own dump would write null and lose the
    // value silently.
    EXPECT_THROW(write(json(std::nan(""))), std::domain_error);
    EXPECT_THROW(write(json{{"a", json::array({std::numeric_limits<double>::infinity()})}}),
                 std::domain_error);
    EXPECT_THROW(write(ordered_json(-std::numeric_limits<double>::infinity())), std::domain_error);
    EXPECT_THROW(write(json("bad \xC3")), std::domain_error);      // cut sequence
    EXPECT_THROW(write(json("\xC0\xAF")), std::domain_error);      // overlong "/"
    EXPECT_THROW(write(json("\xED\xA0\x80")), std::domain_error);  // surrogate
    EXPECT_THROW(write(json{{"\xFF", 1}}), std::domain_error);     // bad key
    // JSON has no type for raw bytes.
    EXPECT_THROW(write(json::binary({1, 2})), std::domain_error);
}

TEST(JsonWriter, RepairsOutsideTextButStillRefusesNonFiniteNumbers) {
    using korvista::json::Text;
    // The split literals stop the "A" from being read as another hex digit of the escape before
    // it.
    const json name = json{{"name", "odd\xFF\xFEname"},
                           {"bad \xC3",
                            "\xE2\x82"
                            "A"},
                           {"fine", "caf\u00e9 /"}};
    // A cut sequence becomes one U+FFFD as a whole (E2 82), while bytes that can start nothing get
    // one each: FF FE gives two, and so does C0 AF below. Keys are repaired like values.
    EXPECT_EQ(write(name, false, Text::repaired),
              "{\"bad \uFFFD\":\"\uFFFDA\",\"fine\":\"caf\u00e9 \\/\",\"name\":\"odd\uFFFD\uFFFDname\"}");
    EXPECT_EQ(korvista::json::writeSpaced(json{{"a", "\xC0\xAF"}}, Text::repaired),
              "{\n  \"a\" : \"\uFFFD\uFFFD\"\n}");
    // Repair covers text only, so the NaN beside the repaired string still throws.
    EXPECT_THROW(write(json{{"a", "\xFF"}, {"n", std::nan("")}}, false, Text::repaired), std::domain_error);
}

// Every text the JSON grammar accepts is read: an escaped surrogate without its partner stands for U+FFFD, a
// pair for its character; what is no JSON stays refused.
TEST(JsonReader, LoneSurrogateEscapesReadAsReplacementCharacter) {
    struct Case {
        const char* text;
        std::optional<json> value;  // none: refused
    };
    const Case cases[] = {
        {R"("\ud800")", json("\xEF\xBF\xBD")},
        {R"("a\uDC00b")", json("a\xEF\xBF\xBD"
                               "b")},
        {R"("\ud83d\ude00")", json("\xF0\x9F\x98\x80")},
        {R"("\ud800\u0041")", json("\xEF\xBF\xBD"
                                   "A")},
        {R"("\ud800\ud800\udc00")", json("\xEF\xBF\xBD\xF0\x90\x80\x80")},
        {R"("\udbff")", json("\xEF\xBF\xBD")},
        {R"("\\ud800")", json("\\ud800")},
        {R"({"\ud800":["\udfff"]})", json{{"\xEF\xBF\xBD", json::array({"\xEF\xBF\xBD"})}}},
        {R"("\ud80")", std::nullopt},
        {R"("\ud800)", std::nullopt},
        {R"(\ud800)", std::nullopt},
        {"{not json", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = korvista::json::read(c.text);
        if (!c.value) {
            // Refusal comes back as a discarded value, not an exception, and is distinct from a
            // valid JSON null.
            EXPECT_TRUE(read.is_discarded()) << c.text;
        } else {
            EXPECT_EQ(read, *c.value) << c.text;
        }
    }
}
