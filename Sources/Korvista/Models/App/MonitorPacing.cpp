/*
 * Works out how often the monitor samples, what the sampler is asked to measure and whether the
 * computer is under strain. Each function reads the settings or readings handed to it and
 * remembers nothing, so the calls need no order and a changed setting counts at the next call.
 */
#include "Korvista/Models/App/MonitorPacing.hpp"

#include <algorithm>

#include "Korvista/Models/App/AppPresence.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista::MonitorPacing {

double initialInterval(const Defaults& defaults) {
    const double stored = defaults.getDouble("sampleInterval").value_or(0);
    return stored > 0 ? stored : defaultInterval;
}

double effectiveInterval(double interval, Visibility v, const Defaults& defaults) {
    if (v.windowVisible || v.panelVisible || v.recordingActive) return interval;
    double background = defaults.getDouble(Performance::backgroundIntervalKey).value_or(0);
    if (!(background > 0)) background = defaultBackgroundInterval;
    // The larger value wins, so the background setting can slow sampling but not speed it up: 2
    // against 5 gives 5, 10 against 5 stays 10.
    return std::max(interval, background);
}

SystemSampler::Options samplerOptions(const Defaults& defaults, Visibility v, bool sensorsInBackground) {
    SystemSampler::Options o;
    o.perProcessNetwork = Performance::flag(defaults, Performance::perAppNetwork);
    o.perProcessGPU = Performance::flag(defaults, Performance::perAppGPU);
    o.sensors = Performance::flag(defaults, Performance::sensors);
    o.sensorsInBackground = sensorsInBackground;
    o.chip = Performance::flag(defaults, Performance::chip);
    o.drives = Performance::flag(defaults, Performance::drives);
    o.networkDetails = Performance::flag(defaults, Performance::networkDetails);
    o.background = !v.windowVisible && !v.panelVisible;
    return o;
}

bool isUnderStrain(const SystemSnapshot& snapshot, const LiveHistory& history) {
    // An unmeasured pressure or heat is no strain.
    if (snapshot.memory.pressure == MemoryPressure::critical) return true;
    if (snapshot.thermal == ThermalLevel::serious || snapshot.thermal == ThermalLevel::critical) return true;
    const auto values = history.cpu.values();
    // With fewer than five values, end() - 5 would point before the first one; a short history is
    // therefore no strain.
    if (values.size() < 5) return false;
    return std::all_of(values.end() - 5, values.end(), [](double v) { return v > 90; });
}

}  // namespace korvista::MonitorPacing
