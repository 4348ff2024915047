/*
 * Checks the rules that derive the app's presence, its sampling pace and its strain state from
 * stored settings and live data. The tables of settings use a fresh MemoryDefaults per row, so a
 * missing key and a stored one can be told apart. Two rules recur: a Boolean setting stored as
 * text counts as missing, and an unusable value falls back to the default. The sampling interval,
 * by contrast, may be stored as text.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/App/MonitorPacing.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;

TEST(AppPresence, StoredChoiceWithTheLegacyKey) {
    struct Case {
        const char* what;
        std::optional<Defaults::Value> presence;
        std::optional<Defaults::Value> dockIcon;
        AppPresence expected;
    };
    // The legacy key decides when no presence is stored, and only a real Boolean counts: false
    // gives menuBarOnly, while the text "no" gives both.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, AppPresence::both},
        {"legacy dock icon off", std::nullopt, false, AppPresence::menuBarOnly},
        {"presence wins", std::string("dockOnly"), false, AppPresence::dockOnly},
        {"unknown text", std::string("nowhere"), std::nullopt, AppPresence::both},
        {"legacy as text", std::nullopt, std::string("no"), AppPresence::both},
    };
    for (const auto& c : cases) {
        MemoryDefaults d;
        if (c.presence) d.setValue(Presence::key, *c.presence);
        if (c.dockIcon) d.setValue(Presence::legacyDockKey, *c.dockIcon);
        EXPECT_EQ(Presence::current(d), c.expected) << c.what;
    }
    EXPECT_EQ(title(AppPresence::menuBarOnly), "Tray only");
}

// Every presence leaves a way back to the window: the tray items, the taskbar entry, or else the close quits.
TEST(AppPresence, TaskbarEntryAndTheLastWindow) {
    using LW = Presence::LastWindow;
    struct Case {
        AppPresence presence;
        bool tray;
        bool skipsTaskbar;
        LW last;
    };
    // menuBarOnly drops its taskbar entry only while a tray exists; without one it behaves like
    // both. For dockOnly the tray makes no difference.
    const Case cases[] = {
        {AppPresence::both, true, false, LW::keepInTray},
        {AppPresence::both, false, false, LW::quit},
        {AppPresence::menuBarOnly, true, true, LW::keepInTray},
        {AppPresence::menuBarOnly, false, false, LW::quit},
        {AppPresence::dockOnly, true, false, LW::keepInTaskbar},
        {AppPresence::dockOnly, false, false, LW::keepInTaskbar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.presence)) + (c.tray ? " with a tray" : " without a tray"));
        EXPECT_EQ(Presence::skipsTaskbar(c.presence, c.tray), c.skipsTaskbar);
        EXPECT_EQ(Presence::lastWindowClosed(c.presence, c.tray), c.last);
    }
}

TEST(Performance, SwitchesReadOnlyBooleans) {
    MemoryDefaults d;
    EXPECT_TRUE(Performance::flag(d, Performance::sensors)) << "missing is on";
    d.setString(Performance::sensors, "off");
    EXPECT_TRUE(Performance::flag(d, Performance::sensors)) << "text is not a Boolean";
    d.setBool(Performance::sensors, false);
    EXPECT_FALSE(Performance::flag(d, Performance::sensors));

    // This switch starts off, unlike the sensors one, so text must not turn it on.
    EXPECT_FALSE(Performance::connectionQuality(d)) << "missing is off";
    d.setString(Performance::connectionQualityKey, "true-ish");
    EXPECT_FALSE(Performance::connectionQuality(d));
    d.setBool(Performance::connectionQualityKey, true);
    EXPECT_TRUE(Performance::connectionQuality(d));

    EXPECT_EQ(Performance::pingTarget(d), "");
    d.setString(Performance::pingTargetKey, " \texample.org \t");
    EXPECT_EQ(Performance::pingTarget(d), "example.org");
    // Trimming leaves nothing, which reads the same as no target stored.
    d.setString(Performance::pingTargetKey, "    ");
    EXPECT_EQ(Performance::pingTarget(d), "");
}

TEST(MonitorPacing, EffectiveInterval) {
    using V = MonitorPacing::Visibility;
    struct Case {
        const char* what;
        double interval;
        V visibility;
        std::optional<double> background;
        double expected;
    };
    // With a window, a panel or a recording the interval is used as it is. Otherwise the larger of
    // interval and background wins, and a background that is missing, zero or negative becomes 5:
    // interval 1 with -3 gives 5, interval 10 with 5 gives 10.
    const Case cases[] = {
        {"nothing visible, default background", 1, {}, std::nullopt, 5},
        {"window visible", 1, {true, false, false}, std::nullopt, 1},
        {"panel visible", 1, {false, true, false}, std::nullopt, 1},
        {"recording", 1, {false, false, true}, std::nullopt, 1},
        {"slow interval wins", 10, {}, 5, 10},
        {"slow interval visible", 10, {true, false, false}, 5, 10},
        {"zero background", 1, {}, 0, 5},
        {"negative background", 1, {}, -3, 5},
        {"longer background", 2, {}, 30, 30},
    };
    for (const auto& c : cases) {
        MemoryDefaults d;
        if (c.background) d.setDouble(Performance::backgroundIntervalKey, *c.background);
        EXPECT_EQ(MonitorPacing::effectiveInterval(c.interval, c.visibility, d), c.expected) << c.what;
    }
    MemoryDefaults d;
    EXPECT_EQ(MonitorPacing::initialInterval(d), 2);
    // A negative interval counts as missing, so the fallback of 2 applies again.
    d.setDouble("sampleInterval", -1);
    EXPECT_EQ(MonitorPacing::initialInterval(d), 2);
    d.setString("sampleInterval", "3");  // a settings file keeps numbers as text
    EXPECT_EQ(MonitorPacing::initialInterval(d), 3);
}

TEST(MonitorPacing, SamplerOptions) {
    MemoryDefaults d;
    d.setBool(Performance::chip, false);
    d.setString(Performance::drives, "no");  // not a Boolean: on
    auto o = MonitorPacing::samplerOptions(d, {}, true);
    EXPECT_FALSE(o.chip);
    EXPECT_TRUE(o.drives);
    EXPECT_TRUE(o.sensorsInBackground);
    EXPECT_TRUE(o.background);
    EXPECT_TRUE(MonitorPacing::samplerOptions(d, {false, false, true}, false).background)
        << "a recording keeps the background mode";
    // A visible panel ends the background mode; a recording does not, although it does bring back
    // the short interval in effectiveInterval.
    EXPECT_FALSE(MonitorPacing::samplerOptions(d, {false, true, false}, false).background);
}

TEST(MonitorPacing, Strain) {
    SystemSnapshot s;
    LiveHistory h;
    for (int i = 0; i < 4; ++i) h.cpu.append(100);
    EXPECT_FALSE(MonitorPacing::isUnderStrain(s, h)) << "four values are not enough";
    h.cpu.append(90.5);
    EXPECT_TRUE(MonitorPacing::isUnderStrain(s, h));
    // The newest five are now 100, 100, 100, 90.5 and 90. Their mean is 96.1, so the rule is not
    // an average: a single value at the limit ends the strain.
    h.cpu.append(90);
    EXPECT_FALSE(MonitorPacing::isUnderStrain(s, h)) << "exactly 90 is not above";
    // The processor history no longer counts as strain here, so the thermal level alone must be
    // enough.
    s.thermal = ThermalLevel::serious;
    EXPECT_TRUE(MonitorPacing::isUnderStrain(s, h));
    // Lowered to fair so that the memory pressure has to carry the result by itself.
    s.thermal = ThermalLevel::fair;
    s.memory.pressure = MemoryPressure::critical;
    EXPECT_TRUE(MonitorPacing::isUnderStrain(s, h));
}
