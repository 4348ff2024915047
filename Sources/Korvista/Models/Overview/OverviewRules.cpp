/*
 * Turns a system snapshot, its live history and the recorded totals into the texts, symbols,
 * colours and figures of the overview tiles. A saved order and a hidden list pass through
 * ordered() and visible(), and the cards that remain go to tiles(), which builds one Tile per card
 * and drops those without a reading. Traffic and written bytes each need a label and a figure:
 * trafficLabel() or writtenToday() says from when the bytes count, and periodBytes() brings the
 * recorded total up to the snapshot. The functions keep no state between calls apart from the
 * default order text, which is built once. Dates are plain doubles compared with one another, so
 * all of them must use the same clock and unit.
 */
#include "Korvista/Models/Overview/OverviewRules.hpp"

#include <algorithm>
#include <cmath>

#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

// Looks the card up in the shared name table, so this and overviewCardFromString() undo each other
// for each listed card. These names are what the saved order and hidden texts hold: renaming one
// makes stored settings stop matching it.
std::string_view toString(OverviewCard card) {
    for (const auto& [c, name] : kOverviewCardNames)
        if (c == card) return name;
    // Reached only for a value that is not in the table; returning a real name keeps the result
    // usable as a key.
    return "cpu";
}

// The match is exact, including case, so "CPU" or " cpu" gives nullopt and ordered() skips that
// piece.
std::optional<OverviewCard> overviewCardFromString(std::string_view text) {
    for (const auto& [c, name] : kOverviewCardNames)
        if (name == text) return c;
    return std::nullopt;
}

namespace OverviewRules {

// The switch has no default, which lets a compiler warn when a new card is added without a title.
std::string title(OverviewCard card) {
    switch (card) {
        case OverviewCard::cpu: return "CPU";
        case OverviewCard::memory: return "Memory";
        case OverviewCard::gpu: return "GPU";
        case OverviewCard::disk: return "Disk";
        case OverviewCard::network: return "Network";
        case OverviewCard::battery: return "Battery";
        case OverviewCard::temperature: return "Temperatures";
        case OverviewCard::insights: return "Unusual activity";
        case OverviewCard::busiest: return "Busiest right now";
    }
    return {};
}

// The static is filled on the first call, and later calls return the same string, so the reference
// stays valid until the program ends.
const std::string& defaultOrder() {
    static const std::string text = [] {
        std::string out;
        for (const auto& [card, name] : kOverviewCardNames) {
            // The comma goes in before every name but the first, so the text has none at either
            // end.
            if (!out.empty()) out += ',';
            out += name;
        }
        return out;
    }();
    return text;
}

// The result holds each card of the name table exactly once, whatever the text says. The pieces
// disk, foo, cpu, disk give disk, cpu, then memory, gpu, network and the rest: foo is unknown and
// the second disk is already present.
std::vector<OverviewCard> ordered(std::string_view order) {
    std::vector<OverviewCard> out;
    for (const auto& piece : SidebarPages::splitKeys(order)) {
        const auto card = overviewCardFromString(piece);
        if (card && std::find(out.begin(), out.end(), *card) == out.end()) out.push_back(*card);
    }
    // Appending what the text did not name means a card added to the table later still shows up
    // for someone with an older saved order.
    for (const auto& [card, name] : kOverviewCardNames)
        if (std::find(out.begin(), out.end(), card) == out.end()) out.push_back(card);
    return out;
}

// Hidden pieces are compared as text with each card's name, so an unknown one simply matches
// nothing. Hiding a card does not alter the order of the others.
std::vector<OverviewCard> visible(std::string_view order, std::string_view hidden) {
    const auto hiddenPieces = SidebarPages::splitKeys(hidden);
    std::vector<OverviewCard> out;
    for (const auto card : ordered(order))
        if (std::find(hiddenPieces.begin(), hiddenPieces.end(), toString(card)) == hiddenPieces.end())
            out.push_back(card);
    return out;
}

// Charging wins over the level, so a charging battery at 5 % still gets the bolt. Otherwise the
// limits lie about halfway between the quarter symbols, which picks the nearest one: 37 gives the
// 25 percent symbol and 38 the 50 percent one.
std::string batterySymbol(const BatteryStats& battery) {
    if (battery.isCharging) return "battery.100percent.bolt";
    if (battery.percent < 13) return "battery.0percent";
    if (battery.percent < 38) return "battery.25percent";
    if (battery.percent < 63) return "battery.50percent";
    if (battery.percent < 88) return "battery.75percent";
    return "battery.100percent";
}

// Charging is tested first, and the full flag counts only while plugged in: a full battery without
// its adapter reads "On battery".
std::string batteryStateText(const BatteryStats& battery) {
    if (battery.isCharging) return "Charging";
    if (battery.isPluggedIn) return battery.isFullyCharged ? "Charged" : "Plugged in";
    return "On battery";
}

// The limits belong to the warmer colour: exactly 60 is orange and exactly 80 is red.
NamedColor temperatureTint(double celsius) {
    if (celsius < 60) return NamedColor::green;
    if (celsius < 80) return NamedColor::orange;
    return NamedColor::red;
}

std::string anomalySymbol(Anomaly::Kind kind) {
    switch (kind) {
        case Anomaly::Kind::memory: return "memorychip";
        case Anomaly::Kind::cpu: return "cpu";
        case Anomaly::Kind::leak: return "drop.triangle";
    }
    return "cpu";
}

namespace {

// Breaks shorter than this are the seams between two runs of the program, not time it did not record.
constexpr double kRecordingSeam = 120;

// Where the last stretch recorded without a break began, with the bytes written in it.
std::optional<std::pair<double, double>> lastStretch(const HistoryStore::Totals& today) {
    // The last stretch is preferred because it carries its own byte count. Without one, the
    // recording runs from the first minute and the whole day's bytes belong to it.
    if (today.lastStretchStart) return std::pair{*today.lastStretchStart, today.lastStretchWritten};
    if (today.firstMinute) return std::pair{*today.firstMinute, today.diskWritten};
    return std::nullopt;
}

}  // namespace

std::string writtenTodayLabel(const HistoryStore::Totals& today) {
    const auto stretch = lastStretch(today);
    // A start within the seam of the day's beginning still counts as the whole day: with since at
    // 0, a stretch from 90 reads "Written today" and one from 600 reads "Written since" that time.
    if (stretch && stretch->first > today.since + kRecordingSeam)
        return "Written since " + DateText::shortTime(stretch->first);
    return "Written today";
}

// Checks for breaks first, then for a late start, and falls back to the plain name. With nothing
// recorded, a launch before the period is raised to the period's start, so the label is then the
// plain name.
std::string trafficLabel(const HistoryStore::Totals& period, std::string_view name,
                         std::string_view recordedName, double launchDate, double startOfToday) {
    // Nothing recorded yet: the figure is what was counted since the launch.
    const double first = period.firstMinute.value_or(std::max(launchDate, period.since));
    // A last stretch that begins after the first recorded minute means there was a gap between
    // them, so no single "since" time would be true.
    if (period.firstMinute && period.lastStretchStart && *period.lastStretchStart > *period.firstMinute)
        return std::string(recordedName);
    if (!(first > period.since + kRecordingSeam)) return std::string(name);
    // Before the history's totals are read the day's start is not known: the launch is taken as today's.
    const bool today = !(startOfToday > 0) || first >= startOfToday;
    // A start before today gets its weekday, since a bare time in a seven-day period would read as
    // today's.
    return "Since " + DateText::format(first, today ? "jmm" : "EEEjmm");
}

std::string busiestTrailing(const SystemSnapshot& snapshot, bool measured) {
    if (!measured) return measuringText;
    return Format::counted(snapshot.processCount, "process", "processes") + " in " +
           Format::counted(static_cast<std::int64_t>(snapshot.apps.size()), "app", "apps");
}

namespace {

// Converting a double outside the integer's range is undefined, so the ends are handled first.
// Zero, negative values and NaN all fail the first comparison and give 0; values from 2 to the
// 64th upwards give the largest count.
std::uint64_t bytes(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

// The empty check is needed because max_element then returns the end iterator, which must not be
// dereferenced.
double peak(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string pct(double v) {
    return Format::percent(v, 0);
}

const std::string kDash = "\u2014";

}  // namespace

std::uint64_t periodBytes(double historyBytes, std::uint64_t sinceLaunch, const HistoryStore::Totals& period,
                          double launchDate, std::optional<std::uint64_t> counted) {
    // Example with a recorded total of 500: if counted is 200 and sinceLaunch 260, the result is
    // 560. If sinceLaunch is 150, the 50 are taken off and the result is 450, and the min stops
    // that subtraction from wrapping below zero.
    const std::uint64_t total = bytes(historyBytes);
    // A snapshot older than the totals' last one takes back what came after it.
    if (counted)
        return sinceLaunch >= *counted ? total + (sinceLaunch - *counted)
                                       : total - std::min(total, *counted - sinceLaunch);
    // Without a counted value the launch count can be used only if the launch lies within the
    // period; an earlier launch would bring in bytes from before it. The larger figure wins
    // because the two overlap and must not be added.
    return launchDate >= period.since ? std::max(total, sinceLaunch) : total;
}

// Chooses label and bytes together so both speak of the same span: the launch when nothing is
// recorded, the whole day when recording began near its start, or else the last stretch.
WrittenRow writtenToday(const HistoryStore::Totals& today, std::uint64_t sinceLaunch, double launchDate) {
    const auto stretch = lastStretch(today);
    // Nothing recorded yet: the bytes are those counted since a launch within the day.
    if (!stretch && launchDate > today.since + kRecordingSeam)
        return {"Written since " + DateText::shortTime(launchDate),
                periodBytes(today.diskWritten, sinceLaunch, today, launchDate, today.writtenSinceLaunch)};
    if (!stretch || !(stretch->first > today.since + kRecordingSeam))
        return {writtenTodayLabel(today),
                periodBytes(today.diskWritten, sinceLaunch, today, launchDate, today.writtenSinceLaunch)};
    // A launch starts a stretch a moment before its first minute begins.
    HistoryStore::Totals period = today;
    // Moves the period's start back by the seam so that the launch behind this stretch falls
    // inside it. With a first minute at 36000 and a launch at 35970, the start becomes 35880 and
    // periodBytes() accepts the launch count; with 36000 it would refuse it.
    period.since = stretch->first - kRecordingSeam;
    return {writtenTodayLabel(today),
            periodBytes(stretch->second, sinceLaunch, period, launchDate, today.writtenSinceLaunch)};
}

// Both pointers in the inputs must be set, as they are dereferenced at once, even when nothing has
// been measured yet. Tiles come out in the order of the cards passed in.
std::vector<Tile> tiles(const std::vector<OverviewCard>& visibleCards, const Inputs& in) {
    const SystemSnapshot& s = *in.snapshot;
    const LiveHistory& h = *in.history;
    std::vector<Tile> out;
    // A continue inside the switch moves on to the next card, so the tile under construction is
    // dropped; a break leads on to the shared ending that adds it.
    for (const auto card : visibleCards) {
        Tile t;
        t.card = card;
        t.title = title(card);
        switch (card) {
            case OverviewCard::cpu: {
                const auto values = h.cpu.values();
                t.symbol = "cpu";
                t.tint = NamedColor::blue;
                t.trailing = "Now";
                t.bigNumber = pct(s.cpu.user + s.cpu.system);
                t.spark = values;
                t.sparkMax = 100;
                t.sparkTint = NamedColor::blue;
                t.rows = {{"User", pct(s.cpu.user)},
                          {"System", pct(s.cpu.system)},
                          {"Average (10 min)", pct(h.cpu.average())}};
                t.page = "metric:cpu";
                break;
            }
            case OverviewCard::memory:
                t.symbol = "memorychip";
                t.tint = NamedColor::purple;
                t.trailing = "In use of " + Format::memory(s.memory.total);
                // The big number includes compressed memory even when its own row is left out
                // below.
                t.bigNumber = Format::memory(s.memory.app + s.memory.wired + s.memory.compressed);
                t.pressure = CardRules::pressureTag(s.memory.pressure);
                t.spark = h.memory.values();
                t.sparkMax = static_cast<double>(s.memory.total);
                t.sparkTint = NamedColor::purple;
                t.rows = {{"App", Format::memory(s.memory.app)}, {"Kernel", Format::memory(s.memory.wired)}};
                if (s.memory.showsCompressed())
                    t.rows.push_back({"Compressed", Format::memory(s.memory.compressed)});
                t.page = "metric:memory";
                break;
            case OverviewCard::gpu: {
                // Without a reading there is no tile at all, which also protects the dereferences
                // that follow.
                if (!s.gpu) continue;
                t.symbol = "square.stack.3d.up";
                t.tint = NamedColor::pink;
                t.trailing = s.gpu->name;
                t.bigNumber = pct(s.gpu->utilization);
                t.spark = h.gpu.values();
                t.sparkMax = 100;
                t.sparkTint = NamedColor::pink;
                t.rows = {{"Memory", Format::memory(s.gpu->memoryInUse)},
                          {"Average", pct(h.gpu.average())},
                          {"Peak", pct(peak(h.gpu.readings()))}};
                t.page = "metric:gpu";
                break;
            }
            case OverviewCard::disk: {
                const auto reads = h.diskRead.values();
                const auto writes = h.diskWrite.values();
                // Reads and writes are added point by point, and stopping at the shorter series
                // keeps both indexes in range.
                const std::size_t n = std::min(reads.size(), writes.size());
                for (std::size_t i = 0; i < n; ++i) t.spark.push_back(reads[i] + writes[i]);
                t.symbol = "internaldrive";
                t.tint = NamedColor::orange;
                t.trailing = "Free of " + Format::storage(s.disk.total);
                const auto written = writtenToday(in.today, s.disk.writtenSinceLaunch, in.launchDate);
                t.bigNumber = Format::storage(s.disk.free);
                t.sparkTint = NamedColor::orange;
                t.rows = {{"Reading", Format::rate(s.disk.readRate)},
                          {"Writing", Format::rate(s.disk.writeRate)},
                          {written.label, Format::storage(written.bytes)}};
                t.page = "metric:disk";
                break;
            }
            case OverviewCard::network: {
                // Received and sent are added here because the recorded totals below are also the
                // sum of both directions.
                const std::uint64_t sinceLaunch = s.network.receivedSinceLaunch + s.network.sentSinceLaunch;
                t.symbol = "network";
                t.tint = NamedColor::teal;
                t.trailing = "Downloading";
                t.bigNumber = Format::networkRate(s.network.inRate);
                t.spark = h.netIn.values();
                t.sparkTint = NamedColor::teal;
                // Both traffic rows are given the start of today, so the seven-day label can tell
                // whether its start needs a weekday.
                t.rows = {
                    {"Uploading", Format::networkRate(s.network.outRate)},
                    {trafficLabel(in.today, "Today", "Recorded today", in.launchDate, in.today.since),
                     Format::storage(periodBytes(in.today.received + in.today.sent, sinceLaunch, in.today,
                                                 in.launchDate))},
                    {trafficLabel(in.week, "Last 7 days", "Recorded, 7 days", in.launchDate, in.today.since),
                     Format::storage(
                         periodBytes(in.week.received + in.week.sent, sinceLaunch, in.week, in.launchDate))}};
                t.page = "metric:network";
                break;
            }
            case OverviewCard::battery: {
                if (!s.battery) continue;
                const BatteryStats& b = *s.battery;
                t.symbol = batterySymbol(b);
                t.tint = NamedColor::green;
                t.trailing = batteryStateText(b);
                t.bigNumber = pct(b.percent);
                t.spark = h.battery.values();
                t.sparkMax = 100;
                t.sparkTint = NamedColor::green;
                // Each of these readings can be missing on its own; a dash keeps the row in place
                // so the tile retains its three rows.
                t.rows = {{"Remaining", b.timeRemaining ? Format::duration(*b.timeRemaining) : kDash},
                          {"Power draw", b.systemPower ? Format::watts(*b.systemPower) : kDash},
                          {"Health", b.health ? pct(*b.health) : kDash}};
                t.page = "battery";
                break;
            }
            case OverviewCard::temperature: {
                if (!s.sensors.cpuTemperature) continue;
                const double T = *s.sensors.cpuTemperature;
                t.symbol = "thermometer.medium";
                // The symbol's tint follows the current temperature, while the graph stays red at
                // any temperature.
                t.tint = temperatureTint(T);
                if (s.thermal) t.trailing = label(s.thermal);
                t.bigNumber = Format::temperature(T, 0, true);
                t.spark = h.cpuTemperature.values();  // gaps where it was not read
                t.sparkTint = NamedColor::red;
                if (s.sensors.gpuTemperature)
                    t.rows.push_back({"GPU", Format::temperature(*s.sensors.gpuTemperature, 0, true)});
                // At most two fans get a row, the first two in the snapshot's order.
                for (std::size_t i = 0; i < s.sensors.fans.size() && i < 2; ++i) {
                    const auto& fan = s.sensors.fans[i];
                    // Casting NaN or infinity to an integer is undefined, so such a speed becomes
                    // 0. Others lose their fraction: 1234.7 shows as 1234 rpm.
                    const double rpm = std::isfinite(fan.rpm) ? std::trunc(fan.rpm) : 0;
                    t.rows.push_back({fan.name, std::to_string(static_cast<long long>(rpm)) + " rpm"});
                }
                t.page = "sensors";
                break;
            }
            case OverviewCard::insights:
            case OverviewCard::busiest: continue;
        }
        // Runs after the switch so it overrides whatever a card filled in. Titles, symbols and row
        // labels stay, so the tile keeps its shape while its figures wait for the first reading.
        if (!in.measured) {
            t.trailing = measuringText;
            t.bigNumber = notYetMeasured;
            t.pressure.reset();
            t.spark.clear();
            for (auto& row : t.rows) row.value = notYetMeasured;
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace OverviewRules
}  // namespace korvista
