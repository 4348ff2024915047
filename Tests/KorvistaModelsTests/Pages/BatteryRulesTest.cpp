/*
 * Checks the texts, colours and figures that the battery page derives from a BatteryStats or a
 * ChargeSession: the headline and its note, the power flow, the charger, health and the charge
 * chart. Tests start from a bare or charging battery and set single fields, so that a case lies
 * just on or beside a limit. Several fields are optional, and the expected outcome for an unset
 * one is a dash or a missing part, not a zero. Number formatting depends on a shared locale, so
 * the tests that compare formatted numbers set it first, and the one that switches to en_US resets
 * it at the end.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Power/BatteryRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;
namespace BR = BatteryRules;

namespace {

// A plugged-in, charging battery with the values a rate needs: 1500 / 5000 is 30 % an hour. Hold,
// slow charging and adapter power stay unset, so no note applies until a test adds one.
BatteryStats charging(double percent) {
    BatteryStats b;
    b.percent = percent;
    b.isCharging = true;
    b.isPluggedIn = true;
    b.batteryPower = 20;
    b.amperage = 1500;
    b.fullChargeCapacity = 5000;
    return b;
}

}  // namespace

TEST(BatteryRules, HeroBarRateHeadlineAndNote) {
    Format::setLocale(std::nullopt);
    // The red bar ends at exactly 20 percent, and the unrounded value decides.
    EXPECT_EQ(BR::hero(charging(19.9)).barTint, NamedColor::red);
    EXPECT_EQ(BR::hero(charging(20)).barTint, NamedColor::green);

    auto b = charging(50);
    // 24.5 / 5000 would round to 0 %/h, so no rate is shown at all.
    b.amperage = 24.5;  // 0.49 %/h
    EXPECT_FALSE(BR::hero(b).rate);
    b.amperage = -160;  // -3.2 %/h
    EXPECT_EQ(BR::hero(b).rate, "-3 %/h");
    EXPECT_EQ(BR::hero(b).rateTint, NamedColor::secondary);
    // The rate is a share of the full capacity, so it disappears when that is unknown.
    b.fullChargeCapacity.reset();
    EXPECT_FALSE(BR::hero(b).rate);

    struct Case {
        const char* what;
        bool plugged, charging, full;
        double power;
        std::optional<double> remaining, toFull;
        std::optional<ChargeHold> hold;
        const char* headline;
        NamedColor tint;
    };
    // Drawing exactly 1 W while plugged in is not yet a loss; 1.5 W is, and then the headline
    // reports it even during charging, where the tint stays green. The two times treat 0
    // differently: none remaining is a real "0m left", but 0 to full means unknown and is left
    // out.
    const Case cases[] = {
        {"bound is strict",
         true,
         false,
         false,
         -1,
         {},
         {},
         {},
         "Plugged in, the adapter powers the computer",
         NamedColor::green},
        {"losing, not charging",
         true,
         false,
         false,
         -1.5,
         {},
         {},
         {},
         "Losing 1.5 W although plugged in",
         NamedColor::orange},
        {"losing while charging",
         true,
         true,
         false,
         -1.5,
         {},
         {},
         {},
         "Losing 1.5 W although plugged in",
         NamedColor::green},
        {"held",
         true,
         false,
         false,
         0,
         {},
         {},
         ChargeHold::chargeLimit(80),
         "Holding at the 80 % charge limit",
         NamedColor::green},
        {"on battery", false, false, false, -8, {}, {}, {}, "Supplying 8.0 W", NamedColor::green},
        {"on battery, 0 left",
         false,
         false,
         false,
         -8,
         0.0,
         {},
         {},
         "Supplying 8.0 W \u00b7 0m left",
         NamedColor::green},
        {"charging, full unknown", true, true, false, 30, {}, 0.0, {}, "Charging at 30 W", NamedColor::green},
        {"charging",
         true,
         true,
         false,
         30,
         {},
         3900.0,
         {},
         "Charging at 30 W \u00b7 full in 1h 5m",
         NamedColor::green},
    };
    for (const auto& c : cases) {
        BatteryStats s;
        s.percent = 60;
        s.isPluggedIn = c.plugged;
        s.isCharging = c.charging;
        s.isFullyCharged = c.full;
        s.batteryPower = c.power;
        s.timeRemaining = c.remaining;
        s.timeToFull = c.toFull;
        s.hold = c.hold;
        const auto h = BR::hero(s);
        EXPECT_EQ(h.headline, c.headline) << c.what;
        EXPECT_EQ(h.headerTint, c.tint) << c.what;
    }

    // The note: a hold before slow charging before the load note.
    BatteryStats s = charging(70);
    // The fields are added one after another and the earlier ones stay set, so each new note also
    // shows that it outranks those before it. Here 30 of 45 W, about 67 %, goes to the computer.
    s.adapterInputPower = 45;
    s.systemPower = 30;
    EXPECT_EQ(BR::hero(s).note->text,
              "Charging slowly: the computer itself uses 30 W of the 45 W the adapter delivers.");
    s.slowCharging = SlowCharging::nearFull();
    EXPECT_EQ(BR::hero(s).note->symbol, "tortoise");
    EXPECT_EQ(BR::hero(s).note->text, "Above about 80 % the battery takes charge more slowly by design.");
    s.hold = ChargeHold::adapterTooWeak();
    EXPECT_EQ(BR::hero(s).note, (BR::Note{BR::explanation(ChargeHold::adapterTooWeak()),
                                          "exclamationmark.triangle.fill", NamedColor::orange}));
    s.hold = ChargeHold::chargeLimit(80);
    EXPECT_EQ(BR::hero(s).note->symbol, "leaf");
    EXPECT_NE(BR::hero(s).note->text.find("80 %"), std::string::npos);

    // The load note needs both an adapter input above 5 W and a computer share above 0.6. The
    // first case has a share of 0.8 but only 5 W, the second 50 W but a share of exactly 30 / 50 =
    // 0.6.
    BatteryStats load = charging(50);
    load.adapterInputPower = 5;
    load.systemPower = 4;
    EXPECT_FALSE(BR::loadNote(load)) << "5 W exactly";
    load.adapterInputPower = 50;
    load.systemPower = 30;
    EXPECT_FALSE(BR::loadNote(load)) << "exactly 0.6";
}

TEST(BatteryRules, FlowChargerAndHealth) {
    Format::setLocale("en_US");
    struct Case {
        double power;
        const char* title;
        NamedColor tint;
        const char* note;
    };
    // Title and tint change as soon as the power is negative, but the note allows a band around 0:
    // 0.5 and -0.2 both still count as resting. So a battery can be helping and yet be described
    // as resting.
    const Case cases[] = {{0.5, "Battery", NamedColor::green, "resting"},
                          {0.6, "Battery", NamedColor::green, "charging"},
                          {0, "Battery", NamedColor::green, "resting"},
                          {-0.2, "Battery (helping)", NamedColor::orange, "resting"},
                          {-0.6, "Battery (helping)", NamedColor::orange, "adapter too weak"}};
    for (const auto& c : cases) {
        BatteryStats b;
        b.isPluggedIn = true;
        b.batteryPower = c.power;
        const auto f = BR::flow(b);
        // While plugged in the nodes are adapter, computer and battery in this order, and the
        // checks below index them by it.
        ASSERT_EQ(f.nodes.size(), 3u);
        EXPECT_EQ(f.nodes[2].title, c.title) << c.power;
        EXPECT_EQ(f.nodes[2].tint, c.tint) << c.power;
        EXPECT_EQ(f.nodes[2].note, c.note) << c.power;
        EXPECT_FALSE(f.nodes[1].watts) << "the computer shows a dash without system power";
        EXPECT_FALSE(f.nodes[0].note) << "no rating, no note";
    }
    // On battery the adapter node is gone. The draw of -9 W appears as a positive 9 at the
    // computer, and the set adapter loss is ignored.
    BatteryStats onBattery;
    onBattery.percent = 40;
    onBattery.batteryPower = -9;
    onBattery.adapterLoss = 2.3;
    const auto f = BR::flow(onBattery);
    ASSERT_EQ(f.nodes.size(), 2u);
    EXPECT_EQ(f.nodes[1].watts, 9) << "the battery's power stands in for the computer's";
    EXPECT_FALSE(f.heatLine) << "no heat line on battery";
    BatteryStats lossy;
    lossy.isPluggedIn = true;
    // A loss this small is not worth a line; 2.3 W below is.
    lossy.adapterLoss = 0.05;
    EXPECT_FALSE(BR::flow(lossy).heatLine);
    lossy.adapterLoss = 2.3;
    EXPECT_EQ(BR::flow(lossy).heatLine, "2.3 W turn into heat converting the adapter's voltage.");

    BatteryStats a;
    a.isPluggedIn = true;
    // The adapter's name is matched without regard to case, so three spellings lead to the same
    // text.
    for (const char* name : {"pd charger", "PD Charger", "pD cHARGER"}) {
        a.adapterName = name;
        EXPECT_EQ(BR::charger(a).rows.at(0).value, "USB-C Power Delivery") << name;
    }
    a.adapterName = "";
    EXPECT_TRUE(BR::charger(a).rows.empty());
    EXPECT_EQ(BR::charger(a).figure, "\u2013");
    // Power is voltage times current, so one alone gives no row. With both, 20 × 4.65 = 93 W.
    a.adapterVoltage = 20;
    EXPECT_TRUE(BR::charger(a).rows.empty()) << "voltage without current";
    a.adapterCurrent = 4.65;
    EXPECT_EQ(BR::charger(a).rows.at(0).value, "20 V \u00d7 4.65 A = 93 W");
    const std::vector<PowerProfile> profiles{{5, 3}, {9, 3}, {15, 3}, {20, 5}};
    // A chip is active when its voltage is less than half a volt from the measured one: 19.6 is
    // 0.4 away from 20 and matches, 19.5 is 0.5 away and does not. Its text multiplies the profile
    // out, 20 × 5 = 100 W.
    EXPECT_EQ(BR::chips(profiles, 19.6).back(), (BR::Chip{"20 V \u00b7 100 W", true}));
    for (const auto& chip : BR::chips(profiles, 19.5)) EXPECT_FALSE(chip.active) << chip.text;
    a.thermallyLimitedSeconds = 5400;
    EXPECT_EQ(BR::charger(a).heat->value, "1h 30m");

    // The arguments are design, full and remaining capacity, then the track width. 4000 of 5000 on
    // a track of 200 gives 160; 5000 of 4000 would give 250 and is held at 200. A remaining charge
    // of 0 still gets a width of 2, so that it can be seen.
    EXPECT_DOUBLE_EQ(BR::capacityBar(4000, 5000, 0, 200).full, 200)
        << "a full charge above new fills the track";
    EXPECT_DOUBLE_EQ(*BR::capacityBar(5000, 4000, 0, 200).remaining, 2);
    EXPECT_DOUBLE_EQ(BR::capacityBar(5000, 4000, std::nullopt, 200).full, 160);
    BatteryStats h;
    h.designCapacity = 5000;
    h.fullChargeCapacity = 4382;
    h.cycleCount = 1200;
    h.designCycleCount = 1000;
    h.voltage = 12.84;
    h.amperage = -1530;
    // The health figure stays a dash, although the two capacities are known: it is not worked out
    // from 4382 / 5000.
    const auto health = BR::health(h);
    EXPECT_EQ(health.figure, "\u2013");
    EXPECT_EQ(health.legend.at(0).value, "\u2013");
    EXPECT_EQ(health.legend.at(1).value, "4,382 mAh");
    EXPECT_EQ(health.cycles.value, "1200 of 1,000 rated");
    EXPECT_EQ(health.voltage->value, "12.84 V \u00b7 -1530 mA");
    // A design capacity of 0 counts as unknown and hides the capacity part. Without a rated number
    // the cycle count stands alone.
    h.designCapacity = 0;
    h.designCycleCount.reset();
    EXPECT_FALSE(BR::health(h).showsCapacity);
    EXPECT_EQ(BR::health(h).cycles.value, "1200");
    // Resets the locale, which would otherwise carry over into tests that run later in the same
    // process.
    Format::setLocale(std::nullopt);
}

TEST(BatteryRules, SessionPageBlocksAndAccessories) {
    // Makes points 30 s apart at a constant 50 percent, so that only the watts differ between
    // cases.
    const auto points = [](std::vector<double> watts) {
        std::vector<ChargeSession::Point> out;
        for (std::size_t i = 0; i < watts.size(); ++i) out.push_back({double(i) * 30, 50, watts[i]});
        return out;
    };
    // The top of the axis is the peak rounded up to a multiple of 10 and at least 10: 61.2 gives
    // 70, while 60 is already a multiple and stays.
    EXPECT_EQ(BR::wattsTop({}), 10);
    EXPECT_EQ(BR::wattsTop(points({0, -2})), 10);
    EXPECT_EQ(BR::wattsTop(points({12, 61.2})), 70);
    EXPECT_EQ(BR::wattsTop(points({60})), 60);
    ChargeSession charge;
    // Both curves share the watt axis, so percentages are scaled to its top. With a peak of 61.2
    // the top is 70, and 50 % lies at 35.
    charge.points = points({-2, 61.2});
    const auto chart = BR::chargeChart(charge);
    EXPECT_EQ(chart.watts[0].second, 0) << "a negative power is drawn at 0";
    EXPECT_DOUBLE_EQ(chart.percent[0].second, 35) << "50 % sits at the height of 35 W";
    EXPECT_EQ(chart.percentMarks,
              (std::vector<std::pair<double, std::string>>{{0, "0 %"}, {35, "50 %"}, {70, "100 %"}}));
    ChargeSession s;
    // The change is 43.6 - 50 = -6.4, shown as -6 %. A single point makes no curve, so the chart
    // is left out.
    s.startPercent = 50;
    s.percent = 43.6;
    s.points = points({20});
    const auto shown = BR::session(s, true, true, "14:05");
    EXPECT_EQ(shown.title, "This charge");
    EXPECT_EQ(shown.trailing, "measured since Korvista started, 14:05");
    EXPECT_EQ(shown.figures.at(0).value, "-6 %");
    EXPECT_FALSE(shown.showsChart);
    EXPECT_EQ(BR::session(s, false, false, "9:00").trailing, "since 9:00");

    // A session counts as begun at launch if it starts less than 10 s after it, or earlier: 9.9 s
    // passes, exactly 10 s does not.
    EXPECT_TRUE(BR::sinceLaunch(1009.9, 1000));
    EXPECT_FALSE(BR::sinceLaunch(1010, 1000));
    EXPECT_TRUE(BR::sinceLaunch(900, 1000));

    // The charger part needs both a plugged-in adapter and something known about it; here the
    // wattage is enough.
    BatteryStats b;
    b.isPluggedIn = true;
    EXPECT_FALSE(BR::showsCharger(b));
    b.adapterWatts = 96;
    EXPECT_TRUE(BR::showsCharger(b));
    b.isPluggedIn = false;
    EXPECT_FALSE(BR::showsCharger(b));

    EXPECT_EQ(BR::accessorySymbol("Headphones"), "airpods");
    EXPECT_EQ(BR::accessorySymbol("TrackpadMouse"), "rectangle.and.hand.point.up.left");
    EXPECT_EQ(BR::accessorySymbol(""), "dot.radiowaves.left.and.right");
    // The low mark includes 15 itself; 16 is already fine.
    EXPECT_TRUE(BR::levelIsLow({std::nullopt, 15}));
    EXPECT_FALSE(BR::levelIsLow({std::nullopt, 16}));
    EXPECT_EQ(BR::levelText({std::nullopt, 45}), "45 %");
    EXPECT_EQ(BR::levelText({"Case", 45}), "Case 45 %");
}
