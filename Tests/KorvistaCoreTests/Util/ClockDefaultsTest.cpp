/*
 * Pins down how the clocks tell time and how stored settings convert between types. The clock
 * tests hold the system clock against the kernel's readings, then step a manual clock and watch
 * its wall and monotonic times separately. The defaults tests write into an in-memory store and
 * read back through typed getters, first as the type written and then as others. A getter called
 * without a fallback gives an optional, so a value that does not convert shows as none.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <limits>

#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;

TEST(Clock, SystemClockReadsWallAndBootTime) {
    const Clock& clock = Clock::system();
    // time() cuts to whole seconds, so the two may differ by almost one second even when read
    // together.
    EXPECT_NEAR(clock.now(), static_cast<double>(::time(nullptr)), 2.0);
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const auto a = clock.monotonicNanos();
    const auto b = clock.monotonicNanos();
    EXPECT_LE(a, b);
    // Dropping the nanoseconds of the earlier reading makes it a lower bound. CLOCK_BOOTTIME
    // counts time spent suspended, so a clock that stops during sleep could fall short here.
    EXPECT_GE(a, static_cast<std::uint64_t>(boot.tv_sec) * 1'000'000'000ull);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(1000.0, 5'000'000'000);
    clock.advance(2.5);
    EXPECT_DOUBLE_EQ(clock.now(), 1002.5);
    // 5 s at the start plus 2.5 s is 7'500'000'000 ns.
    EXPECT_EQ(clock.monotonicNanos(), 7'500'000'000u);
    clock.setNow(10.0);  // the wall clock set back leaves the monotonic one alone
    EXPECT_DOUBLE_EQ(clock.now(), 10.0);
    EXPECT_EQ(clock.monotonicNanos(), 7'500'000'000u);
    clock.advance(-1);
    EXPECT_DOUBLE_EQ(clock.now(), 9.0);
    EXPECT_EQ(clock.monotonicNanos(), 7'500'000'000u);
}

TEST(Defaults, TypedValuesRoundTripAndRemove) {
    MemoryDefaults d;
    EXPECT_FALSE(d.has("a"));
    EXPECT_EQ(d.getBool("a", true), true);
    EXPECT_EQ(d.getInt("a", 7), 7);
    EXPECT_EQ(d.getString("a"), std::nullopt);
    d.setBool("b", true);
    d.setInt("i", -3);
    d.setDouble("d", 0.25);
    d.setString("s", "x");
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    d.setData("raw", std::string("\0\xff", 2));
    d.setStringListForTests("l", {"p", "q"});
    EXPECT_EQ(d.getBool("b", false), true);
    EXPECT_EQ(d.getInt("i", 0), -3);
    EXPECT_EQ(d.getDouble("d", 0), 0.25);
    EXPECT_EQ(d.getString("s", ""), "x");
    EXPECT_EQ(d.getData("raw"), std::string("\0\xff", 2));
    EXPECT_EQ(d.getStringList("l", {}), (std::vector<std::string>{"p", "q"}));
    // The keys come back sorted, not in the order they were set: "i" was set before "d".
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "d", "i", "l", "raw", "s"}));
    d.setInt("i", 4);  // overwrite
    EXPECT_EQ(d.getInt("i", 0), 4);
    d.remove("i");
    d.remove("never-set");
    EXPECT_FALSE(d.has("i"));
    EXPECT_EQ(d.getInt("i", 9), 9);
}

TEST(Defaults, ValuesStoredAsTextReadAsTheirType) {
    struct Case {
        const char* text;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInt;
        std::optional<double> asDouble;
    };
    // Numbers in text are true unless zero, and lose their fraction towards zero as integers:
    // "-2.75" gives -2. Words such as "YES" give an integer but no double. "1e300" is too large
    // for 64 bits, so it has no integer.
    const Case cases[] = {
        {"true", true, 1, {}},   {"YES", true, 1, {}},    {"1", true, 1, 1.0},
        {"false", false, 0, {}}, {"No", false, 0, {}},    {"0", false, 0, 0.0},
        {"42", true, 42, 42.0},  {"2.75", true, 2, 2.75}, {"-2.75", true, -2, -2.75},
        {"banana", {}, {}, {}},  {"", {}, {}, {}},        {"1e300", true, {}, 1e300},
    };
    for (const auto& c : cases) {
        MemoryDefaults d;
        d.setString("k", c.text);
        EXPECT_EQ(d.getBool("k"), c.asBool) << c.text;
        EXPECT_EQ(d.getInt("k"), c.asInt) << c.text;
        EXPECT_EQ(d.getDouble("k"), c.asDouble) << c.text;
        EXPECT_EQ(d.getStringList("k"), std::vector<std::string>{c.text}) << c.text;
    }
    MemoryDefaults d;
    d.setDouble("x", 3.9);
    EXPECT_EQ(d.getInt("x"), 3);
    EXPECT_EQ(d.getString("x"), "3.9");
    EXPECT_EQ(d.getBool("x"), true);
    d.setDouble("huge", std::numeric_limits<double>::max());
    // A double beyond the integer's range gives none; casting it would be undefined behaviour.
    EXPECT_EQ(d.getInt("huge"), std::nullopt);
    d.setBool("flag", false);
    EXPECT_EQ(d.getInt("flag"), 0);
    EXPECT_EQ(d.getString("flag"), "0");
    d.setStringListForTests("list", {"a"});
    EXPECT_EQ(d.getString("list"), std::nullopt);  // a list is not a text
    // A list has no truth value either, so the fallback is returned.
    EXPECT_EQ(d.getBool("list", true), true);
}
