/*
 * Condenses a full system reading into the small record the widgets show, and decides when that
 * record is worth publishing. makeWidgetSnapshot fills the gauges with a text and a fraction from
 * 0 to 1, and takes the top apps from widgetTopApps. WidgetPublishSchedule keeps its own time
 * marks: decide asks for a check, widgetsFound brings the answer back, and until that answer comes
 * decide allows a single write and no reload.
 */
#include "Korvista/Models/App/WidgetSnapshotBuilder.hpp"

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

namespace {

double clamped(double fraction) {
    // The negated test also sends NaN to 0, which a plain fraction <= 0 would let through.
    if (!(fraction > 0)) return 0;
    return std::min(fraction, 1.0);
}

WidgetSnapshot::Pressure widgetPressure(MemoryPressure pressure) {
    switch (pressure) {
        case MemoryPressure::normal: return WidgetSnapshot::Pressure::normal;
        case MemoryPressure::warning: return WidgetSnapshot::Pressure::warning;
        case MemoryPressure::critical: return WidgetSnapshot::Pressure::critical;
    }
    return WidgetSnapshot::Pressure::normal;
}

std::string batteryDetail(const BatteryStats& battery) {
    if (battery.isCharging) return "Charging";
    if (battery.isPluggedIn) return battery.isFullyCharged ? "Charged" : "Plugged in";
    if (battery.timeRemaining && *battery.timeRemaining > 0)
        return Format::duration(*battery.timeRemaining) + " left";
    return "On battery";
}

WidgetSnapshot::App widgetApp(const AppGroup& group, const WidgetIconFunction& icon) {
    WidgetSnapshot::App app;
    app.id = group.id;
    app.name = group.name;
    app.cpuText = Format::percent(group.cpuPercent, group.cpuPercent < 10 ? 1 : 0);
    app.memoryText = Format::memory(group.memory);
    app.cpuPercent = group.cpuPercent;
    if (icon) app.icon = icon(group);
    if (!group.bundlePath) app.symbol = group.kind == AppGroup::Kind::system ? "apple.logo" : "terminal.fill";
    return app;
}

}  // namespace

std::vector<AppGroup> widgetTopApps(const std::vector<AppGroup>& apps, std::size_t count) {
    std::vector<AppGroup> sorted = apps;
    std::stable_sort(sorted.begin(), sorted.end(), [](const AppGroup& a, const AppGroup& b) {
        if (a.cpuPercent != b.cpuPercent) return a.cpuPercent > b.cpuPercent;
        return a.memory > b.memory;
    });
    if (sorted.size() > count) sorted.resize(count);
    return sorted;
}

WidgetSnapshot makeWidgetSnapshot(const SystemSnapshot& s, const WidgetIconFunction& icon) {
    WidgetSnapshot w;
    w.date = s.date;

    const double load = s.cpu.user + s.cpu.system;
    w.cpu = {Format::percent(load, 0), clamped(load / 100),
             "User " + Format::percent(s.cpu.user, 0) + " · System " + Format::percent(s.cpu.system, 0)};

    const std::uint64_t used = s.memory.app + s.memory.wired + s.memory.compressed;
    // A total of 0 is replaced by 1 so that the division below stays defined.
    const double total = s.memory.total == 0 ? 1.0 : static_cast<double>(s.memory.total);
    w.memory = {Format::memory(used), clamped(static_cast<double>(used) / total),
                "Pressure: " + label(s.memory.pressure)};
    // Unmeasured stays unmeasured: the detail says "–" and the dot is grey, never a "normal" green.
    w.memoryPressure = s.memory.pressure ? std::optional(widgetPressure(*s.memory.pressure)) : std::nullopt;

    if (s.gpu)
        w.gpu = WidgetSnapshot::Reading{Format::percent(s.gpu->utilization, 0),
                                        clamped(s.gpu->utilization / 100)};

    w.disk = {Format::storage(s.disk.free) + " free", clamped(s.disk.usedFraction()),
              "of " + Format::storage(s.disk.total)};
    w.networkIn = WidgetSnapshot::Reading{Format::networkRate(s.network.inRate)};
    w.networkOut = WidgetSnapshot::Reading{Format::networkRate(s.network.outRate)};

    // 100 °C fills the gauge, so 65 °C gives 0.65; the detail stays empty when the thermal state
    // is nominal or unmeasured.
    if (const auto celsius = s.sensors.cpuTemperature) {
        std::optional<std::string> detail;
        if (s.thermal && *s.thermal != ThermalLevel::nominal)
            detail = "Thermal state: " + std::string(toString(*s.thermal));
        w.temperature =
            WidgetSnapshot::Reading{Format::temperature(*celsius, 0, true), clamped(*celsius / 100), detail};
    }
    w.temperatureCelsius = s.sensors.cpuTemperature;

    if (s.battery) {
        w.battery = WidgetSnapshot::Reading{Format::percent(s.battery->percent, 0),
                                            clamped(s.battery->percent / 100), batteryDetail(*s.battery)};
        w.batteryCharging = s.battery->isCharging;
    }

    for (const auto& group : widgetTopApps(s.apps, 3)) w.topApps.push_back(widgetApp(group, icon));
    return w;
}

bool widgetProgramIn(const SystemSnapshot& snapshot, std::uint32_t uid) {
    for (const auto& app : snapshot.apps)
        for (const auto& process : app.processes)
            if (process.uid == uid && process.name == widgetProgramName) return true;
    return false;
}

WidgetPublishSchedule::Decision WidgetPublishSchedule::decide(double now) {
    Decision d;
    d.checkWidgets = !lastCheck || now - *lastCheck >= checkInterval;
    // The mark moves when the check is asked for, not when it is answered, so a lost answer is
    // asked for again only after checkInterval.
    if (d.checkWidgets) lastCheck = now;
    // Comparing the optional with false is true only for a known no; an unknown answer goes on to
    // the next branch. checkWidgets is already set, so checks go on while nothing is written.
    if (hasWidgets == false) return d;
    if (!hasWidgets) {
        if (!lastWrite) {
            lastWrite = now;
            d.write = true;
        }
        return d;
    }
    d.write = !lastWrite || now - *lastWrite >= writeInterval;
    if (!d.write) return d;
    lastWrite = now;
    // Reached only when a write is due, so a reload comes with a fresh write. With widgets known
    // and the default intervals, calls every 60 s from 0 write each time and reload at 0 and 300.
    d.reload = !lastReload || now - *lastReload >= reloadInterval;
    if (d.reload) lastReload = now;
    return d;
}

void WidgetPublishSchedule::widgetsFound(bool found) {
    // Only a change to yes clears the marks; a repeated yes keeps them, or each check would force
    // an early write and reload. The next decide then sees both as due.
    if (found && hasWidgets != true) {
        lastWrite.reset();
        lastReload.reset();
    }
    hasWidgets = found;
}

}  // namespace korvista
