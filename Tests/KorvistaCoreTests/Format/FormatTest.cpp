/*
 * Checks the texts made from sizes, rates, temperatures and times, mainly with one table of calls
 * and expected texts that is run again under several locales, where only the decimal separator may
 * differ. Locale, temperature unit and network unit are process-wide settings read at each call,
 * so a test sets them first and formats afterwards. Further tests cover rounding, splitting,
 * counting and extreme values, a German C locale that must have no effect, and settings that
 * change while other threads format.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "KorvistaCore/Format/Format.hpp"
#include "Support/TestEnv.hpp"

// Handed to posix_spawnp so that localedef runs with this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace korvista {
namespace {

// Format::memory steps by 1024 and Format::storage by 1000, though both write kB, so multiples of
// KiB suit only the memory rows.
constexpr std::uint64_t KiB = 1024;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every test starts and ends with the launch values, so the process-wide settings never leak between tests.
class FormatTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        Format::setLocale(std::nullopt);
        Format::setTemperatureUnit(Format::TemperatureUnit::celsius);
        Format::setNetworkInBits(false);
    }
};

struct Case {
    // Only names the row in a failure message; the call itself is in run.
    const char* call;
    // Kept as a function because the text depends on the settings: it must be made after unit and
    // inBits are applied, not while the table is built.
    std::function<std::string()> run;
    std::string expected;  // as written with a decimal point
    Format::TemperatureUnit unit = Format::TemperatureUnit::celsius;
    bool inBits = false;
};

// The reference texts of every operation, written with the point-decimal form.
std::vector<Case> referenceCases() {
    using Format::TemperatureUnit;
    const auto F = TemperatureUnit::fahrenheit;
    // Rows in bits spell out C although it is the default, because inBits comes after unit and
    // can't be reached without it.
    const auto C = TemperatureUnit::celsius;
    // Sizes and rates take their decimals from the scaled value before rounding: two below 10, one
    // below 100, otherwise none, and none for plain bytes or bits. So 9999 B/s is 9.999 kB/s and
    // reads 10.00, and 999'600 bytes read 1000 kB instead of moving on to MB. The largest unit
    // takes the rest: 5 PiB is 5 * 1024 = 5120 TB. Bits are counted before the unit is picked:
    // 124.99 * 8 = 999.92 stays in bit/s. Duration cuts where elapsed rounds: 59 is 0m, but 59.5
    // is 1 min.
    return {
        {"memory 0", [] { return Format::memory(0); }, "0 B"},
        {"memory 1023", [] { return Format::memory(1023); }, "1023 B"},
        {"memory 1024", [] { return Format::memory(1024); }, "1.00 kB"},
        {"memory 1536", [] { return Format::memory(1536); }, "1.50 kB"},
        {"memory 10 KiB", [] { return Format::memory(10 * KiB); }, "10.0 kB"},
        {"memory 100 KiB", [] { return Format::memory(100 * KiB); }, "100 kB"},
        {"memory 8 GiB", [] { return Format::memory(8 * KiB * KiB * KiB); }, "8.00 GB"},
        {"memory 16 GiB", [] { return Format::memory(16 * KiB * KiB * KiB); }, "16.0 GB"},
        {"memory 5 PiB stays in TB", [] { return Format::memory(5 * KiB * KiB * KiB * KiB * KiB); },
         "5120 TB"},
        {"memory max", [] { return Format::memory(std::numeric_limits<std::uint64_t>::max()); },
         "16777216 TB"},
        {"storage 999", [] { return Format::storage(999); }, "999 B"},
        {"storage 1000", [] { return Format::storage(1000); }, "1.00 kB"},
        {"storage 999.6 kB rounds up past its decimals", [] { return Format::storage(999'600); }, "1000 kB"},
        {"storage 2 TB", [] { return Format::storage(2'000'000'000'000); }, "2.00 TB"},
        {"storage 1.5 GB", [] { return Format::storage(1'500'000'000); }, "1.50 GB"},
        {"rate -5", [] { return Format::rate(-5); }, "0 B/s"},
        {"rate NaN", [] { return Format::rate(kNaN); }, "0 B/s"},
        {"rate 999.5 has no decimals in B", [] { return Format::rate(999.5); }, "1000 B/s"},
        {"rate 1500", [] { return Format::rate(1500); }, "1.50 kB/s"},
        {"rate 9999", [] { return Format::rate(9999); }, "10.00 kB/s"},
        {"networkRate bytes", [] { return Format::networkRate(1.25e6); }, "1.25 MB/s"},
        {"networkRate 0.5 in bits", [] { return Format::networkRate(0.5); }, "4 bit/s", C, true},
        {"networkRate 100 in bits", [] { return Format::networkRate(100); }, "800 bit/s", C, true},
        {"networkRate 125 in bits", [] { return Format::networkRate(125); }, "1.00 kbit/s", C, true},
        {"networkRate 1.25 MB/s in bits", [] { return Format::networkRate(1.25e6); }, "10.0 Mbit/s", C, true},
        {"networkRate 200 GB/s in bits", [] { return Format::networkRate(200e9); }, "1600 Gbit/s", C, true},
        {"networkRate negative in bits", [] { return Format::networkRate(-3); }, "0 bit/s", C, true},
        {"networkRate NaN in bits", [] { return Format::networkRate(kNaN); }, "0 bit/s", C, true},
        {"networkRate 124.99 in bits", [] { return Format::networkRate(124.99); }, "1000 bit/s", C, true},
        {"percent 12.34 1 decimal", [] { return Format::percent(12.34, 1); }, "12.3%"},
        {"percent 7 0 decimals", [] { return Format::percent(7, 0); }, "7%"},
        {"percent no grouping", [] { return Format::percent(12345.6, 1); }, "12345.6%"},
        {"percent negative", [] { return Format::percent(-2.25, 1); }, "-2.2%"},
        {"watts 3.456", [] { return Format::watts(3.456); }, "3.5 W"},
        {"watts 9.96", [] { return Format::watts(9.96); }, "10.0 W"},
        {"watts 12.6", [] { return Format::watts(12.6); }, "13 W"},
        {"milliseconds 0.36", [] { return Format::milliseconds(0.36); }, "0.4 ms"},
        {"milliseconds 0.40", [] { return Format::milliseconds(0.40); }, "0.4 ms"},
        {"milliseconds 0.05", [] { return Format::milliseconds(0.05); }, "< 0.1 ms"},
        {"milliseconds 0.1", [] { return Format::milliseconds(0.1); }, "0.1 ms"},
        {"milliseconds 0", [] { return Format::milliseconds(0); }, "< 0.1 ms"},
        {"milliseconds 0.94", [] { return Format::milliseconds(0.94); }, "0.9 ms"},
        {"milliseconds 0.96 whole", [] { return Format::milliseconds(0.96); }, "1 ms"},
        {"milliseconds 23.6", [] { return Format::milliseconds(23.6); }, "24 ms"},
        {"temperature with unit", [] { return Format::temperature(45.2, 0, true); }, "45 °C"},
        {"temperature with unit F", [] { return Format::temperature(45.2, 0, true); }, "113 °F", F},
        {"temperature without unit", [] { return Format::temperature(45.2, 0, false); }, "45°"},
        {"temperature without unit F", [] { return Format::temperature(45.2, 1, false); }, "113.4°", F},
        {"temperature negative", [] { return Format::temperature(-10, 1, true); }, "-10.0 °C"},
        {"temperature negative F", [] { return Format::temperature(-40, 0, true); }, "-40 °F", F},
        {"duration 59", [] { return Format::duration(59); }, "0m"},
        {"duration 90", [] { return Format::duration(90); }, "1m"},
        {"duration 45m", [] { return Format::duration(2700); }, "45m"},
        {"duration 3600", [] { return Format::duration(3600); }, "1h 0m"},
        {"duration 1h 30m", [] { return Format::duration(5400); }, "1h 30m"},
        {"duration a day less a second", [] { return Format::duration(86399); }, "23h 59m"},
        {"duration a day", [] { return Format::duration(86400); }, "1d 0h"},
        {"duration 2d 7h", [] { return Format::duration(2 * 86400 + 7 * 3600 + 59); }, "2d 7h"},
        {"duration negative keeps its sign", [] { return Format::duration(-90); }, "-1m"},
        {"elapsed 59.4", [] { return Format::elapsed(59.4); }, "59 s"},
        {"elapsed 59.5", [] { return Format::elapsed(59.5); }, "1 min"},
        {"elapsed 0.5 rounds away from zero", [] { return Format::elapsed(0.5); }, "1 s"},
        {"elapsed 90", [] { return Format::elapsed(90); }, "1 min 30 s"},
        {"elapsed 120", [] { return Format::elapsed(120); }, "2 min"},
        {"elapsed 3599", [] { return Format::elapsed(3599); }, "59 min 59 s"},
        {"elapsed 3600", [] { return Format::elapsed(3600); }, "1 h 0 min"},
        {"elapsed 7320", [] { return Format::elapsed(7320); }, "2 h 2 min"},
    };
}

// The reference text as a locale with decimal separator `separator` writes it.
std::string withSeparator(std::string text, const std::string& separator) {
    if (separator == ".") return text;
    // The search goes on behind the inserted separator, so it can't find its own replacement.
    // Replacing each point is right because the expected texts have no point other than the
    // decimal one.
    for (auto pos = text.find('.'); pos != std::string::npos; pos = text.find('.', pos + separator.size()))
        text.replace(pos, 1, separator);
    return text;
}

// The locale is not set here: the caller sets it and passes the separator that goes with it.
void expectReferenceTexts(const std::string& separator, const std::string& where) {
    for (const auto& c : referenceCases()) {
        // Both units are set for every row, so a row in Fahrenheit or bits can't affect the next
        // one.
        Format::setTemperatureUnit(c.unit);
        Format::setNetworkInBits(c.inBits);
        EXPECT_EQ(c.run(), withSeparator(c.expected, separator)) << c.call << " (" << where << ")";
    }
    // Puts the units back for callers that go on formatting; the locale stays as the caller set
    // it.
    Format::setTemperatureUnit(Format::TemperatureUnit::celsius);
    Format::setNetworkInBits(false);
}

TEST_F(FormatTest, ReferenceTextsWithoutLocale) {
    expectReferenceTexts(".", "no locale");
}

TEST_F(FormatTest, ReferenceTextsInEnglishLocale) {
    Format::setLocale("en_US");
    expectReferenceTexts(".", "en_US");
}

TEST_F(FormatTest, ReferenceTextsInCommaLocales) {
    // Only the decimal separator changes: no grouping, the unit untouched, duration and elapsed as they are.
    for (const char* id : {"de_DE", "de-DE", "fr_FR"}) {
        // An id is accepted with an underscore or a hyphen.
        Format::setLocale(id);
        expectReferenceTexts(",", id);
    }
    // The loop ended on fr_FR. The texts below are written out with their commas, so they don't
    // depend on withSeparator.
    Format::setLocale("de_DE");
    EXPECT_EQ(Format::memory(1536), "1,50 kB");
    EXPECT_EQ(Format::watts(3.456), "3,5 W");
    EXPECT_EQ(Format::storage(1'500'000'000), "1,50 GB");
    EXPECT_EQ(Format::split(Format::rate(1500)), (Format::Split{"1,50", "kB/s"}));
}

TEST_F(FormatTest, LocaleIsReadAfreshOnEveryCall) {
    EXPECT_FALSE(Format::locale().has_value());
    Format::setLocale("de_DE");
    // The id comes back as it was given.
    EXPECT_EQ(Format::locale(), std::optional<std::string>("de_DE"));
    EXPECT_EQ(Format::percent(1.5, 1), "1,5%");
    Format::setLocale("en_US");
    EXPECT_EQ(Format::percent(1.5, 1), "1.5%");
    Format::setLocale(std::nullopt);
    EXPECT_FALSE(Format::locale().has_value());
    EXPECT_EQ(Format::percent(1.5, 1), "1.5%");
}

TEST_F(FormatTest, UnknownLocaleFallsBackToPoint) {
    // An unknown id raises no error; it just leaves the decimal point in place.
    Format::setLocale("xx_YY");
    EXPECT_EQ(Format::memory(1536), "1.50 kB");
    Format::setLocale("");
    EXPECT_EQ(Format::memory(1536), "1.50 kB");
}

TEST_F(FormatTest, RoundsTheBinaryValueHalvesToEven) {
    struct R {
        double value;
        int decimals;
        const char* expected;
    };
    // 0.125, 0.375, 2.5 and 3.5 are exact in binary and so are true ties. 2.675 has no exact
    // binary form, so the nearest double decides, not the digits written here. 1e21 is exact as a
    // double but too large for a 64-bit integer, so its digits can't come from a cast to one.
    const R cases[] = {
        {0.125, 2, "0.12"},  // exact half: to even
        {0.375, 2, "0.38"},  // exact half: to even
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {2.675, 2, "2.67"},  // the double lies just below 2.675
        {1.005, 2, "1.00"},  // and this one just below 1.005
        {-0.4, 0, "-0"},     // printf keeps the sign of a value that rounds to zero
        {1e21, 0, "1000000000000000000000"},
        {7, -3, "7"},  // a negative count of decimals means none
    };
    for (const auto& c : cases) EXPECT_EQ(Format::fixed(c.value, c.decimals), c.expected) << c.value;
    Format::setLocale("de_DE");
    EXPECT_EQ(Format::fixed(0.125, 2), "0,12");
    // The comma comes without a grouping mark between the 1 and the 2.
    EXPECT_EQ(Format::fixed(-1234.5, 1), "-1234,5");
}

TEST_F(FormatTest, TemperatureUnitIsReadAtEachCall) {
    Format::setTemperatureUnit(Format::TemperatureUnit::fahrenheit);
    // 100 * 9 / 5 + 32 = 212; the argument is in Celsius whatever the unit of the text.
    EXPECT_EQ(Format::temperature(100, 0, true), "212 °F");
    EXPECT_EQ(Format::temperature(0, 1, false), "32.0°");
    Format::setTemperatureUnit(Format::TemperatureUnit::celsius);
    EXPECT_EQ(Format::temperature(100, 0, true), "100 °C");
    Format::setNetworkInBits(true);
    // 125 * 8 = 1000 bits, the point where kbit begins.
    EXPECT_EQ(Format::networkRate(125), "1.00 kbit/s");
    EXPECT_EQ(Format::rate(125), "125 B/s");  // rate itself never turns to bits
}

TEST_F(FormatTest, TemperatureUnitRawValues) {
    EXPECT_EQ(Format::toString(Format::TemperatureUnit::celsius), "celsius");
    EXPECT_EQ(Format::toString(Format::TemperatureUnit::fahrenheit), "fahrenheit");
    // ASSERT ends the test if the size differs, so the indexing below stays in range.
    ASSERT_EQ(Format::allTemperatureUnits.size(), 2u);
    EXPECT_EQ(Format::allTemperatureUnits[0], Format::TemperatureUnit::celsius);
    EXPECT_EQ(Format::allTemperatureUnits[1], Format::TemperatureUnit::fahrenheit);
}

TEST_F(FormatTest, SplitsAtTheFirstSpace) {
    struct S {
        const char* text;
        const char* value;
        const char* unit;
    };
    // Leading spaces are passed over when a value and a unit follow, but a text that can't be
    // split comes back whole: "  12 GB" gives 12 and GB, while " 45%" keeps its space.
    const S cases[] = {
        {"12.5 GB", "12.5", "GB"},
        {"1.50 kB/s", "1.50", "kB/s"},
        {"45%", "45%", ""},
        {"1 h 2 min", "1", "h 2 min"},
        {"45 °C", "45", "°C"},
        {"5 ", "5 ", ""},  // the only space ends the text
        {"", "", ""},
        {" 45%", " 45%", ""},  // a leading space is no split
        {"  12 GB", "12", "GB"},
        {"a  b", "a", " b"},  // everything after the first space, as it stands
        {" ", " ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format::split(c.text), (Format::Split{c.value, c.unit})) << '"' << c.text << '"';
}

TEST_F(FormatTest, CountsTakeTheSingularOnlyForOne) {
    EXPECT_EQ(Format::counted(1, "app", "apps"), "1 app");
    EXPECT_EQ(Format::counted(0, "app", "apps"), "0 apps");
    EXPECT_EQ(Format::counted(2, "entry", "entries"), "2 entries");
    // Only exactly 1 takes the singular, so -1 has the plural.
    EXPECT_EQ(Format::counted(-1, "app", "apps"), "-1 apps");
    Format::setLocale("de_DE");
    EXPECT_EQ(Format::counted(12345, "file", "files"), "12345 files");  // no grouping, locale-free
}

TEST_F(FormatTest, DurationAndElapsedSurviveExtremeValues) {
    // Callers pass finite durations; anything else must still give a text rather than undefined behaviour.
    for (double v : {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     1e300, -1e300}) {
        // In C++ converting NaN, infinity or a double beyond the integer's range to an integer is
        // undefined, so such values must be dealt with before any cast. The test asks only for
        // some text, not for a certain limit.
        EXPECT_FALSE(Format::duration(v).empty()) << v;
        EXPECT_FALSE(Format::elapsed(v).empty()) << v;
    }
    // NaN counts as zero in both functions.
    EXPECT_EQ(Format::duration(kNaN), "0m");
    EXPECT_EQ(Format::elapsed(kNaN), "0 s");
}

// Turns the process's C locale to German, building the locale from its source when the system has none
// compiled. Returns false when neither works on this machine.
bool setGermanCLocale() {
    // A null result means the locale is not installed and leaves the current one unchanged.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
    const std::string dir = test::homeDir() + "/locales";
    std::filesystem::create_directories(dir);
    // With a slash in its output name localedef writes to that directory instead of the system's
    // archive. The last part must equal the name passed to setlocale, which is looked up below
    // LOCPATH.
    const std::string output = dir + "/de_DE.UTF-8";
    std::vector<std::string> args{"localedef", "-i", "de_DE", "-f", "UTF-8", output};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must stay unchanged until the process is
    // started. The null pointer added afterwards marks the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno; when it is not 0 there is no
    // child to wait for.
    if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // The files must be complete before the locale is tried again. The exit status is not used:
    // the setlocale at the end decides whether the build worked.
    if (::waitpid(pid, &status, 0) != pid) return false;
    ::setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST_F(FormatTest, ProcessCLocaleNeverChangesTheTexts) {
    if (!setGermanCLocale()) GTEST_SKIP() << "no German C locale can be made on this machine";
    // Makes sure that the C locale really writes a comma; with a point there the checks below
    // would prove nothing.
    const bool commaInC = std::string(std::localeconv()->decimal_point) == ",";
    EXPECT_TRUE(commaInC);
    // Format has no locale of its own at this stage, so the point is expected even though printf
    // would now write a comma.
    expectReferenceTexts(".", "no locale, German C locale");
    Format::setLocale("en_US");
    expectReferenceTexts(".", "en_US, German C locale");
    Format::setLocale("de_DE");
    EXPECT_EQ(Format::memory(1536), "1,50 kB");
    // The C locale belongs to the whole process and reset does not touch it, so it is put back
    // here for the tests that follow.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

TEST_F(FormatTest, SettingsMayChangeWhileOtherThreadsFormat) {
    std::atomic<bool> stop{false};
    // The readers only count wrong texts, and the main thread checks the sum once they have ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto text = Format::memory(1536);
                // Either text is right, as the locale may change between two calls; a mixture of
                // both or a damaged text is not.
                if (text != "1.50 kB" && text != "1,50 kB") bad.fetch_add(1);
                const auto temp = Format::temperature(100, 0, true);
                if (temp != "100 °C" && temp != "212 °F") bad.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Locale and unit are set by separate calls, so a reader may see the new one and the old
        // other. That is why each text is checked by itself.
        Format::setLocale(i % 2 == 0 ? std::optional<std::string>("de_DE") : std::nullopt);
        Format::setTemperatureUnit(i % 2 == 0 ? Format::TemperatureUnit::fahrenheit
                                              : Format::TemperatureUnit::celsius);
    }
    // Must come before the joins, since the readers loop until they see it. The joins in turn must
    // finish before stop and bad go out of scope, as the threads hold references to them.
    stop.store(true);
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace korvista
