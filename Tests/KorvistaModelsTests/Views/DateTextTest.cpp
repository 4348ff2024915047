#include <gtest/gtest.h>

#include "Korvista/Models/Components/DateText.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {
namespace {

// The application sets the number locale to what Qt reports: "C" under Debian's default C.UTF-8.
TEST(DateText, RelativeDatesUnderTheCLocaleReadAsEnglish) {
    for (const std::optional<std::string>& id :
         {std::optional<std::string>(), std::optional<std::string>("C"),
          std::optional<std::string>("C.UTF-8"), std::optional<std::string>("POSIX"),
          std::optional<std::string>("en_US")}) {
        Format::setLocale(id);
        const std::string what = id.value_or("unset");
        EXPECT_EQ(DateText::relative(1000 - 60, 1000, true), "1 minute ago") << what;
        EXPECT_EQ(DateText::relative(10'000 - 3600, 10'000, true), "1 hour ago") << what;
        EXPECT_EQ(DateText::relative(1000 - 300, 1000), "5 minutes ago") << what;
        EXPECT_EQ(DateText::relative(0, 86'400 + 5), "yesterday") << what;
    }
    Format::setLocale("de_DE");
    EXPECT_EQ(DateText::relative(1000 - 60, 1000, true), "vor 1 Minute");
    Format::setLocale(std::nullopt);
}

// The same date asked again, as a view does with every sample, reads in the language set now: a change of
// language between two asks writes it anew, and another date is written, not the last one given back.
TEST(DateText, TheSameDateAskedAgainFollowsTheLanguage) {
    const double date = 1'700'000'000;  // 14 November 2023, 22:13:20 UTC
    Format::setLocale("en_US");
    const std::string english = DateText::format(date, "yMMMMd");
    EXPECT_NE(english.find("November"), std::string::npos) << english;
    EXPECT_EQ(DateText::format(date, "yMMMMd"), english);
    Format::setLocale("de_DE");
    const std::string german = DateText::format(date, "yMMMMd");
    EXPECT_NE(german.find("November"), std::string::npos) << german;
    EXPECT_NE(german, english);
    EXPECT_EQ(DateText::format(date, "yMMMMd"), german);
    EXPECT_NE(DateText::format(date + 40 * 86'400, "yMMMMd"), german);
    Format::setLocale("en_US");
    EXPECT_EQ(DateText::format(date, "yMMMMd"), english);
    Format::setLocale(std::nullopt);
}

}  // namespace
}  // namespace korvista
