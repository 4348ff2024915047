/*
 * Checks the rules behind the Overview tiles, the metric pages, the tray panel and the History
 * page, all by comparing returned values. A test fills a snapshot, a live history and, where
 * needed, stored totals, passes them to the rules and reads tiles, rows or cards by position.
 * Several tests send the same input through the Overview, the tray and History to prove that they
 * agree. Number formatting is shared by the whole process, so the tests that depend on it first
 * create a guard that sets it to a known state.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/History/HistoryRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"
#include "Korvista/Models/Overview/MetricDetailCards.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;

namespace {

// Sets the process-wide formatting to Celsius, bytes and no chosen locale for as long as it lives.
// It must be a named local: an unnamed one would be destroyed at once.
struct FormatReset {
    FormatReset() {
        Format::setLocale(std::nullopt);
        Format::setTemperatureUnit(Format::TemperatureUnit::celsius);
        Format::setNetworkInBits(false);
    }
    // Restores bytes even when a failed ASSERT leaves the test early. Network bits is the one of
    // these settings that a test here changes, so it is the one put back.
    ~FormatReset() { Format::setNetworkInBits(false); }
};

// Turns cards into their stored names, so an order can be compared as a whole and a mismatch
// prints readable words.
std::vector<std::string> names(const std::vector<OverviewCard>& cards) {
    std::vector<std::string> out;
    for (auto c : cards) out.emplace_back(toString(c));
    return out;
}

}  // namespace

TEST(CardRules, UsageBarHelpTextAndDensity) {
    // The bar keeps a width of 2 at least, so that an empty one stays visible. Negative and NaN
    // input lands there too; NaN needs its own care because comparisons with it are false.
    EXPECT_DOUBLE_EQ(CardRules::usageBarFill(0, 100), 2);
    EXPECT_DOUBLE_EQ(CardRules::usageBarFill(-1, 100), 2);
    EXPECT_DOUBLE_EQ(CardRules::usageBarFill(std::nan(""), 100), 2);
    EXPECT_DOUBLE_EQ(CardRules::usageBarFill(0.5, 100), 50);
    // A fraction above 1 is held at the full width, so the bar cannot run out of its card.
    EXPECT_DOUBLE_EQ(CardRules::usageBarFill(1.7, 100), 100);
    // Pins the number of help texts: adding or removing one means changing this count as well.
    EXPECT_EQ(CardInfo::texts().size(), 35u);
    EXPECT_TRUE(CardRules::helpText("Memory", std::nullopt));
    // Titles are looked up with their exact case, so "memory" finds nothing. A text passed by the
    // caller wins over the one in the table.
    EXPECT_FALSE(CardRules::helpText("memory", std::nullopt));
    EXPECT_EQ(CardRules::helpText("Memory", std::string("own")), "own");
    EXPECT_EQ(CardRules::cardSpacing(Density::compact), 7);
    EXPECT_EQ(CardRules::cardPadding(Density::compact), 10);
    EXPECT_EQ(CardRules::cardSpacing(Density::spacious), 14);
    EXPECT_EQ(CardRules::cardPadding(Density::spacious), 22);
    // The number and its unit are split at the space. "42%" has none, so it stays whole and the
    // unit is empty.
    EXPECT_EQ(CardRules::bigNumberParts("12.3 GB"), (Format::Split{"12.3", "GB"}));
    EXPECT_EQ(CardRules::bigNumberParts("42%"), (Format::Split{"42%", ""}));
}

// Today's written and transferred bytes are one figure on the Overview, in the tray and on the History page:
// the history's total and what the sampler counted after the last snapshot the total holds; for totals
// without that count, the total, or the bytes counted since launch when the program started that day and
// counted more.
TEST(OverviewRules, TodaysBytesAreOneFigureOnTheOverviewAndInTheTray) {
    FormatReset reset;
    // A round number that serves as the start of the day. The rules get it through `today.since`,
    // so it need not be a real midnight.
    constexpr double kDayStart = 1'700'000'000;
    struct Case {
        const char* what;
        double launched;
        double history;             // bytes in today's totals
        std::uint64_t sinceLaunch;  // bytes counted since launch
        const char* shown;
        // Left out in most rows, which stands for totals that do not know how far they reach.
        std::optional<std::uint64_t> counted = std::nullopt;  // the count the totals reach to
        // Needed where disk and network differ: the totals below get a count for written bytes but
        // none for received ones, so the network figure stays at the history's 20.2 GB.
        const char* network = nullptr;                        // when it differs from `shown`
    };
    // Without a count, the larger of the two figures wins if the program started today: 635 MB
    // over 32.8 kB, then 900 MB over 635 MB. Started yesterday, the history stands alone. With a
    // count, the difference is added: 20.2 + (6.5 − 3.0) = 23.7 GB. In the last row it is
    // negative, 20.2 + (2.9 − 3.0) = 20.1 GB, so the unsigned counts must not be subtracted in a
    // way that wraps around.
    const Case cases[] = {
        {"started today, history read before the writes", kDayStart + 7'560, 32'800, 635'000'000, "635 MB"},
        {"started today, history ahead", kDayStart + 7'560, 900'000'000, 635'000'000, "900 MB"},
        {"started yesterday: its bytes are not today's", kDayStart - 3'600, 32'800, 635'000'000, "32.8 kB"},
        // Totals read at 13:33 (20.2 GB, the count then at 3 GB); at 13:34 the count is at 6.5 GB.
        {"the minute since the totals were read", kDayStart - 3'600, 20.2e9, 6'500'000'000, "23.7 GB",
         3'000'000'000, "20.2 GB"},
        {"a snapshot older than the totals", kDayStart - 3'600, 20.2e9, 2'900'000'000, "20.1 GB",
         3'000'000'000, "20.2 GB"},
    };
    // Empty settings mean the default order with nothing hidden. As the snapshot has no graphics
    // reading, that tile is left out, which puts disk at index 2 and network at index 3.
    const auto visible = OverviewRules::visible("", "");
    for (const auto& c : cases) {
        SystemSnapshot s;
        s.disk.writtenSinceLaunch = c.sinceLaunch;
        s.network.receivedSinceLaunch = c.sinceLaunch;
        LiveHistory h;
        HistoryStore::Totals today;
        today.since = kDayStart;
        // 7,560 seconds after the start of the day, the same moment as the launch in the rows that
        // start today.
        today.firstMinute = kDayStart + 7'560;
        today.diskWritten = c.history;
        today.received = c.history;
        today.writtenSinceLaunch = c.counted;
        // The inputs hold the addresses of the snapshot and history, so both must outlive the
        // calls that use them. The day's totals also fill the week's place, as the week's row is
        // not checked here.
        OverviewRules::Inputs in{&s, &h, today, today, true, c.launched};
        const auto tiles = OverviewRules::tiles(visible, in);
        const auto disk = MenuBarPanelRules::metricDetail(Metric::disk, s, h, today, c.launched);
        const auto network = MenuBarPanelRules::metricDetail(Metric::network, s, h, today, c.launched);
        // History receives the count since launch as a plain number and not through a snapshot, so
        // it has to be passed the same value to agree with the others.
        const auto history = HistoryRules::tiles(today, today, c.sinceLaunch, c.launched);
        // Stops the test if the tile order changes, since the checks below would otherwise compare
        // rows of the wrong card.
        ASSERT_EQ(tiles[2].card, OverviewCard::disk);
        // Labels are compared with each other, not with fixed words; the next test pins their
        // text.
        EXPECT_EQ(tiles[2].rows[2].label, disk.lines[2].label) << c.what;
        EXPECT_EQ(history[0].label, disk.lines[2].label) << c.what;
        EXPECT_EQ(tiles[2].rows[2].value, c.shown) << c.what;
        EXPECT_EQ(disk.lines[2].value, c.shown) << c.what;
        EXPECT_EQ(history[0].value, c.shown) << c.what;
        const std::string transferred = c.network ? c.network : c.shown;
        ASSERT_EQ(tiles[3].card, OverviewCard::network);
        EXPECT_EQ(tiles[3].rows[1].label, network.lines[1].label) << c.what;
        EXPECT_EQ(tiles[3].rows[1].value, transferred) << c.what;
        EXPECT_EQ(network.lines[1].value, transferred) << c.what;
    }
}

// The written row says what the history recorded and counts just that, alike on the Overview, in the tray and
// on the History page: the whole day, or from where the last stretch recorded without a break began.
TEST(OverviewRules, WrittenTellsTheStretchItCounts) {
    FormatReset reset;
    constexpr double kDayStart = 1'700'000'000;
    struct Case {
        const char* what;
        double first, stretch;  // where the first minute and the last stretch begin
        double written, stretchWritten;
        std::optional<double> since;  // the label's time; none for "Written today"
        const char* shown;
    };
    // A gap of minutes at the start of the day is ignored: a stretch from second 120 still counts
    // as the whole day and shows 5.00 GB, not 4.00. After a real break the figure shrinks with the
    // label: of 31.3 GB written that day, 1.20 GB belong to the stretch since 15:54, which is 15.9
    // hours into the day.
    const Case cases[] = {
        {"recorded the whole day", kDayStart + 30, kDayStart + 30, 5e9, 5e9, std::nullopt, "5.00 GB"},
        {"started at 09:00", kDayStart + 9 * 3600, kDayStart + 9 * 3600, 5e9, 5e9, kDayStart + 9 * 3600,
         "5.00 GB"},
        {"closed for three hours until 15:54", kDayStart + 30, kDayStart + 15.9 * 3600, 31.3e9, 1.2e9,
         kDayStart + 15.9 * 3600, "1.20 GB"},
        {"a stretch from the day's second minute on", kDayStart + 30, kDayStart + 120, 5e9, 4e9, std::nullopt,
         "5.00 GB"},
    };
    const auto visible = OverviewRules::visible("", "");
    for (const auto& c : cases) {
        SystemSnapshot s;
        LiveHistory h;
        HistoryStore::Totals today;
        today.since = kDayStart;
        today.firstMinute = c.first;
        today.lastStretchStart = c.stretch;
        today.diskWritten = c.written;
        today.lastStretchWritten = c.stretchWritten;
        // The program is taken to have been launched when its last stretch began, as a start is
        // what opens a new stretch.
        const double launched = c.stretch;
        OverviewRules::Inputs in{&s, &h, today, today, true, launched};
        // Built with the same formatter as the rules use, so the check holds in whatever locale
        // and time zone the test runs.
        const std::string label =
            c.since ? "Written since " + DateText::shortTime(*c.since) : "Written today";
        // The snapshot's own count since launch stays at zero, and zero is passed to History
        // below, so the figure can only come from the totals.
        const auto overview = OverviewRules::tiles(visible, in)[2].rows[2];
        const auto tray = MenuBarPanelRules::metricDetail(Metric::disk, s, h, today, launched).lines[2];
        const auto history = HistoryRules::tiles(today, today, 0, launched)[0];
        EXPECT_EQ(overview, (OverviewRules::Row{label, c.shown})) << c.what;
        EXPECT_EQ(tray.label, label) << c.what;
        EXPECT_EQ(tray.value, c.shown) << c.what;
        EXPECT_EQ(history.label, label) << c.what;
        EXPECT_EQ(history.value, c.shown) << c.what;
    }
}

// The traffic rows count what the program recorded, so their label says from when, alike on the Overview and
// in the tray: the whole period, from where recording began (a first launch counts from the launch), or, with
// breaks, that the figure is what was recorded.
TEST(OverviewRules, TrafficSaysFromWhenItCounts) {
    FormatReset reset;
    constexpr double kDayStart = 1'700'000'000;
    // Six days before the start of today, so that the seven days include today itself.
    constexpr double kWeekStart = kDayStart - 6 * 86'400;
    struct Case {
        const char* what;
        // Unset means that nothing has been recorded yet, which is different from a recording that
        // began at time zero.
        std::optional<double> first, stretch;  // where the first minute and the last stretch begin
        double weekFirst;                      // where the week's first minute begins
        double launched;
        std::string today, week;
        // Only the first launch needs a count; the other rows leave it at zero and expect "0 B".
        std::uint64_t sinceLaunch = 0;
        const char* shown = "0 B";
    };
    const double nineToday = kDayStart + 9 * 3600;
    // With nothing recorded, the launch time becomes the label and the 182 MB counted since launch
    // the figure, for day and week alike. A start three days back is given with its weekday, as a
    // time alone would seem to mean today. A break in the day gives "Recorded today", because no
    // single start time would be true of the figure.
    const Case cases[] = {
        {"recorded the whole week", kDayStart + 30, kDayStart + 30, kWeekStart + 30, kWeekStart, "Today",
         "Last 7 days"},
        {"first launch at 09:00, nothing recorded yet", std::nullopt, std::nullopt, 0, nineToday,
         "Since " + DateText::shortTime(nineToday), "Since " + DateText::shortTime(nineToday), 182'000'000,
         "182 MB"},
        {"recording since 09:00", nineToday, nineToday, nineToday, nineToday,
         "Since " + DateText::shortTime(nineToday), "Since " + DateText::shortTime(nineToday)},
        {"recording since three days ago", kDayStart + 30, kDayStart + 30, kDayStart - 3 * 86'400 + 3600,
         kDayStart - 3 * 86'400 + 3600, "Today",
         "Since " + DateText::format(kDayStart - 3 * 86'400 + 3600, "EEEjmm")},
        {"closed for three hours until 15:54", kDayStart + 30, kDayStart + 15.9 * 3600, kWeekStart + 30,
         kDayStart + 15.9 * 3600, "Recorded today", "Last 7 days"},
    };
    const auto visible = OverviewRules::visible("", "");
    for (const auto& c : cases) {
        SystemSnapshot s;
        s.network.receivedSinceLaunch = c.sinceLaunch;
        LiveHistory h;
        HistoryStore::Totals today;
        today.since = kDayStart;
        today.firstMinute = c.first;
        today.lastStretchStart = c.stretch;
        HistoryStore::Totals week;
        week.since = kWeekStart;
        // Left unset for the first launch, whose row holds 0 here; storing that would claim a
        // recording from 1970.
        if (c.first) week.firstMinute = c.weekFirst;
        // Makes the week one unbroken stretch, so its label depends on where it begins and the
        // break in the last case shows up in the day's row alone.
        week.lastStretchStart = week.firstMinute;
        OverviewRules::Inputs in{&s, &h, today, week, true, c.launched};
        const auto tiles = OverviewRules::tiles(visible, in);
        ASSERT_EQ(tiles[3].card, OverviewCard::network);
        EXPECT_EQ(tiles[3].rows[1], (OverviewRules::Row{c.today, c.shown})) << c.what;
        EXPECT_EQ(tiles[3].rows[2], (OverviewRules::Row{c.week, c.shown})) << c.what;
        const auto tray = MenuBarPanelRules::metricDetail(Metric::network, s, h, today, c.launched).lines[1];
        EXPECT_EQ(tray.label, c.today) << c.what;
        EXPECT_EQ(tray.value, c.shown) << c.what;
    }
    // The disk's written row says the same of a first launch, on the Overview, in the tray and on History.
    SystemSnapshot s;
    s.disk.writtenSinceLaunch = 635'000'000;
    LiveHistory h;
    HistoryStore::Totals today;
    // Only the start of the day is known: with no first minute and no written bytes in the totals,
    // label and figure must come from the launch time and the count since launch.
    today.since = kDayStart;
    const OverviewRules::Row written{"Written since " + DateText::shortTime(nineToday), "635 MB"};
    EXPECT_EQ(OverviewRules::tiles(visible, {&s, &h, today, today, true, nineToday})[2].rows[2], written);
    const auto tray = MenuBarPanelRules::metricDetail(Metric::disk, s, h, today, nineToday).lines[2];
    EXPECT_EQ(tray.label, written.label);
    EXPECT_EQ(HistoryRules::tiles(today, today, 635'000'000, nineToday)[0].label, written.label);
}

TEST(OverviewRules, StoredOrderAndHiddenTiles) {
    // This text is the form in which an order is stored, so renaming a card would make saved
    // settings lose its place.
    EXPECT_EQ(OverviewRules::defaultOrder(),
              "cpu,memory,gpu,disk,network,battery,temperature,insights,busiest");
    const std::vector<std::string> all{"cpu",     "memory",      "gpu",      "disk",   "network",
                                       "battery", "temperature", "insights", "busiest"};
    EXPECT_EQ(names(OverviewRules::ordered("")), all);
    // Stored names come first in their stored order and the missing ones follow in the default
    // order, so a card that the setting does not mention still appears.
    EXPECT_EQ(names(OverviewRules::ordered("network,cpu")),
              (std::vector<std::string>{"network", "cpu", "memory", "gpu", "disk", "battery", "temperature",
                                        "insights", "busiest"}));
    // Unknown and empty entries are skipped without losing the names after them.
    EXPECT_EQ(names(OverviewRules::ordered("cpu,bogus,,memory")), all);
    // Names are not trimmed: " network" with its leading space is unknown, so network stays in its
    // default place and does not move up to second.
    EXPECT_EQ(names(OverviewRules::ordered("cpu, network")), all);
    // The hidden list takes names in whatever order; the remaining cards keep theirs.
    EXPECT_EQ(
        names(OverviewRules::visible("", "busiest,gpu")),
        (std::vector<std::string>{"cpu", "memory", "disk", "network", "battery", "temperature", "insights"}));
}

TEST(OverviewRules, TilesFollowTheSnapshot) {
    FormatReset reset;
    SystemSnapshot s;
    // User and system time add up to the 42% shown as the big number.
    s.cpu.user = 30;
    s.cpu.system = 12;
    s.memory.total = 16ull << 30;
    s.disk.writtenSinceLaunch = 5'000'000'000;
    s.thermal = ThermalLevel::fair;
    LiveHistory h;
    // The three samples average (10 + 20 + 30) / 3 = 20, the figure in the "Average (10 min)" row.
    for (double v : {10.0, 20.0, 30.0}) h.cpu.append(v);
    // Holds pointers to `s` and `h`, so later changes to them reach the next tiles() call without
    // building the inputs again.
    OverviewRules::Inputs in{&s, &h, {}, {}};
    // Less than the 5 GB counted since launch, so the written row is expected to show the larger
    // 5.00 GB.
    in.today.diskWritten = 2e9;
    const auto visible = OverviewRules::visible("", "");

    auto tiles = OverviewRules::tiles(visible, in);
    // No graphics, battery or temperature reading: those tiles are left out, with no gap.
    std::vector<OverviewCard> cards;
    for (const auto& t : tiles) cards.push_back(t.card);
    EXPECT_EQ(names(cards), (std::vector<std::string>{"cpu", "memory", "disk", "network"}));
    EXPECT_EQ(tiles[0].bigNumber, "42%");
    EXPECT_EQ(tiles[0].rows[2], (OverviewRules::Row{"Average (10 min)", "20%"}));
    EXPECT_EQ(tiles[0].page, "metric:cpu");
    EXPECT_EQ(tiles[2].rows[2], (OverviewRules::Row{"Written today", "5.00 GB"}));
    // The history holds the minutes the application ran: a day it started late is counted from then.
    in.today.since = 1'700'000'000;
    // A first minute that begins 60 seconds into the day still counts as the whole day; one at
    // nine hours changes the label.
    in.today.firstMinute = in.today.since + 60;
    EXPECT_EQ(OverviewRules::tiles(visible, in)[2].rows[2].label, "Written today");
    in.today.firstMinute = in.today.since + 9 * 3600;
    EXPECT_EQ(OverviewRules::tiles(visible, in)[2].rows[2].label,
              "Written since " + DateText::shortTime(*in.today.firstMinute));
    // Clears the times set above so that the checks below do not depend on them.
    in.today = {};
    in.today.diskWritten = 2e9;

    // Just under 60, where orange begins, so the tile must still be green.
    s.sensors.cpuTemperature = 59.9;
    // 1234.9 is cut to 1234 and not rounded up. Three fans go in, while the tile is expected to
    // have two rows.
    s.sensors.fans = {{"Fan 1", 1234.9, std::nullopt, std::nullopt},
                      {"Fan 2", 0, std::nullopt, std::nullopt},
                      {"Fan 3", 9, std::nullopt, std::nullopt}};
    BatteryStats battery;
    battery.percent = 80;
    s.battery = battery;
    tiles = OverviewRules::tiles(visible, in);
    // Battery and temperature have joined the four tiles from before. Graphics is still missing,
    // so they sit at index 4 and 5.
    ASSERT_EQ(tiles.size(), 6u);
    const auto& bat = tiles[4];
    // 80 percent uses the 75 percent symbol, and a remaining time that is not known is shown as a
    // dash.
    EXPECT_EQ(bat.symbol, "battery.75percent");
    EXPECT_EQ(bat.trailing, "On battery");
    EXPECT_EQ(bat.rows[0], (OverviewRules::Row{"Remaining", "\u2014"}));
    const auto& temp = tiles[5];
    // The tint follows the measured temperature and the word beside it the thermal state, so a
    // green tile can say "Warm".
    EXPECT_EQ(temp.tint, NamedColor::green);
    EXPECT_EQ(temp.trailing, "Warm");
    // Works on a fresh result, so `temp`, which refers into the earlier `tiles`, keeps its values
    // for the checks below.
    s.thermal.reset();
    EXPECT_EQ(OverviewRules::tiles(visible, in)[5].trailing, "") << "a state never read is not shown";
    s.thermal = ThermalLevel::fair;
    EXPECT_EQ(temp.page, "sensors");
    ASSERT_EQ(temp.rows.size(), 2u);
    EXPECT_EQ(temp.rows[0], (OverviewRules::Row{"Fan 1", "1234 rpm"}));

    // Each limit belongs to the hotter side: 60 is already orange and 80 already red, while 79.9
    // is still orange.
    EXPECT_EQ(OverviewRules::temperatureTint(60), NamedColor::orange);
    EXPECT_EQ(OverviewRules::temperatureTint(79.9), NamedColor::orange);
    EXPECT_EQ(OverviewRules::temperatureTint(80), NamedColor::red);
    // Singular and plural are chosen for each of the two counts, as the pair with 1 and 1 shows.
    s.processCount = 412;
    s.apps.resize(57);
    EXPECT_EQ(OverviewRules::busiestTrailing(s), "412 processes in 57 apps");
    s.processCount = 1;
    s.apps.resize(1);
    EXPECT_EQ(OverviewRules::busiestTrailing(s), "1 process in 1 app");
}

// A kernel without pressure stall information: the memory badges are a grey dash and the page says why.
TEST(MetricPageRules, UnmeasuredMemoryPressureIsADashNotNormal) {
    FormatReset reset;
    SystemSnapshot s;
    s.memory.total = 16ull << 30;
    LiveHistory h;
    const CardRules::PressureTag dash{"\u2013", NamedColor::gray};
    auto card = MetricPageRules::figuresCard(Metric::memory, s, h, "");
    EXPECT_EQ(card.pressure, dash);
    EXPECT_EQ(card.note, std::string(CardRules::pressureNotMeasured));
    // Points at the snapshot, so the pressure set further down is seen by the second tiles() call
    // although the inputs are const.
    const OverviewRules::Inputs in{&s, &h, {}, {}};
    auto tiles = OverviewRules::tiles({OverviewCard::memory}, in);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].pressure, dash);

    // With a real reading the badge changes on both the page and the tile, and the note that
    // explained the dash goes away.
    s.memory.pressure = MemoryPressure::warning;
    card = MetricPageRules::figuresCard(Metric::memory, s, h, "");
    EXPECT_EQ(card.pressure, (CardRules::PressureTag{"Elevated", NamedColor::orange}));
    EXPECT_FALSE(card.note);
    tiles = OverviewRules::tiles({OverviewCard::memory}, in);
    EXPECT_EQ(tiles[0].pressure, (CardRules::PressureTag{"Elevated", NamedColor::orange}));
}

TEST(MetricPageRules, FiguresCardsAndCharts) {
    FormatReset reset;
    SystemSnapshot s;
    LiveHistory h;
    // A machine without graphics and chip readings.
    auto gpu = MetricPageRules::figuresCard(Metric::gpu, s, h, "Chip");
    // The chip's name is passed in, but without a graphics reading it is not shown. The rows stay
    // in place with dashes, so the card keeps its shape.
    EXPECT_FALSE(gpu.trailing);
    EXPECT_EQ(gpu.bigNumber, "\u2013");
    EXPECT_EQ(gpu.rows.front(), (MetricPageRules::FigureRow{"Memory in use", "\u2013", std::nullopt}));
    EXPECT_EQ(gpu.rows.back(), (MetricPageRules::FigureRow{"Peak", "\u2013", std::nullopt}));
    auto cpu = MetricPageRules::figuresCard(Metric::cpu, s, h, "Chip");
    EXPECT_EQ(cpu.rows.back(), (MetricPageRules::FigureRow{"Thermal state", "\u2013", std::nullopt}))
        << "not read: unknown, not Normal";
    s.thermal = ThermalLevel::nominal;
    EXPECT_EQ(MetricPageRules::figuresCard(Metric::cpu, s, h, "Chip").rows.back().value, "Normal");
    // A current clock without a known maximum is shown alone; once the maximum is known, "of 1.40
    // GHz" follows. Each part picks its own unit.
    s.chip.gpuMHz = 389;
    EXPECT_EQ(MetricPageRules::figuresCard(Metric::gpu, s, h, "").rows[1].value, "389 MHz");
    s.chip.gpuMaxMHz = 1400;
    EXPECT_EQ(MetricPageRules::figuresCard(Metric::gpu, s, h, "").rows[1].value, "389 MHz of 1.40 GHz");
    // The three averages are shown with two decimals and two spaces between them.
    s.cpu.loadAverage = {1.5, 0.25, 2};
    EXPECT_EQ(MetricPageRules::figuresCard(Metric::cpu, s, h, "").rows[3].value, "1.50  0.25  2.00");

    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in MHz and reads "1000
    // MHz", while 1000 itself becomes "1.00 GHz".
    EXPECT_EQ(MetricPageRules::clock(1000), "1.00 GHz");
    EXPECT_EQ(MetricPageRules::clock(3504), "3.50 GHz");
    EXPECT_EQ(MetricPageRules::clock(999.4), "999 MHz");
    EXPECT_EQ(MetricPageRules::clock(999.6), "1000 MHz");

    // Energy: "Whole computer" only with a system power reading; the apps' power only where it is measured,
    // which Linux does not do per process.
    auto energy = MetricPageRules::figuresCard(Metric::energy, s, h, "");
    // One column as long as no battery reports system power; the reading of 12.3 further down adds
    // the second.
    ASSERT_EQ(energy.columns.size(), 1u);
    EXPECT_EQ(energy.columns[0], (MetricPageRules::FigureColumn{"Apps now", "\u2013"}));
    EXPECT_EQ(energy.note, std::string(appPowerNotMeasured));
    // A missing value is a dash, whereas zero is a real value and goes through the ordinary
    // format.
    EXPECT_EQ(valueText(Metric::energy, std::nullopt), "\u2013");
    EXPECT_EQ(valueText(Metric::cpu, 0), format(Metric::cpu, 0));
    // An app whose power was not measured. The list of apps gives the reason in that case, so the
    // card drops its own note.
    AppGroup app;
    s.apps = {app};
    EXPECT_EQ(MetricPageRules::figuresCard(Metric::energy, s, h, "").note, std::nullopt)
        << "the app list says why, once";
    // Zero watts counts as measured: the dash becomes "0.0 W" and the note changes to the one
    // about processes left out.
    s.apps[0].powerWatts = 0;
    energy = MetricPageRules::figuresCard(Metric::energy, s, h, "");
    EXPECT_EQ(energy.columns[0], (MetricPageRules::FigureColumn{"Apps now", "0.0 W"}));
    EXPECT_EQ(energy.note, "Processes owned by Linux are not included.");
    BatteryStats b;
    b.systemPower = 12.3;
    s.battery = b;
    EXPECT_EQ(MetricPageRules::figuresCard(Metric::energy, s, h, "").columns.size(), 2u);

    // Network figures in bits, the chart in bytes.
    Format::setNetworkInBits(true);
    // 1,000,000 bytes per second × 8 = 8.00 Mbit/s on the card.
    s.network.inRate = 1'000'000;
    const auto network = MetricPageRules::figuresCard(Metric::network, s, h, "");
    EXPECT_EQ(network.bigNumber, "8.00 Mbit/s");
    // The apps' rates under it count TCP alone, and the card says so.
    ASSERT_TRUE(network.note);
    EXPECT_NE(network.note->find("TCP traffic only"), std::string::npos) << *network.note;
    const auto chart = MetricPageRules::chart(Metric::network, s, h);
    ASSERT_TRUE(chart);
    // The same rate in the chart's format stays 1.00 MB/s even while bits are switched on.
    EXPECT_EQ(MetricPageRules::formatValue(chart->format, 1'000'000), "1.00 MB/s");
    // Energy has no chart, so the result is optional and has to be tested before use.
    EXPECT_FALSE(MetricPageRules::chart(Metric::energy, s, h));
    EXPECT_EQ(MetricPageRules::chart(Metric::cpu, s, h)->lines.size(), 2u);
    {
        // A snapshot without graphics must add no sample at all; adding 0 would draw an idle line
        // for hardware that was not read.
        LiveHistory gpu;
        gpu.append(SystemSnapshot{});
        EXPECT_TRUE(MetricPageRules::chart(Metric::gpu, SystemSnapshot{}, gpu)->lines.at(0).values.empty())
            << "no graphics reading: no flat 0 % line";
    }
}

TEST(MetricDetailCards, CoresDrivesAndWiFi) {
    FormatReset reset;
    namespace M = MetricDetailCards;
    // No cores still gives one column, so the layout has no zero to divide by; 24 cores form two
    // rows of 12.
    EXPECT_EQ(M::coreColumns(0), 1);
    EXPECT_EQ(M::coreColumns(24), 12);
    // The ranges leave out their end: {4, 8} holds cores 4 to 7, which is where the "Efficiency
    // (4)" below comes from.
    const std::vector<CoreCluster> pe{{"P", CoreKind::performance, {0, 4}},
                                      {"E", CoreKind::efficiency, {4, 8}}};
    EXPECT_FALSE(M::showsLegend(pe));
    EXPECT_FALSE(M::showsLegend({}));
    // A pair of performance and efficiency clusters goes without a legend, while a lone super
    // cluster gets one.
    EXPECT_TRUE(M::showsLegend({{"S", CoreKind::super, {0, 2}}}));
    // Core 9 lies outside both ranges and falls back to the first cluster, so a core with no match
    // still has a colour and a letter.
    EXPECT_EQ(M::coreColor(9, pe), NamedColor::blue);
    EXPECT_EQ(M::coreLetter(9, pe), "P");
    EXPECT_EQ(M::coreLetter(5, pe), "E");
    EXPECT_EQ(M::legendLabel(pe[1]), "Efficiency (4)");
    // Cores are counted from 0 in the code but from 1 for the reader.
    EXPECT_EQ(M::coreHelp(0, 42), "Core 1: 42%");
    // An ordinary processor is read as one cluster of unknown kind: no letters and no legend.
    const std::vector<CoreCluster> plain{{"CPU", CoreKind::unknown, {0, 8}}};
    EXPECT_FALSE(M::hasClusters(plain));
    EXPECT_FALSE(M::showsLegend(plain));
    EXPECT_EQ(M::coreLetter(3, plain), "");
    EXPECT_EQ(M::coreLetter(3, {}), "");
    EXPECT_TRUE(M::hasClusters(pe));
    // Two clusters of unknown kind do get a legend, unlike the single one above.
    EXPECT_TRUE(M::showsLegend({{"CPU", CoreKind::unknown, {0, 4}}, {"CPU1", CoreKind::unknown, {4, 8}}}));

    // The values sit on both sides of each limit: −55 is the last excellent one, −67 the last good
    // one and −75 the last fair one.
    for (const auto& [rssi, text] : std::vector<std::pair<int, std::string>>{
             {-55, "excellent"}, {-56, "good"}, {-67, "good"}, {-68, "fair"}, {-75, "fair"}, {-76, "weak"}})
        EXPECT_EQ(M::quality(rssi), text) << rssi;
    EXPECT_EQ(M::snrVerdict(40), "excellent");
    EXPECT_EQ(M::snrVerdict(25), "good");
    // 15 is the lowest margin that still counts as weak; 14 already reads as poor.
    EXPECT_EQ(M::snrVerdict(15), "weak, slower Wi-Fi");
    EXPECT_EQ(M::snrVerdict(14), "poor, expect dropouts");

    WiFiInfo wifi;
    wifi.rssi = -61;
    // A noise of 0 means that there was no reading, so its row is left out and two rows remain:
    // the network name, which is not set here, and the signal.
    wifi.noise = 0;
    auto rows = M::wifiRows(wifi);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value, "Hidden by Linux");
    EXPECT_EQ(rows[1].value, "-61 dBm \u00b7 good");
    wifi.noise = -92;
    wifi.channel = 36;
    wifi.band = "5 GHz";
    rows = M::wifiRows(wifi);
    // The margin is signal minus noise, −61 − (−92) = 31 dB, which falls in the good range. The
    // new rows follow the signal, noise first and channel second.
    EXPECT_EQ(rows[2].value, "-92 dBm \u00b7 31 dB above it, good");
    EXPECT_EQ(rows[3].value, "36 \u00b7 5 GHz");

    NetworkInterfaceInfo i;
    EXPECT_EQ(M::interfaceAddress(i), "\u2013");
    // With no other address set, the IPv6 one is shown in place of the dash.
    i.ipv6 = {"fe80::1"};
    EXPECT_EQ(M::interfaceAddress(i), "fe80::1");
    // An interface does not count in the totals unless it is marked so, and the note tells the
    // user why its traffic is missing there.
    EXPECT_EQ(M::interfaceNote(i), "Virtual link \u00b7 not in the traffic totals");
    i.countsInTotals = true;
    EXPECT_FALSE(M::interfaceNote(i)) << "an interface on a device says nothing more";

    DriveInfo d;
    d.smartStatus = "Failing";
    // A drive with no known size draws a full bar and avoids dividing by zero. Without health data
    // the bottom line has two parts, free space and the read and write rates.
    d.total = 0;
    auto t = M::driveTexts(d);
    EXPECT_FALSE(t.smartGood);
    EXPECT_DOUBLE_EQ(t.usedFraction, 1);
    EXPECT_EQ(t.bottom.size(), 2u);
    d.smartStatus = "Verified";
    // Each health value that is present adds a part. The second one is unset and adds nothing, so
    // three follow the first two; 12.34 is shown with one decimal.
    d.nvmeHealth = NVMeHealth{3, std::nullopt, 1200, 12.34};
    t = M::driveTexts(d);
    EXPECT_TRUE(t.smartGood);
    EXPECT_EQ(t.bottom, (std::vector<std::string>{"0 B free of 0 B", "R 0 B/s  W 0 B/s", "Wear 3 %",
                                                  "1200 h powered on", "12.3 TB written"}));
    // Only the host of the address appears in the text, without the scheme and the closing slash.
    EXPECT_EQ(M::publicIPHelp("https://api.example.org/"),
              "Asks api.example.org once. Korvista never does this on its own.");
}
