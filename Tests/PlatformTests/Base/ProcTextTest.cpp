#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include "Platform/Base/ProcText.hpp"

using namespace korvista::platform;

// The one-pass reader gives, for every key, what keyedNumber gives for it alone: the first line naming the
// key counts even when its value is not a number, a key is not matched by a longer one it begins, and a
// last line without a newline is read.
TEST(ProcText, KeyedNumbersMatchKeyedNumberKeyByKey) {
    constexpr std::string_view text =
        "Active(anon):     300 kB\n"
        "Active:           100 kB\n"
        "Broken:           n/a\n"
        "Active:           999 kB\n"
        "Padded:\t  \t 42\t\n"
        "Empty:\n"
        "Broken:           7 kB\n"
        "read_bytes: 4096";
    constexpr std::array<std::string_view, 8> keys{"Active", "Active(anon)", "Broken",  "Padded",
                                                   "Empty",  "read_bytes",   "Missing", "Act"};
    std::array<std::optional<std::uint64_t>, keys.size()> values;
    values.fill(5);
    text::keyedNumbers(text, keys, values);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(values[i], text::keyedNumber(text, keys[i])) << keys[i];
    EXPECT_EQ(values[0], 100u);
    EXPECT_EQ(values[1], 300u);
    EXPECT_EQ(values[2], std::nullopt);
    EXPECT_EQ(values[3], 42u);
    EXPECT_EQ(values[5], 4096u);
    EXPECT_EQ(values[6], std::nullopt);
}
