#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"

namespace korvista {

// What one tray item shows at one moment: its value as text, a fraction for colours and gauges, a short
// history for charts, the two lines of the up/down style, per-core loads and the battery's power state.
struct ModuleReading {
    enum class Power { none, charging, pluggedIn };

    std::string text;
    std::optional<double> level;      // 1 stands for 100 %; none when there is nothing to measure
    std::vector<double> series;       // oldest first, at most 300 values
    std::optional<double> seriesMax;  // full height of a chart; none scales to the largest value
    std::string up;
    std::string down;
    std::vector<double> cores;  // fraction per logical CPU, by CPU number
    std::set<int> coreBreaks;   // CPU numbers that begin a new cluster
    Power power = Power::none;
    bool measuring = false;  // before the monitor's first reading: the text is a dash

    // The item's reading from the latest snapshot, the live series, the accessory batteries and the time.
    // Never fails: missing parts of the snapshot give fixed placeholders.
    static ModuleReading read(const MenuBarItemConfig& config, const SystemSnapshot& snapshot,
                              const LiveHistory& history, const std::vector<DeviceBattery>& accessories,
                              double now, const CoreTopology& topology = CoreTopology::current());

    // A gap in the series equals a gap at the same place, so a steady reading with one draws nothing again.
    friend bool operator==(const ModuleReading& a, const ModuleReading& b) {
        return a.text == b.text && a.level == b.level && sameValues(a.series, b.series) &&
               a.seriesMax == b.seriesMax && a.up == b.up && a.down == b.down && a.cores == b.cores &&
               a.coreBreaks == b.coreBreaks && a.power == b.power && a.measuring == b.measuring;
    }
};

namespace MenuBarReading {
// "HH:mm" or "HH:mm:ss" of a date (seconds since 1970) in a time-zone database zone; none for a zone the
// system does not know. An empty zone means the system's current one.
std::optional<std::string> clockText(double now, const std::string& zone, bool seconds);
// The clock module's text: the system zone alone, or "ABC HH:mm" per known zone joined by two spaces.
std::string clock(double now, const std::vector<std::string>& zones, bool seconds);
// An item's reading before the monitor's first one: a dash with no level, chart or cores, for each item whose
// figure comes from the snapshot (the status icon, the clock and the accessories' batteries do not).
ModuleReading beforeFirstReading(MenuBarModule module, ModuleReading reading);
// Whether any item needs the temperature or fan readings (kept up in the background for the tray).
bool needsSensors(const std::vector<MenuBarItemConfig>& items);
}  // namespace MenuBarReading

}  // namespace korvista
