/*
 * Checks how a menu bar item turns its configuration, a snapshot, the recent history, the
 * accessories and the time into a ModuleReading: a text, a level for gauges, and a series with its
 * scale for graphs. The tests go through readOf, which fixes the time and the core layout so that
 * clocks and core breaks are predictable. Where a source is missing the text becomes a dash and
 * the level stays empty, instead of claiming 0. The last test follows one temperature history into
 * the item's graph and the Overview tile, and checks that gaps in it survive as far as the drawn
 * lines and bars.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Korvista/Models/Components/ChartRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarGlyphRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"

using namespace korvista;
using Module = MenuBarItemConfig::Module;
using Style = MenuBarItemConfig::Style;

namespace {

// 13:05 UTC on 14 November 2023.
constexpr double kNow = 1699967100;

// Only the module and the text style are set; a test changes the other fields on the returned
// copy.
MenuBarItemConfig item(Module m) {
    return MenuBarItemConfig{m, Style::text};
}

// Four efficiency cores followed by four performance cores. The second number of a range is one
// past its last core, so {0, 4} covers cores 0 to 3 and the next cluster begins at 4.
CoreTopology classic() {
    CoreTopology t;
    t.clusters = {{"E", CoreKind::efficiency, {0, 4}}, {"P", CoreKind::performance, {4, 8}}};
    return t;
}

// Fixes the time at kNow and defaults to the classic layout, so a test names only the inputs it
// varies.
ModuleReading readOf(const MenuBarItemConfig& c, const SystemSnapshot& s, const LiveHistory& h = {},
                     const std::vector<DeviceBattery>& acc = {}, const CoreTopology& t = classic()) {
    return ModuleReading::read(c, s, h, acc, kNow, t);
}

}  // namespace

TEST(ModuleReading, Processor) {
    SystemSnapshot s;
    s.cpu.user = 12.3;
    s.cpu.system = 4.1;
    // Per-core values go in as percentages and come out as fractions: 50, 100, 0 become 0.5, 1, 0.
    s.cpu.perCore = {50, 100, 0};
    auto c = item(Module::cpu);
    auto r = readOf(c, s);
    EXPECT_EQ(r.text, "16%");
    // 12.3 + 4.1 has no exact binary form, hence the tolerance. The level keeps the fraction that
    // the text rounds away.
    EXPECT_NEAR(*r.level, 0.164, 1e-12);
    EXPECT_EQ(r.cores, (std::vector<double>{0.5, 1, 0}));
    EXPECT_EQ(r.seriesMax, 100);
    EXPECT_TRUE(r.coreBreaks.empty());
    c.showDecimals = true;
    EXPECT_EQ(readOf(c, s).text, "16.4%");

    // Breaks only on a layout that is not the classic one, from the snapshot's clusters.
    CoreTopology odd;
    odd.clusters = {{"E", CoreKind::efficiency, {0, 4}},
                    {"P", CoreKind::performance, {4, 10}},
                    {"P", CoreKind::performance, {10, 16}}};
    // A break is the first core of a cluster that follows another, so 4 and 10 count and 0 does
    // not. The next line passes the classic layout with the same snapshot and gets no breaks.
    s.cpu.clusters = odd.clusters;
    EXPECT_EQ(readOf(c, s, {}, {}, odd).coreBreaks, (std::set<int>{4, 10}));
    EXPECT_TRUE(readOf(c, s, {}, {}, classic()).coreBreaks.empty());
    // With one cluster left in the snapshot there is no border to mark, although the layout passed
    // in still has three.
    s.cpu.clusters.resize(1);
    EXPECT_TRUE(readOf(c, s, {}, {}, odd).coreBreaks.empty());
}

TEST(ModuleReading, MemoryFigures) {
    SystemSnapshot s;
    // Used memory is app + wired + compressed = 6 + 2 + 0 = 8 GiB, half of the 16 GiB total, which
    // is why three of the four figures share the level 0.5. The pressure figure has a level of its
    // own, 0.7 for a warning.
    s.memory.total = 16ull << 30;
    s.memory.app = 6ull << 30;
    s.memory.wired = 2ull << 30;
    s.memory.compressed = 0;
    s.memory.pressure = MemoryPressure::warning;
    LiveHistory h;
    h.memory.append(1);
    auto c = item(Module::memory);
    struct Case {
        MenuBarItemConfig::MemoryFigure figure;
        const char* text;
        double level;
    };
    const Case cases[] = {{MenuBarItemConfig::MemoryFigure::percent, "50%", 0.5},
                          {MenuBarItemConfig::MemoryFigure::used, "8.00 GB", 0.5},
                          {MenuBarItemConfig::MemoryFigure::free, "8.00 GB", 0.5},
                          {MenuBarItemConfig::MemoryFigure::pressure, "Elevated", 0.7}};
    for (const auto& k : cases) {
        c.memoryFigure = k.figure;
        const auto r = readOf(c, s, h);
        EXPECT_EQ(r.text, k.text);
        EXPECT_DOUBLE_EQ(*r.level, k.level);
        EXPECT_EQ(r.seriesMax, static_cast<double>(16ull << 30));
        EXPECT_EQ(r.series, std::vector<double>{1});
    }
    // Used beyond the total shows no free memory; a total of 0 counts as 1.
    s.memory.total = 1ull << 30;
    c.memoryFigure = MenuBarItemConfig::MemoryFigure::free;
    EXPECT_EQ(readOf(c, s).text, "0 B");
    s.memory.total = 0;
    // The level is the used share even when the text shows free memory: 8 GiB divided by 1 gives
    // the byte count itself, so it is not capped at 1.
    EXPECT_DOUBLE_EQ(*readOf(c, s).level, static_cast<double>(8ull << 30));
    // No pressure stall information: the pressure item is a dash with no level, not "Normal".
    c.memoryFigure = MenuBarItemConfig::MemoryFigure::pressure;
    s.memory.pressure.reset();
    EXPECT_EQ(readOf(c, s).text, "\u2013");
    EXPECT_FALSE(readOf(c, s).level);
}

TEST(ModuleReading, DiskAndNetwork) {
    SystemSnapshot s;
    s.disk.total = 1000;
    s.disk.free = 250;
    s.disk.readRate = 1'000'000;
    s.disk.writeRate = 250'000;
    LiveHistory h;
    // The histories differ in length. Reads and writes are added in pairs from the first entry, 1
    // + 10 and 2 + 20, and the third read, which has no partner, is left out.
    for (double v : {1.0, 2.0, 3.0}) h.diskRead.append(v);
    for (double v : {10.0, 20.0}) h.diskWrite.append(v);
    auto c = item(Module::disk);
    c.diskFigure = MenuBarItemConfig::DiskFigure::activity;
    auto r = readOf(c, s, h);
    EXPECT_EQ(r.text, "1.25 MB/s");
    EXPECT_EQ(r.up, "W 250 kB/s");
    EXPECT_EQ(r.down, "R 1.00 MB/s");
    // The level is the used space, (1000 - 250) / 1000, even while the text shows the activity of
    // 1,000,000 + 250,000 bytes a second.
    EXPECT_DOUBLE_EQ(*r.level, 0.75);
    EXPECT_EQ(r.series, (std::vector<double>{11, 22}));
    EXPECT_FALSE(r.seriesMax);
    c.diskFigure = MenuBarItemConfig::DiskFigure::usedPercent;
    EXPECT_EQ(readOf(c, s).text, "75%");
    c.diskFigure = MenuBarItemConfig::DiskFigure::free;
    EXPECT_EQ(readOf(c, s).text, "250 B");

    // The text shows 200 B/s and not the sum of 300; both directions appear only in the up and
    // down lines.
    s.network.inRate = 200;
    s.network.outRate = 100;
    const auto net = item(Module::network);
    r = readOf(net, s);
    EXPECT_EQ(r.text, "200 B/s");
    EXPECT_EQ(r.up, "\u2191 100 B/s");
    EXPECT_EQ(r.down, "\u2193 200 B/s");
    EXPECT_EQ(*r.level, 1) << "no series: the traffic is not divided";
    LiveHistory busy;
    // The level compares the present traffic with the history: 200,000 + 50,000 against 900,000 +
    // 100,000 gives 0.25.
    busy.netIn.append(900'000);
    busy.netOut.append(100'000);
    s.network.inRate = 200'000;
    s.network.outRate = 50'000;
    EXPECT_DOUBLE_EQ(*readOf(net, s, busy).level, 0.25);
}

TEST(ModuleReading, SensorsAndPower) {
    SystemSnapshot s;
    auto t = item(Module::temperature);
    EXPECT_EQ(readOf(t, s).text, "\u2013");
    EXPECT_FALSE(readOf(t, s).level);
    // The levels fit a straight line from 30 to 100 °C held within 0 and 1: (65 - 30) / 70 = 0.5.
    // The row with 65 has to stay last, because the two checks after the loop read the value it
    // leaves behind.
    for (const auto& [celsius, level] : {std::pair{25.0, 0.0}, {100.0, 1.0}, {120.0, 1.0}, {65.0, 0.5}}) {
        s.sensors.cpuTemperature = celsius;
        EXPECT_DOUBLE_EQ(*readOf(t, s).level, level) << celsius;
    }
    EXPECT_EQ(readOf(t, s).text, "65\u00B0");
    EXPECT_EQ(readOf(t, s).seriesMax, 110);

    const auto fans = item(Module::fans);
    auto r = readOf(fans, s);
    EXPECT_EQ(r.text, "\u2013") << "no fan is not a fan at rest";
    EXPECT_FALSE(r.level);
    // The fastest fan; of equal ones the first.
    s.sensors.fans = {{"Left", 1800, std::nullopt, 5000},
                      {"Right", 2400, std::nullopt, 6000},
                      {"Rear", 2400, std::nullopt, std::nullopt}};
    // Right and Rear tie at 2400, and only Right has a maximum. The level 2400 / 6000 = 0.4
    // therefore shows that the first of the two was taken.
    r = readOf(fans, s);
    EXPECT_EQ(r.text, "2400");
    EXPECT_DOUBLE_EQ(*r.level, 0.4);
    // Without a maximum speed there is nothing to divide by, so the fan has a text but no level.
    // The speed is truncated, not rounded.
    s.sensors.fans = {{"Only", 2140.9, std::nullopt, std::nullopt}};
    EXPECT_EQ(readOf(fans, s).text, "2140");
    EXPECT_FALSE(readOf(fans, s).level);

    const auto power = item(Module::power);
    AppGroup a;
    a.powerWatts = 20;
    AppGroup b;
    b.powerWatts = 4;
    // Unmeasured apps are no draw of 0 W: the item says it has no figure.
    s.apps = {AppGroup{}, AppGroup{}};
    EXPECT_EQ(readOf(power, s).text, "\u2013");
    EXPECT_FALSE(readOf(power, s).level);
    // Measured apps are summed, 20 + 4 = 24 W, and the level sets that against 60 W: 24 / 60 =
    // 0.4.
    s.apps = {a, b};
    EXPECT_EQ(readOf(power, s).text, "24 W");
    EXPECT_DOUBLE_EQ(*readOf(power, s).level, 0.4);
    s.battery = BatteryStats{};
    // The battery's system figure takes the place of the app sum. At 90 W it is beyond the 60 W
    // scale, and the level stops at 1.
    s.battery->systemPower = 90;
    EXPECT_EQ(readOf(power, s).text, "90 W");
    EXPECT_EQ(*readOf(power, s).level, 1);
}

TEST(ModuleReading, Battery) {
    struct Case {
        const char* what;
        bool charging, plugged, full;
        double watts;
        const char* text;
        ModuleReading::Power power;
    };
    // Watts replace the percentage only when they are worth showing: -3 W does, exactly -1 W does
    // not, and a full battery on the adapter keeps its percentage even at -3 W. The power state
    // depends on the charging and plugged flags, not on the sign of the watts.
    const Case cases[] = {
        {"discharging", false, false, false, -8.4, "-8 W", ModuleReading::Power::none},
        {"below one watt", false, false, false, -0.6, "87%", ModuleReading::Power::none},
        {"charging", true, true, false, 23.4, "+23 W", ModuleReading::Power::charging},
        {"plugged and full", false, true, true, -3, "87%", ModuleReading::Power::pluggedIn},
        {"draining while plugged", false, true, false, -3, "-3 W", ModuleReading::Power::pluggedIn},
        {"plugged, a little", false, true, false, -1, "87%", ModuleReading::Power::pluggedIn},
    };
    auto c = item(Module::battery);
    c.batteryShowsPower = true;
    for (const auto& k : cases) {
        SystemSnapshot s;
        BatteryStats b;
        b.percent = 87;
        b.isCharging = k.charging;
        b.isPluggedIn = k.plugged;
        b.isFullyCharged = k.full;
        b.batteryPower = k.watts;
        s.battery = b;
        const auto r = readOf(c, s);
        EXPECT_EQ(r.text, k.text) << k.what;
        EXPECT_EQ(r.power, k.power) << k.what;
        EXPECT_DOUBLE_EQ(*r.level, 0.87) << k.what;
        EXPECT_EQ(r.seriesMax, 100) << k.what;
    }
    // With the power option off, even a draw of 12 W leaves the percentage in place.
    c.batteryShowsPower = false;
    SystemSnapshot s;
    s.battery = BatteryStats{};
    s.battery->percent = 87.4;
    s.battery->batteryPower = -12;
    c.showDecimals = true;
    EXPECT_EQ(readOf(c, s).text, "87%") << "the battery never shows decimals";

    // A desktop machine: the first accessory's lowest level, else a dash.
    SystemSnapshot desk;
    DeviceBattery mouse{"Mouse", "Mouse", {{std::nullopt, 80}, {std::nullopt, 35}}};
    // Only the first accessory counts: its lowest level is 35, although the keyboard after it is
    // down to 5.
    auto r = readOf(c, desk, {}, {mouse, DeviceBattery{"Keys", "Keyboard", {{std::nullopt, 5}}}});
    EXPECT_EQ(r.text, "35%");
    EXPECT_DOUBLE_EQ(*r.level, 0.35);
    EXPECT_EQ(r.power, ModuleReading::Power::none);
    r = readOf(c, desk);
    EXPECT_EQ(r.text, "\u2013");
    EXPECT_FALSE(r.level);
}

TEST(ModuleReading, Clock) {
    auto c = item(Module::clock);
    // An unknown zone is dropped without a placeholder. The label is the first three letters of
    // the last part of the zone name in capitals, so Buenos_Aires gives BUE, three hours behind
    // the 13:05 UTC of kNow.
    c.timeZones = {"Mars/Base", "America/Argentina/Buenos_Aires"};
    EXPECT_EQ(readOf(c, {}).text, "BUE 10:05");
    // Zones keep their configured order. In November New York is on standard time, five hours
    // behind UTC, hence 08:05.
    c.timeZones = {"America/New_York", "Europe/London", "Asia/Tokyo"};
    EXPECT_EQ(readOf(c, {}).text, "NEW 08:05  LON 13:05  TOK 22:05");
    c.timeZones = {"UTC"};
    c.clockShowsSeconds = true;
    EXPECT_EQ(readOf(c, {}).text, "UTC 13:05:00");
    // No usable zone: the system's zone (UTC in tests), without a label.
    c.timeZones = {"", "Nowhere/Special"};
    c.clockShowsSeconds = false;
    EXPECT_EQ(readOf(c, {}).text, "13:05");
    EXPECT_FALSE(readOf(c, {}).level);
}

TEST(ModuleReading, StatusAndMissingParts) {
    // The status item carries no figure, so its reading equals a default-constructed one in each
    // compared field.
    const auto r = readOf(item(Module::status), {});
    EXPECT_EQ(r, ModuleReading{});
    // No graphics reading: a dash and no level, so no colour or gauge claims a load.
    EXPECT_EQ(readOf(item(Module::gpu), {}).text, "\u2013");
    EXPECT_FALSE(readOf(item(Module::gpu), {}).level);
    LiveHistory h;
    // The history has taken in a snapshot without a GPU reading; the series must stay empty and
    // not gain a zero.
    h.append(SystemSnapshot{});
    EXPECT_TRUE(readOf(item(Module::gpu), {}, h).series.empty()) << "no flat 0 % line";
    // One item that shows a sensor value is enough: fans needs the sensors, while cpu and power do
    // not.
    EXPECT_TRUE(MenuBarReading::needsSensors({item(Module::cpu), item(Module::fans)}));
    EXPECT_FALSE(MenuBarReading::needsSensors({item(Module::cpu), item(Module::power)}));
}

// The temperature read, then not (sensors turned off), then again: the tray's graph and the Overview's
// sparkline keep the gap where it was, and the tray draws two separate stretches rather than one joined line.
TEST(ModuleReading, TheTemperatureGraphsBreakWhereReadingStopped) {
    LiveHistory h;
    SystemSnapshot s;
    for (const std::optional<double> t :
         {std::optional(70.0), std::optional(72.0), std::optional<double>(), std::optional<double>(),
          std::optional(75.0), std::optional(76.0)}) {
        s.sensors.cpuTemperature = t;
        h.append(s);
    }
    // NaN marks a missing reading and does not compare equal to itself, so the series cannot be
    // checked with ==. The positions of the gaps are compared instead.
    const auto gapsAt = [](const std::vector<double>& values) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (std::isnan(values[i])) out.push_back(i);
        return out;
    };
    const std::vector<std::size_t> gaps{2, 3};
    const auto tray = readOf(item(Module::temperature), s, h);
    EXPECT_EQ(gapsAt(tray.series), gaps);
    const OverviewRules::Inputs in{&s, &h, {}, {}};
    const auto tiles = OverviewRules::tiles({OverviewCard::temperature}, in);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(gapsAt(tiles[0].spark), gaps);
    EXPECT_EQ(ChartRules::sparklineRange(tiles[0].spark, std::nullopt),
              ChartRules::sparklineRange({70, 72, 75, 76}, std::nullopt))
        << "the range of the readings";

    // A 30 × 110 pt frame on the 110 °C scale: the six values 6 pt apart, a degree a point.
    const auto runs = MenuBarGlyph::lineRuns(tray.series, tray.seriesMax, 30, 110);
    ASSERT_EQ(runs.size(), 2u);
    // Heights are measured from the top, so y is 110 minus the reading: 70 gives 40 and 72 gives
    // 38. The second run starts at x = 24, the place of the fifth value, so the gap keeps its
    // width.
    const std::vector<std::vector<MenuBarGlyph::Point>> want{{{0, 40}, {6, 38}}, {{24, 35}, {30, 34}}};
    for (std::size_t r = 0; r < 2; ++r) {
        ASSERT_EQ(runs[r].size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_DOUBLE_EQ(runs[r][i].x, want[r][i].x);
            EXPECT_NEAR(runs[r][i].y, want[r][i].y, 1e-9);
        }
    }
    const auto bars = MenuBarGlyph::barRects(tray.series, tray.seriesMax, 30, 110);
    ASSERT_EQ(bars.size(), 4u) << "no bar where nothing was read";
    // Six values share 30 pt, 5 pt each. The third bar drawn belongs to the fifth value, whose
    // slot starts at 20, and the bar sits half a point inside it.
    EXPECT_EQ(bars[2].x, 20.5);
}
