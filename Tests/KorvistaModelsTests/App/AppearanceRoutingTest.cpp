/*
 * Checks small decision rules that turn settings, environment variables and notification data into
 * what the user sees. The appearance tests go from choosing a size or density to the measures and
 * fonts that result. The routing test maps a notification's data and action to one route, and the
 * launch test reads its setting from a local MemoryDefaults.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Korvista/Models/App/AppLaunch.hpp"
#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/App/NotificationRouting.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;

// The variables belong to the whole process: they are cleared first in case the caller's shell set
// them, and last so that later tests do not inherit them.
TEST(Appearance, EnvironmentBeatsTheSettingWhenValid) {
    ::unsetenv("KORVISTA_TEXT_SIZE");
    ::unsetenv("KORVISTA_DENSITY");
    EXPECT_EQ(Appearance::currentTextSize(""), TextSize::standard);
    EXPECT_EQ(Appearance::currentTextSize("large"), TextSize::large);
    // An unknown name falls back to the default instead of failing.
    EXPECT_EQ(Appearance::currentDensity("airy"), Density::normal);
    ::setenv("KORVISTA_TEXT_SIZE", "xlarge", 1);
    EXPECT_EQ(Appearance::currentTextSize("small"), TextSize::xlarge);
    ::setenv("KORVISTA_TEXT_SIZE", "Large", 1);
    EXPECT_EQ(Appearance::currentTextSize("small"), TextSize::small) << "not a raw value: ignored";
    ::setenv("KORVISTA_DENSITY", "compact", 1);
    EXPECT_EQ(Appearance::currentDensity("spacious"), Density::compact);
    ::unsetenv("KORVISTA_TEXT_SIZE");
    ::unsetenv("KORVISTA_DENSITY");
}

TEST(Appearance, DensityAndFonts) {
    struct Case {
        double measure, compact, spacious;
    };
    // The expected values fit factors of 0.65 and 1.35 rounded to whole numbers: 7 gives 4.55, so
    // 5, and 9.45, so 9.
    for (const auto& c : {Case{16, 10, 22}, Case{10, 7, 14}, Case{7, 5, 9}, Case{4, 3, 5}, Case{20, 13, 27},
                          Case{6, 4, 8}, Case{18, 12, 24}}) {
        EXPECT_EQ(scaled(Density::compact, c.measure), c.compact) << c.measure;
        EXPECT_EQ(scaled(Density::normal, c.measure), c.measure) << c.measure;
        EXPECT_EQ(scaled(Density::spacious, c.measure), c.spacious) << c.measure;
    }
    EXPECT_EQ(uiScale(TextSize::large), 1.15);

    AppFont body;
    body.style = AppFont::Style::body;
    EXPECT_TRUE(body.resolve(1).semantic);
    // 13 points times 1.15; the product may be off in its last bits, hence the tolerant
    // comparison.
    EXPECT_DOUBLE_EQ(body.resolve(1.15).pointSize, 14.95);
    AppFont headline;
    headline.style = AppFont::Style::headline;
    EXPECT_EQ(headline.resolve(1.15).weight, AppFont::Weight::bold);
    AppFont caption2;
    caption2.style = AppFont::Style::caption2;
    EXPECT_DOUBLE_EQ(caption2.resolve(1.15).pointSize, 11.5);
    EXPECT_EQ(caption2.resolve(1.15).weight, AppFont::Weight::medium);
    AppFont sized;
    sized.size = 44;
    EXPECT_DOUBLE_EQ(sized.resolve(0.9).pointSize, 39.6);
    EXPECT_EQ(sized.resolve(0.9).weight, AppFont::Weight::regular);
    AppFont designed = body;
    designed.design = AppFont::Design::rounded;
    EXPECT_FALSE(designed.resolve(1).semantic) << "a design at scale 1 is not the semantic font";
}

TEST(NotificationRouting, FirstMatchWins) {
    using R = NotificationRouting::Route;
    struct Case {
        const char* what;
        std::map<std::string, std::string> info;
        std::string action;
        R expected;
    };
    // The checkup key goes before the match and counts even with the value "0". Action names must
    // match exactly, so "Run" answers nothing and only opens the page.
    const Case cases[] = {
        {"check-up before match", {{"checkup", "0"}, {"match", "M"}}, "run", {R::Kind::openPage, "weekly"}},
        {"plain alert", {}, "default", {R::Kind::openPage, "alerts"}},
        {"run", {{"match", "M"}}, "run", {R::Kind::approve, "M"}},
        {"skip", {{"match", "M"}}, "skip", {R::Kind::dismiss, "M"}},
        {"body of a question", {{"match", "M"}}, "default", {R::Kind::openPage, "automations"}},
        {"case differs", {{"match", "M"}}, "Run", {R::Kind::openPage, "automations"}},
        {"trailing space", {{"match", "M"}}, "skip ", {R::Kind::openPage, "automations"}},
    };
    for (const auto& c : cases) EXPECT_EQ(NotificationRouting::route(c.info, c.action), c.expected) << c.what;
    EXPECT_EQ(NotificationRouting::questionIdentifier("A:B"), "automation-A:B");
}

TEST(AppLaunch, HiddenWindowAndUnits) {
    MemoryDefaults d;
    EXPECT_FALSE(AppLaunch::opensHidden(false, d));
    EXPECT_TRUE(AppLaunch::opensHidden(true, d));
    d.setString("openWindowAtLaunch", "no");
    EXPECT_FALSE(AppLaunch::opensHidden(false, d)) << "not a Boolean: the window opens";
    // A stored false hides the window even though the first argument does not ask for it.
    d.setBool("openWindowAtLaunch", false);
    EXPECT_TRUE(AppLaunch::opensHidden(false, d));
}
