/*
 * Checks how a system snapshot turns into the texts, fractions and optional readings of a widget,
 * and at which times that result is to be written. The first three tests fill in only the fields
 * they need, run makeWidgetSnapshot and compare the outcome, so every other field stands at its
 * default. The last two feed WidgetPublishSchedule with chosen times instead of a real clock. The
 * schedule remembers earlier calls, so the order of decide and widgetsFound is part of what they
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Korvista/Models/App/WidgetSnapshotBuilder.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;

namespace {
// Leaves bundlePath unset, so the icon callback in the top apps test finds nothing for such a
// group unless the test sets the path itself.
AppGroup group(std::string id, double cpu, std::uint64_t memory) {
    AppGroup g;
    g.id = std::move(id);
    g.name = g.id;
    g.kind = AppGroup::Kind::tool;
    g.cpuPercent = cpu;
    g.memory = memory;
    return g;
}
}  // namespace

TEST(WidgetSnapshotBuilder, PlainSnapshotLeavesOptionalReadingsOut) {
    Format::setLocale(std::nullopt);
    SystemSnapshot s;
    s.date = 1'700'000'000;
    s.cpu.user = 12.4;
    s.cpu.system = 6.2;
    const auto w = makeWidgetSnapshot(s);
    EXPECT_EQ(w.date, s.date);
    // The sum is rounded once, 12.4 + 6.2 = 18.6 to 19%, while the detail rounds each part by
    // itself. The parts shown, 12 and 6, therefore need not add up to the headline.
    EXPECT_EQ(w.cpu.text, "19%");
    EXPECT_EQ(w.cpu.detail, "User 12% · System 6%");
    EXPECT_NEAR(*w.cpu.fraction, 0.186, 1e-12);
    EXPECT_FALSE(w.gpu);
    EXPECT_FALSE(w.battery);
    EXPECT_FALSE(w.temperature);
    EXPECT_FALSE(w.temperatureCelsius);
    EXPECT_FALSE(w.batteryCharging);
    EXPECT_EQ(w.memory.fraction, 0) << "a total of 0 divides by 1";
    // No pressure reading: no level at all (the dot is grey), and the words say it was not measured.
    EXPECT_EQ(w.memory.detail, "Pressure: \u2013");
    EXPECT_EQ(w.memoryPressure, std::nullopt);
    EXPECT_EQ(w.disk.fraction, 1) << "no free space of a 0 total reads as full";
    EXPECT_FALSE(w.networkIn.fraction);
}

TEST(WidgetSnapshotBuilder, FractionsClampAndDetails) {
    SystemSnapshot s;
    s.cpu.user = 150;
    GPUStats gpu;
    // NaN compares false with everything, so a plain min/max clamp can let it through. The
    // fraction must come out as 0.
    gpu.utilization = std::nan("");
    s.gpu = gpu;
    s.memory.total = 100;
    s.memory.app = 300;
    s.memory.pressure = MemoryPressure::warning;
    s.disk.total = 1000;
    s.disk.free = 250;
    // Only the fraction is clamped: 120 degrees gives a full gauge, but temperatureCelsius still
    // carries 120.
    s.sensors.cpuTemperature = 120;
    s.thermal = ThermalLevel::serious;
    BatteryStats b;
    b.percent = 42;
    b.timeRemaining = 5400;
    s.battery = b;
    const auto w = makeWidgetSnapshot(s);
    EXPECT_EQ(w.cpu.fraction, 1);
    EXPECT_EQ(w.gpu->fraction, 0);
    EXPECT_EQ(w.memory.fraction, 1);
    EXPECT_EQ(w.memoryPressure, WidgetSnapshot::Pressure::warning);
    EXPECT_DOUBLE_EQ(*w.disk.fraction, 0.75);
    EXPECT_EQ(w.temperature->fraction, 1);
    EXPECT_EQ(w.temperature->detail, "Thermal state: Hot");
    EXPECT_EQ(w.temperatureCelsius, 120);
    EXPECT_EQ(w.battery->detail, Format::duration(5400) + " left");

    struct Case {
        const char* what;
        bool charging, plugged, full;
        std::optional<double> remaining;
        const char* detail;
    };
    // Charging wins over plugged in, and so does fully charged, since both rows have plugged set
    // as well. A remaining time of 0 counts as no estimate and gives the plain battery text.
    const Case cases[] = {{"charging", true, true, false, std::nullopt, "Charging"},
                          {"full", false, true, true, std::nullopt, "Charged"},
                          {"plugged", false, true, false, std::nullopt, "Plugged in"},
                          {"no estimate", false, false, false, 0.0, "On battery"}};
    for (const auto& c : cases) {
        b.isCharging = c.charging;
        b.isPluggedIn = c.plugged;
        b.isFullyCharged = c.full;
        b.timeRemaining = c.remaining;
        s.battery = b;
        EXPECT_EQ(makeWidgetSnapshot(s).battery->detail, c.detail) << c.what;
        EXPECT_EQ(makeWidgetSnapshot(s).batteryCharging, c.charging) << c.what;
    }
}

TEST(WidgetSnapshotBuilder, TopAppsBusiestFirstWithIconsAndSymbols) {
    SystemSnapshot s;
    auto withBundle = group("/usr/share/applications/editor.desktop", 9.5, 10);
    withBundle.bundlePath = withBundle.id;
    auto system = group("system", 12.4, 5);
    system.kind = AppGroup::Kind::system;
    // Given out of order on purpose. Sorted by processor share and then memory, the result is
    // tool:b (12.4, 20), system (12.4, 5) and the editor (9.5); tool:a with 1 is cut.
    s.apps = {group("tool:a", 1, 10), group("tool:b", 12.4, 20), system, withBundle};
    int iconCalls = 0;
    const auto w = makeWidgetSnapshot(s, [&](const AppGroup& g) -> std::optional<std::vector<std::uint8_t>> {
        ++iconCalls;
        if (g.bundlePath) return std::vector<std::uint8_t>{1, 2, 3};
        return std::nullopt;
    });
    ASSERT_EQ(w.topApps.size(), 3u);
    // Four groups but three calls: icons are fetched only for the apps that are kept.
    EXPECT_EQ(iconCalls, 3);
    EXPECT_EQ(w.topApps[0].id, "tool:b") << "equal processor share: more memory first";
    EXPECT_EQ(w.topApps[0].cpuText, "12%");
    EXPECT_EQ(w.topApps[0].symbol, "terminal.fill");
    EXPECT_EQ(w.topApps[1].symbol, "apple.logo");
    // 9.5 keeps its decimal, whereas 12.4 above is shown as 12%.
    EXPECT_EQ(w.topApps[2].cpuText, "9.5%");
    EXPECT_FALSE(w.topApps[2].symbol);
    EXPECT_EQ(w.topApps[2].icon, (std::vector<std::uint8_t>{1, 2, 3}));

    s.apps.resize(2);
    EXPECT_EQ(makeWidgetSnapshot(s).topApps.size(), 2u);
    // tool:a comes first in the list, so a limit of 1 yields tool:b only if sorting happens before
    // the cut.
    EXPECT_EQ(widgetTopApps(s.apps, 1).front().id, "tool:b");
}

TEST(WidgetPublishSchedule, FirstSampleWritesOnceUntilWidgetsAreFound) {
    WidgetPublishSchedule schedule;
    using D = WidgetPublishSchedule::Decision;
    // The fields stand in the order check, write, reload.
    EXPECT_EQ(schedule.decide(1000), (D{true, true, false}));
    EXPECT_EQ(schedule.decide(1002), (D{false, false, false})) << "no answer yet: nothing more";
    schedule.widgetsFound(true);
    EXPECT_EQ(schedule.decide(1004), (D{false, true, true})) << "widgets found: write and reload at once";
    EXPECT_EQ(schedule.decide(1006), (D{false, false, false}));
    schedule.widgetsFound(false);
    EXPECT_EQ(schedule.decide(1200), (D{true, false, false})) << "no widgets: only the check";
}

TEST(WidgetPublishSchedule, WritesEveryMinuteAndReloadsEveryFifthWrite) {
    WidgetPublishSchedule schedule;
    schedule.widgetsFound(true);
    int writes = 0, reloads = 0, checks = 0;
    for (double t = 0; t < 600; t += 2) {
        const auto d = schedule.decide(t);
        writes += d.write;
        reloads += d.reload;
        checks += d.checkWidgets;
        EXPECT_TRUE(!d.reload || d.write) << "a reload comes only with a write";
    }
    // One write per 60 gives t = 0, 60 and so on to 540, which makes ten; a reload with every
    // fifth of them makes two.
    EXPECT_EQ(writes, 10);
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(checks, 4);

    // The clock set back: nothing is written until the time passed is a write interval after the last write.
    WidgetPublishSchedule back;
    back.widgetsFound(true);
    back.decide(10'000);
    // This call must not move the remembered write time. 10'059 is still 59 after the write at
    // 10'000, and 10'060 is exactly 60, which is enough.
    EXPECT_FALSE(back.decide(9'000).write);
    EXPECT_FALSE(back.decide(10'059).write);
    EXPECT_TRUE(back.decide(10'060).write);
}
