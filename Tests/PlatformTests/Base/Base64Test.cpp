/*
 * Checks Base64 in both directions against known pairs, and that decoding refuses malformed or
 * non-canonical text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Base/Base64.hpp"

using namespace korvista::platform;

TEST(Base64, StandardFormBothWays) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    // The lengths cover each padding case; fb ff gives the sextets 62, 63 and 60, so "+/8=".
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {"\xfb\xff", "+/8="},
                          {std::string("\0\x01", 2), "AAE="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, OnlyCanonicalPaddedTextDecodes) {
    // In "Zh==" the h is 33, binary 100001, whose low four bits belong to no byte and must be
    // zero.
    for (const char* bad :
         {"Zg", "Zg=", "Zm8", "Z===", "Zg=a", "Zm9=Zm8=", "Zm9v\n", "Zm-v", "Zm-_", "=Zm9", "Zm9=", "Zh=="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}
