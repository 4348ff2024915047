#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Model/BatteryRecords.hpp"
#include "KorvistaCore/Sampling/ChargeSession.hpp"
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"

// What the Battery page and its cards show: symbols, sentences, thresholds and which rows appear. The cards
// paint these; each is a pure function of one reading.
namespace korvista::BatteryRules {

// The battery symbol and the state word of a reading (the Overview's tile uses the same).
std::string symbol(const BatteryStats& battery);
std::string stateText(const BatteryStats& battery);

// The explanations of a hold and of slow charging, and the note on the computer's own load.
std::string explanation(const ChargeHold& hold);
std::string explanation(const SlowCharging& slow);
std::optional<std::string> loadNote(const BatteryStats& battery);
// The one-line summary of a hold.
std::string holdSummary(const ChargeHold& hold);

struct Note {
    std::string text;
    std::string symbol;
    NamedColor tint = NamedColor::secondary;
    friend bool operator==(const Note&, const Note&) = default;
};

struct Hero {
    NamedColor headerTint = NamedColor::green;  // orange while the battery drains on the adapter
    std::string percent;                        // "80%"
    std::optional<std::string> rate;            // "+12 %/h", only from a magnitude of 0.5
    NamedColor rateTint = NamedColor::secondary;
    NamedColor barTint = NamedColor::green;  // red below 20 %
    std::string headline;
    std::optional<Note> note;
};
Hero hero(const BatteryStats& battery);

// One box of the power flow.
struct FlowNode {
    std::string title;
    std::optional<double> watts;
    std::string symbol;
    NamedColor tint = NamedColor::green;
    std::optional<std::string> note;
    friend bool operator==(const FlowNode&, const FlowNode&) = default;
};
struct Flow {
    // Plugged in: adapter, then the computer above the battery. On battery: battery, then the computer.
    std::vector<FlowNode> nodes;
    bool pluggedIn = false;
    std::optional<std::string> heatLine;
};
Flow flow(const BatteryStats& battery);

struct Chip {
    std::string text;  // "20 V · 100 W"
    bool active = false;
    friend bool operator==(const Chip&, const Chip&) = default;
};
struct Row {
    std::string label;
    std::string value;
    friend bool operator==(const Row&, const Row&) = default;
};
struct Charger {
    std::string symbol;  // "wave.3.right" wireless, else "powerplug"
    std::optional<std::string> trailing;
    std::string figure;       // "96 W" or "–"
    std::vector<Row> rows;    // Type, Negotiated, Drawing now (those that apply)
    std::vector<Chip> chips;  // the offered profiles; none hides "Offers"
    std::optional<Row> heat;  // "Slowed by heat"
};
Charger charger(const BatteryStats& battery);
std::vector<Chip> chips(const std::vector<PowerProfile>& profiles, std::optional<double> active);

// The capacity bar: widths as fractions of the track.
struct CapacityBar {
    double full = 0;
    std::optional<double> remaining;  // at least 2 points of `width`, so given in points
};
CapacityBar capacityBar(std::int64_t design, std::int64_t full, std::optional<std::int64_t> remaining,
                        double width);
struct Health {
    std::string figure;  // "87%" or "–"
    bool showsCapacity = false;
    std::vector<Row> legend;  // Now, Full, New with "4,382 mAh" or "–"
    Row cycles;
    std::optional<double> cyclesFraction;  // the bar under the cycles, when rated
    std::optional<Row> temperature;
    std::optional<Row> voltage;
};
Health health(const BatteryStats& battery);

// The top of the charge chart's power axis: the largest watts rounded up to a multiple of 10, at least 10.
double wattsTop(const std::vector<ChargeSession::Point>& points);
struct Session {
    std::string title;     // "This charge" or "Last charge"
    std::string trailing;  // "since 14:05" or "measured since Korvista started, 14:05"
    std::vector<Row> figures;
    bool showsChart = false;
};
// `time` is the session's start as a time of day, already in the user's short style.
Session session(const ChargeSession& session, bool live, bool sinceLaunch, const std::string& time);
// The session chart: the watts into the battery (below 0 drawn as 0) and the charge scaled so that 100 %
// reaches the top of the power axis, whose marks read 0, 50 and 100 % at the right.
struct ChargeChart {
    double top = 10;
    std::vector<std::pair<double, double>> watts;    // (date, watts)
    std::vector<std::pair<double, double>> percent;  // (date, percent / 100 × top)
    std::vector<std::pair<double, std::string>> percentMarks;
};
ChargeChart chargeChart(const ChargeSession& session);
std::string wattsMark(double watts);  // "35 W", the value cut to a whole number

// Already running when the application started: it began less than 10 s after the launch.
bool sinceLaunch(double start, double launchDate);

// Page blocks.
bool showsCharger(const BatteryStats& battery);
std::string accessorySymbol(const std::string& kind);
// "Left 45 %" or "45 %"; red at 15 % and below.
std::string levelText(const DeviceBattery::Level& level);
bool levelIsLow(const DeviceBattery::Level& level);
inline constexpr int energyListLimit = 15;

// An integer grouped by the number locale ("1,000").
std::string grouped(std::int64_t value);

}  // namespace korvista::BatteryRules
