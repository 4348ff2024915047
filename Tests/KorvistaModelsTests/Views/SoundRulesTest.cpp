/*
 * Checks the arithmetic and texts behind a volume slider, from gain to level to percentage and
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Korvista/Models/Sound/SoundRules.hpp"

using namespace korvista;

TEST(SoundRules, TheSliderSnapsToUnityOnlyStrictlyInsideFourPercent) {
    // The band's edges, 0.96 and 1.04, come back unchanged.
    const std::vector<std::pair<double, double>> cases{{1.03, 1.0}, {0.97, 1.0}, {1.04, 1.04}, {0.96, 0.96},
                                                       {0.0, 0.0},  {1.5, 1.5},  {2.0, 2.0}};
    for (const auto& [given, snapped] : cases) EXPECT_EQ(SoundRules::snapped(given), snapped) << given;
}

// The page shows the level the desktop's mixer shows for the same gain, and its slider gives the gain back.
TEST(SoundRules, TheLevelIsTheMixersCubicOne) {
    // The level is the cube root of the gain: 0.125 gives 0.5, shown as 50%, and 0.49 gives 0.788,
    // shown as 79%.
    const std::vector<std::pair<double, std::string>> cases{
        {0.49, "79%"}, {0.125, "50%"}, {1.0, "100%"}, {2.0, "126%"}, {0.0, "0%"}};
    for (const auto& [gain, shown] : cases) {
        EXPECT_EQ(SoundRules::percentText(SoundRules::level(gain)), shown) << gain;
        EXPECT_NEAR(SoundRules::volumeAt(SoundRules::level(gain)), gain, 1e-9) << gain;
    }
    // The slider ends at the level of a gain of 2.0: 1.2599 × 100 rounds to 126.
    EXPECT_EQ(SoundRules::sliderMaximum, std::lround(SoundRules::level(2.0) * 100));
}

TEST(SoundRules, PercentMuteSymbolAndDividers) {
    EXPECT_EQ(SoundRules::percentText(1.0), "100%");
    EXPECT_EQ(SoundRules::percentText(1.04), "104%");
    EXPECT_EQ(SoundRules::percentText(0.0), "0%");
    EXPECT_EQ(SoundRules::muteSymbol(false), "speaker.wave.2.fill");
    EXPECT_EQ(SoundRules::muteSymbol(true), "speaker.slash.fill");
    // Equal arguments mean no divider.
    EXPECT_TRUE(SoundRules::dividerAfter("a", "b"));
    EXPECT_FALSE(SoundRules::dividerAfter("b", "b"));
}
