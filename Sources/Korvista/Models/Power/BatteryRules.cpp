/*
 * Turns battery, charger and charge session readings into display-ready texts, symbols, tints and
 * chart points. For a BatteryStats, hero() gives the headline and at most one note, flow() the
 * nodes that power passes through, charger() the adapter's details and health() the capacity and
 * wear rows. session() and chargeChart() do the same for a ChargeSession. The functions keep
 * nothing between calls, and the battery's symbol and state text come from the overview's rules,
 * so both places agree. A negative battery power means that the battery is giving power, and
 * several choices below rest on that sign.
 */
#include "Korvista/Models/Power/BatteryRules.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"

namespace korvista::BatteryRules {

namespace {

// Stands in for a figure whose reading is absent.
constexpr const char* kDash = "\u2013";

}  // namespace

// Writes a number with the locale's digit grouping, with en_US when no locale is set: 1234567 then
// becomes 1,234,567.
std::string grouped(std::int64_t value) {
    const auto id = Format::locale();
    // ICU calls return without doing anything if the status already holds a failure, so it has to
    // start at U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // createInstance hands ownership to the caller, and the unique_ptr frees the formatter on each
    // way out.
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale(id ? id->c_str() : "en_US"), status));
    // If ICU cannot make a formatter, the plain digits are still a correct number, just without
    // separators.
    if (U_FAILURE(status) || !format) return std::to_string(value);
    icu::UnicodeString out;
    format->format(static_cast<int64_t>(value), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

std::string symbol(const BatteryStats& battery) {
    return OverviewRules::batterySymbol(battery);
}

std::string stateText(const BatteryStats& battery) {
    return OverviewRules::batteryStateText(battery);
}

// The long wording for the hero's note; holdSummary() has the short one for the headline. The
// hold's value is a percentage for a charge limit and a reason number for other, and the remaining
// kinds do not use it.
std::string explanation(const ChargeHold& hold) {
    switch (hold.kind) {
        case ChargeHold::Case::chargeLimit:
            return fmt::format(
                "You set a charge limit of {} % in Battery settings. Staying below full slows battery "
                "ageing.",
                hold.value);
        case ChargeHold::Case::other:
            return fmt::format("The battery controller paused charging (reason {}).", hold.value);
        case ChargeHold::Case::full: return "The battery is full; the adapter powers the computer directly.";
        case ChargeHold::Case::optimized:
            return "Linux learned when you usually unplug and finishes charging shortly before. This keeps "
                   "the "
                   "battery healthier.";
        case ChargeHold::Case::temperature:
            return "Charging pauses while the battery is too hot or too cold, and resumes on its own.";
        case ChargeHold::Case::adapterTooWeak:
            return "The computer needs more than the adapter delivers, so the battery makes up the rest. A "
                   "stronger adapter or fewer heavy apps help.";
    }
    // Reached only with a value outside the enumerators. Having no default lets a compiler warn
    // when a kind is added without a text.
    return {};
}

// Used by hero() only when there is no hold. The value is read just for other, where it is the
// reason number.
std::string explanation(const SlowCharging& slow) {
    switch (slow.kind) {
        case SlowCharging::Case::other:
            return fmt::format("The battery controller is charging slowly (reason {}).", slow.value);
        case SlowCharging::Case::temperature: return "Charging is slowed to keep the battery cool.";
        case SlowCharging::Case::adapterLimited: return "The adapter or cable limits the charging speed.";
        case SlowCharging::Case::nearFull:
            return "Above about 80 % the battery takes charge more slowly by design.";
    }
    return {};
}

// A new hold kind needs an entry here, in explanation() and in holdSymbol(), as the three are
// shown together.
std::string holdSummary(const ChargeHold& hold) {
    switch (hold.kind) {
        case ChargeHold::Case::chargeLimit:
            return fmt::format("Holding at the {} % charge limit", hold.value);
        case ChargeHold::Case::other:
            return fmt::format("Charging paused by the battery controller (reason {})", hold.value);
        case ChargeHold::Case::full: return "Charged";
        case ChargeHold::Case::optimized: return "Holding at 80 % (Optimized Charging)";
        case ChargeHold::Case::temperature: return "Not charging: battery temperature";
        case ChargeHold::Case::adapterTooWeak: return "Adapter too weak for the current load";
    }
    return {};
}

// Explains slow charging by the computer's own consumption. It needs a charging battery and both
// power readings.
std::optional<std::string> loadNote(const BatteryStats& b) {
    if (!b.isCharging || !b.adapterInputPower || !b.systemPower) return std::nullopt;
    // The lower bound of 5 W keeps tiny inputs from giving a meaningless share and rules out a
    // division by zero. With 30 W from the adapter, a load of 20 W is a share of 0.67 and gives
    // the note, while 15 W is 0.5 and gives none.
    if (!(*b.adapterInputPower > 5) || !(*b.systemPower / *b.adapterInputPower > 0.6)) return std::nullopt;
    return fmt::format("Charging slowly: the computer itself uses {} of the {} the adapter delivers.",
                       Format::watts(*b.systemPower), Format::watts(*b.adapterInputPower));
}

namespace {

std::string holdSymbol(const ChargeHold& hold) {
    switch (hold.kind) {
        case ChargeHold::Case::chargeLimit:
        case ChargeHold::Case::optimized: return "leaf";
        case ChargeHold::Case::other: return "pause.circle";
        case ChargeHold::Case::full: return "checkmark.circle";
        case ChargeHold::Case::temperature: return "thermometer.medium";
        case ChargeHold::Case::adapterTooWeak: return "exclamationmark.triangle.fill";
    }
    return "leaf";
}

// The order of the tests matters: a real loss while plugged in is reported before any hold, and
// the states that are not charging return before the last part, which can then assume charging.
std::string headline(const BatteryStats& b) {
    // The sign is dropped because the wording around the figure already tells the direction.
    const std::string w = Format::watts(std::fabs(b.batteryPower));
    // The margin of 1 W keeps a small drain around zero from being announced as a loss.
    if (b.isPluggedIn && !b.isFullyCharged && b.batteryPower < -1)
        return fmt::format("Losing {} although plugged in", w);
    if (b.isPluggedIn && !b.isCharging)
        return b.hold ? holdSummary(*b.hold) : "Plugged in, the adapter powers the computer";
    if (!b.isPluggedIn && !b.isCharging) {
        std::string text = "Supplying " + w;
        if (b.timeRemaining) text += " \u00b7 " + Format::duration(*b.timeRemaining) + " left";
        return text;
    }
    std::string text = "Charging at " + w;
    // A time of zero is left out as well as a missing one, so the text does not claim to be full
    // in no time while still charging.
    if (b.timeToFull && *b.timeToFull > 0) text += " \u00b7 full in " + Format::duration(*b.timeToFull);
    return text;
}

}  // namespace

Hero hero(const BatteryStats& b) {
    Hero h;
    h.headerTint = !b.isCharging && b.isPluggedIn && !b.isFullyCharged && b.batteryPower < -1
                       ? NamedColor::orange
                       : NamedColor::green;
    h.percent = Format::percent(b.percent, 0);
    // Slow rates are left out because they would round to nothing: 0.3 would print as +0 %/h. A
    // rate of 12.4 prints as +12 %/h, the sign being forced by the format.
    if (const auto rate = b.chargeRate(); rate && std::fabs(*rate) >= 0.5) {
        h.rate = fmt::format("{:+.0f} %/h", *rate);
        h.rateTint = *rate > 0 ? NamedColor::green : NamedColor::secondary;
    }
    h.barTint = b.percent < 20 ? NamedColor::red : NamedColor::green;
    h.headline = headline(b);
    // One note at most, in order of weight: a hold explains why charging stopped, a slow charging
    // reason comes next, and the load note is worked out only when neither is present.
    if (b.hold) {
        h.note = Note{
            explanation(*b.hold), holdSymbol(*b.hold),
            b.hold->kind == ChargeHold::Case::adapterTooWeak ? NamedColor::orange : NamedColor::secondary};
    } else if (b.slowCharging) {
        h.note = Note{explanation(*b.slowCharging), "tortoise", NamedColor::secondary};
    } else if (const auto load = loadNote(b)) {
        h.note = Note{*load, "tortoise", NamedColor::secondary};
    }
    return h;
}

// Plugged in gives adapter, computer and battery; otherwise the battery comes first and feeds the
// computer. The order in which nodes are added is the order they are listed in.
Flow flow(const BatteryStats& b) {
    Flow f;
    f.pluggedIn = b.isPluggedIn;
    const FlowNode computerPlugged{"Computer", b.systemPower, "laptopcomputer", NamedColor::blue,
                                   "system load"};
    if (b.isPluggedIn) {
        std::optional<std::string> rated;
        if (b.adapterWatts) rated = fmt::format("{} W rated", *b.adapterWatts);
        f.nodes.push_back({"Adapter", b.adapterInputPower, "powerplug.fill", NamedColor::yellow, rated});
        f.nodes.push_back(computerPlugged);
        const bool helping = b.batteryPower < 0;
        // Within half a watt of zero the battery counts as resting, so the note does not flip back
        // and forth with small fluctuations.
        const char* note = b.batteryPower > 0.5    ? "charging"
                           : b.batteryPower < -0.5 ? "adapter too weak"
                                                   : "resting";
        f.nodes.push_back({helping ? "Battery (helping)" : "Battery", std::fabs(b.batteryPower),
                           "battery.100percent.bolt", helping ? NamedColor::orange : NamedColor::green,
                           note});
        // Losses of 0.05 W or less leave the heat line unset.
        if (b.adapterLoss && *b.adapterLoss > 0.05)
            f.heatLine = fmt::format("{} turn into heat converting the adapter's voltage.",
                                     Format::watts(*b.adapterLoss));
    } else {
        f.nodes.push_back({"Battery", std::fabs(b.batteryPower), symbol(b), NamedColor::green,
                           Format::percent(b.percent, 0)});
        // On battery the battery is the only source, so its output stands in for a missing system
        // reading. When plugged in no such guess is made and the computer's figure stays empty.
        f.nodes.push_back({"Computer", b.systemPower ? *b.systemPower : std::fabs(b.batteryPower),
                           "laptopcomputer", NamedColor::blue, "system load"});
    }
    return f;
}

// A profile counts as active when its voltage is less than half a volt from the given one, because
// the given voltage need not match exactly: 19.8 marks the 20 V chip and not the 15 V one. Without
// an active voltage no chip is marked.
std::vector<Chip> chips(const std::vector<PowerProfile>& profiles, std::optional<double> active) {
    std::vector<Chip> out;
    for (const auto& p : profiles)
        out.push_back({fmt::format("{:.0f} V \u00b7 {:.0f} W", p.volts, p.watts()),
                       active && std::fabs(*active - p.volts) < 0.5});
    return out;
}

// Each row is added only when its readings exist, so the list can be empty. The negotiated voltage
// also serves to mark the active chip.
Charger charger(const BatteryStats& b) {
    Charger c;
    c.symbol = b.adapterIsWireless ? "wave.3.right" : "powerplug";
    if (b.adapterPort) c.trailing = fmt::format("Port {}", *b.adapterPort);
    c.figure = b.adapterWatts ? fmt::format("{} W", *b.adapterWatts) : std::string(kDash);
    // The comparison ignores case, and any other name is shown as it was reported.
    if (b.adapterName && !b.adapterName->empty())
        c.rows.push_back({"Type", commandtext::lowercased(*b.adapterName) == "pd charger"
                                      ? "USB-C Power Delivery"
                                      : *b.adapterName});
    // The power is worked out from the unrounded readings: 20 V and 3.25 A give 65 W.
    if (b.adapterVoltage && b.adapterCurrent)
        c.rows.push_back(
            {"Negotiated", fmt::format("{:.0f} V \u00d7 {:.2f} A = {:.0f} W", *b.adapterVoltage,
                                       *b.adapterCurrent, *b.adapterVoltage * *b.adapterCurrent)});
    if (b.adapterInputPower) c.rows.push_back({"Drawing now", Format::watts(*b.adapterInputPower)});
    c.chips = chips(b.adapterProfiles, b.adapterVoltage);
    if (b.thermallyLimitedSeconds >= 1)
        c.heat = Row{"Slowed by heat", Format::duration(static_cast<double>(b.thermallyLimitedSeconds))};
    return c;
}

// Scales the lengths to the larger of the two capacities, so a battery that holds more than its
// design still fits the width. With design 5000, full 4000, remaining 2000 and width 200, the
// lengths are 160 and 80.
CapacityBar capacityBar(std::int64_t design, std::int64_t full, std::optional<std::int64_t> remaining,
                        double width) {
    // The 1 in the list keeps the divisor above zero when both capacities are 0.
    const double scale = static_cast<double>(std::max<std::int64_t>({design, full, 1}));
    CapacityBar bar;
    bar.full = width * static_cast<double>(full) / scale;
    // A known charge gets a length of at least 2, so a nearly empty battery remains visible; an
    // unknown one stays unset.
    if (remaining) bar.remaining = std::max(width * static_cast<double>(*remaining) / scale, 2.0);
    return bar;
}

Health health(const BatteryStats& b) {
    Health h;
    h.figure = b.health ? Format::percent(*b.health, 0) : std::string(kDash);
    // The presence checks come before the dereference, and a design capacity below 1 is treated as
    // not reported.
    h.showsCapacity = b.designCapacity && b.fullChargeCapacity && *b.designCapacity >= 1;
    const auto mah = [](std::optional<std::int64_t> v) {
        return v ? grouped(*v) + " mAh" : std::string(kDash);
    };
    if (h.showsCapacity)
        h.legend = {{"Now", mah(b.remainingCapacity)},
                    {"Full", mah(b.fullChargeCapacity)},
                    {"New", mah(b.designCapacity)}};
    // A rated count of at least 1 is required before dividing by it. 250 of 1000 gives a fraction
    // of 0.25, and a battery past its rating goes above 1.
    if (b.designCycleCount && *b.designCycleCount >= 1) {
        h.cycles = {"Charge cycles",
                    fmt::format("{} of {} rated", b.cycleCount, grouped(*b.designCycleCount))};
        h.cyclesFraction = static_cast<double>(b.cycleCount) / static_cast<double>(*b.designCycleCount);
    } else {
        h.cycles = {"Charge cycles", std::to_string(b.cycleCount)};
    }
    if (b.temperature) h.temperature = Row{"Temperature", Format::temperature(*b.temperature, 1, true)};
    if (b.voltage > 0)
        h.voltage =
            Row{"Voltage \u00b7 current", fmt::format("{:.2f} V \u00b7 {:+.0f} mA", b.voltage, b.amperage)};
    return h;
}

// Rounds the highest power up to the next ten and never returns less than 10: 43 gives 50, 40
// stays 40 and no points give 10. chargeChart() divides by this result, so it must stay above
// zero.
double wattsTop(const std::vector<ChargeSession::Point>& points) {
    double top = 0;
    for (const auto& p : points) top = std::max(top, p.watts);
    return std::max(10.0, std::ceil(top / 10) * 10);
}

// The time arrives already formatted. When sinceLaunch is set, the wording makes clear that the
// measuring, and not necessarily the charging, began then.
Session session(const ChargeSession& s, bool live, bool sinceLaunch, const std::string& time) {
    Session out;
    out.title = live ? "This charge" : "Last charge";
    out.trailing = sinceLaunch ? "measured since Korvista started, " + time : "since " + time;
    out.figures = {{"Gained", fmt::format("{:+.0f} %", s.percent - s.startPercent)},
                   {"Energy", fmt::format("{:.1f} Wh", s.energyWh)},
                   {"Average", Format::watts(s.averageWatts)},
                   {"Peak", Format::watts(s.peakWatts)}};
    // A line needs two points.
    out.showsChart = s.points.size() >= 2;
    return out;
}

// Draws power and charge level on one axis that runs in watts, so percentages are scaled to the
// top. With a top of 50, a level of 80 % is placed at 40.
ChargeChart chargeChart(const ChargeSession& s) {
    ChargeChart c;
    c.top = wattsTop(s.points);
    for (const auto& p : s.points) {
        // Negative power is drawn as 0, because the axis starts there.
        c.watts.emplace_back(p.date, std::max(p.watts, 0.0));
        c.percent.emplace_back(p.date, p.percent / 100 * c.top);
    }
    // The marks reverse that scaling: with a top of 50 they sit at 0, 25 and 50 and read 0 %, 50 %
    // and 100 %.
    for (const double v : {0.0, c.top * 0.5, c.top})
        c.percentMarks.emplace_back(v, fmt::format("{} %", std::llround(v / c.top * 100)));
    return c;
}

// The cast drops the fraction, so this suits axis values that are whole numbers.
std::string wattsMark(double watts) {
    return fmt::format("{} W", static_cast<long long>(watts));
}

// A session that began before the launch, or less than 10 after it, counts as measured from the
// launch. A start 4 after it gives true and one 60 after it gives false.
bool sinceLaunch(double start, double launchDate) {
    return start - launchDate < 10.0;
}

bool showsCharger(const BatteryStats& b) {
    return b.isPluggedIn && b.adapterWatts.has_value();
}

// Looks for words inside the lowercased kind, so the words tested must be in lower case. The first
// match wins: a kind naming both a keyboard and a touchpad gets the keyboard symbol, and an
// unknown one gets the radio waves.
std::string accessorySymbol(const std::string& kind) {
    const std::string k = commandtext::lowercased(kind);
    const auto has = [&k](const char* word) { return k.find(word) != std::string::npos; };
    if (has("head")) return "airpods";
    if (has("keyboard")) return "keyboard";
    if (has("trackpad") || has("touchpad")) return "rectangle.and.hand.point.up.left";
    if (has("mouse")) return "computermouse";
    if (has("game")) return "gamecontroller";
    return "dot.radiowaves.left.and.right";
}

// The label and its space appear only when there is a label, so a single battery shows just its
// percentage.
std::string levelText(const DeviceBattery::Level& level) {
    return (level.label ? *level.label + " " : std::string()) + std::to_string(level.percent) + " %";
}

// The limit itself counts as low: 15 is low and 16 is not.
bool levelIsLow(const DeviceBattery::Level& level) {
    return level.percent <= 15;
}

}  // namespace korvista::BatteryRules
