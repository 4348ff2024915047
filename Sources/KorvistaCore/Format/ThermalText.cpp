/*
 * Turns signs of heat into English text and into the yes-or-no answers that decide which wording
 * fits. A single sign goes through sentence or phrase, and both name the monitor behind an alarm
 * through device, so a drive reads the same in either. The functions that take a list join those
 * texts, or judge the signs by their level and by whether their monitor is the processor's.
 * Results depend on the arguments alone; no state is kept between calls.
 */
#include "KorvistaCore/Format/ThermalText.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvista::thermaltext {

namespace {

using Kind = ThermalSignal::Kind;

constexpr std::array kDriveMonitors{std::string_view("nvme"), std::string_view("drivetemp")};
constexpr std::array kGraphicsMonitors{std::string_view("amdgpu"), std::string_view("radeon"),
                                       std::string_view("nouveau"), std::string_view("i915"),
                                       std::string_view("xe")};

// Names are compared whole and with their case: "nvme" matches, while "nvme0" would fall through
// to the sensor chip wording.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

using platform::processorMonitor;

// Plain ASCII arithmetic on the first byte, so the locale has no say, and empty text, digits and
// capitals pass through unchanged: "the graphics (xe)" becomes "The graphics (xe)".
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

// The first match wins, with the processor tested before the lists. A driver in neither list still
// gets a readable text, because its own name is kept.
std::string device(const std::string& monitor) {
    if (processorMonitor(monitor)) return "the processor (" + monitor + ")";
    if (listed(kDriveMonitors, monitor)) return "a drive (" + monitor + ")";
    if (listed(kGraphicsMonitors, monitor)) return "the graphics (" + monitor + ")";
    return "the sensor chip " + monitor;
}

// The source is a zone's name for the trip kinds but a monitor's name for the alarms, so only the
// alarms pass it through device.
std::string sentence(const ThermalSignal& s) {
    switch (s.kind) {
        case Kind::nearTrip: return s.source + " is within 10 °C of its first trip point.";
        case Kind::passiveTrip:
            return s.source +
                   " is past its passive trip point: Linux slows the devices that cool it, usually the "
                   "processor.";
        case Kind::hotTrip:
            return s.source +
                   " is past its hot trip point, the last warning before Linux shuts the computer down.";
        case Kind::criticalTrip:
            return s.source +
                   " is past its critical trip point: Linux shuts the computer down to protect it.";
        case Kind::throttleCount:
            return "The processor's throttle count rose: it lowered its own speed at its heat limit.";
        case Kind::highAlarm: return capitalised(device(s.source)) + " raised its high temperature alarm.";
        case Kind::criticalAlarm:
            // The ending depends on whose alarm it is: "nvme" is told as a drive that protects
            // itself, a processor monitor as the processor slowing down. slowsProcessor makes the
            // same split, so the two must change together.
            return processorMonitor(s.source)
                       ? capitalised(device(s.source)) +
                             " raised its critical temperature alarm: the processor slows itself down."
                       : capitalised(device(s.source)) +
                             " raised its critical temperature alarm: the device protects itself; Linux does "
                             "not slow the processor for it.";
        case Kind::idleInjection:
            return "Linux injects idle time into the processor (" + s.source + ") to cool it down.";
    }
    // Reached only by a kind without a case above, which would then add an empty sentence to the
    // joined text.
    return {};
}

std::string phrase(const ThermalSignal& s) {
    switch (s.kind) {
        case Kind::nearTrip: return s.source + " near its trip point";
        case Kind::passiveTrip: return s.source + " past its passive trip point";
        case Kind::hotTrip: return s.source + " past its hot trip point";
        case Kind::criticalTrip: return s.source + " past its critical trip point";
        case Kind::throttleCount: return "processor throttle count rose";
        case Kind::highAlarm: return "high temperature alarm of " + device(s.source);
        case Kind::criticalAlarm: return "critical temperature alarm of " + device(s.source);
        case Kind::idleInjection: return "idle injection (" + s.source + ")";
    }
    return {};
}

std::string evidence(const ThermalSignal& s) {
    // Trip phrases begin with the zone's name, which keeps its own spelling; the other phrases
    // begin with an ordinary lowercase word.
    const bool zone = s.kind == Kind::nearTrip || s.kind == Kind::passiveTrip || s.kind == Kind::hotTrip ||
                      s.kind == Kind::criticalTrip;
    return zone ? phrase(s) : capitalised(phrase(s));
}

std::string sentences(const std::vector<ThermalSignal>& signs) {
    std::string out;
    bool acting = false;
    for (const auto& s : signs) {
        if (!out.empty()) out += ' ';
        out += sentence(s);
        // One sign at serious or above, wherever it stands in the list, is enough to drop the
        // closing remark.
        acting = acting || level(platform::levelOf(s.kind)) >= level(platform::ThermalLevel::serious);
    }
    // Warm signs only: the kernel has not acted on any of them.
    if (!out.empty() && !acting) out += " Linux is not slowing anything down yet.";
    return out;
}

std::string phrases(const std::vector<ThermalSignal>& signs) {
    std::string out;
    for (const auto& s : signs) {
        if (!out.empty()) out += ", ";
        out += phrase(s);
    }
    return out;
}

// Goes by kind, not by level: a hot or critical trip alone gives false, and so does a critical
// alarm from "amdgpu".
bool slowsProcessor(const std::vector<ThermalSignal>& signs) {
    return std::any_of(signs.begin(), signs.end(), [](const ThermalSignal& s) {
        switch (s.kind) {
            case Kind::passiveTrip:
            case Kind::throttleCount:
            case Kind::idleInjection: return true;
            case Kind::criticalAlarm: return processorMonitor(s.source);
            default: return false;
        }
    });
}

std::optional<platform::ThermalLevel> heat(std::optional<platform::ThermalLevel> computer,
                                           const std::vector<ThermalSignal>& signs) {
    if (!computer && signs.empty()) return std::nullopt;
    // With signs but no computer state the comparison starts at nominal. Only a strictly worse
    // level replaces it, so the result is never below the computer's own state.
    auto worst = computer.value_or(platform::ThermalLevel::nominal);
    // The computer's own signs are already in its state.
    for (const auto& s : signs)
        if (!platform::computerSignal(s) && level(platform::levelOf(s.kind)) > level(worst))
            worst = platform::levelOf(s.kind);
    return worst;
}

bool onlyDevicesHot(const std::vector<ThermalSignal>& signs) {
    bool any = false;
    for (const auto& s : signs) {
        // Milder signs neither prove nor disprove anything, so they are passed over before the
        // kind is looked at.
        if (level(platform::levelOf(s.kind)) < level(platform::ThermalLevel::serious)) continue;
        if (s.kind != Kind::criticalAlarm || processorMonitor(s.source)) return false;
        any = true;
    }
    return any;
}

namespace {

// Lists devices in the order their alarms first appear; `high` adds the high alarms to the
// critical ones.
std::vector<std::string> alarmedDevices(const std::vector<ThermalSignal>& signs, bool high) {
    std::vector<std::string> names;
    for (const auto& s : signs) {
        const bool alarm = s.kind == Kind::criticalAlarm || (high && s.kind == Kind::highAlarm);
        if (!alarm || processorMonitor(s.source)) continue;
        auto name = device(s.source);
        // Duplicates are found by the finished wording, so a monitor with both alarms appears
        // once, and two drives that both report as "nvme" share one entry.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name gets " and ", those between get a comma: three names give "a, b and c",
        // two give "a and b".
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

// Needs at least one name, since an empty list would leave only " is". A true onlyDevicesHot or
// onlyDevicesWarm guarantees one for hotDevicesAre or warmDevicesAre respectively.
std::string subject(const std::vector<std::string>& names) {
    return capitalised(joined(names)) + (names.size() > 1 ? " are" : " is");
}

}  // namespace

std::string hotDevices(const std::vector<ThermalSignal>& signs) {
    return joined(alarmedDevices(signs, false));
}

std::string hotDevicesAre(const std::vector<ThermalSignal>& signs) {
    return subject(alarmedDevices(signs, false));
}

bool onlyDevicesWarm(const std::vector<ThermalSignal>& signs) {
    // all_of is true for an empty list, hence the separate test. Unlike onlyDevicesHot, a sign of
    // another kind gives false here however mild it is.
    return !signs.empty() && std::all_of(signs.begin(), signs.end(), [](const ThermalSignal& s) {
        return (s.kind == Kind::highAlarm || s.kind == Kind::criticalAlarm) && !processorMonitor(s.source);
    });
}

std::string warmDevicesAre(const std::vector<ThermalSignal>& signs) {
    return subject(alarmedDevices(signs, true));
}

}  // namespace korvista::thermaltext
