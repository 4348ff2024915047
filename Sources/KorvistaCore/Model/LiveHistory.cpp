#include "KorvistaCore/Model/LiveHistory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace korvista {

namespace {
constexpr std::size_t kValuesShown = 300;
}

bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}

void Series::append(double value) {
    const auto before = static_cast<std::int64_t>(history.size());
    history.push_back(value);
    if (before >= capacity) {
        const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0));
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

std::vector<double> Series::values() const {
    if (history.size() <= kValuesShown) return history;
    return {history.end() - static_cast<std::ptrdiff_t>(kValuesShown), history.end()};
}

std::vector<double> Series::readings() const {
    auto shown = values();
    std::erase_if(shown, [](double v) { return !std::isfinite(v); });
    return shown;
}

double Series::average() const {
    const auto shown = readings();
    if (shown.empty()) return 0;
    return std::accumulate(shown.begin(), shown.end(), 0.0) / static_cast<double>(shown.size());
}

void appendPerApp(std::map<std::string, Series>& series, const std::vector<AppGroup>& apps,
                  const std::function<double(const AppGroup&)>& value) {
    appendPerApp(series, apps, value, LiveHistory::appCapacity);
}

void appendPerApp(std::map<std::string, Series>& series, const std::vector<AppGroup>& apps,
                  const std::function<double(const AppGroup&)>& value, std::int64_t capacity) {
    // Runs on every tick for every app, twice on the main thread: the apps in id order walk the series
    // once, so no id is copied and each is compared a few times, not looked up in a tree three times over.
    // An id listed twice appends both values, in the apps' order.
    std::vector<const AppGroup*> byID;
    byID.reserve(apps.size());
    for (const auto& app : apps) byID.push_back(&app);
    std::stable_sort(byID.begin(), byID.end(),
                     [](const AppGroup* a, const AppGroup* b) { return a->id < b->id; });
    auto at = series.begin();
    for (std::size_t i = 0; i < byID.size(); ++i) {
        const AppGroup& app = *byID[i];
        while (at != series.end() && at->first < app.id) at = series.erase(at);
        if (at == series.end() || at->first != app.id) at = series.emplace_hint(at, app.id, Series(capacity));
        at->second.append(value(app));
        if (i + 1 == byID.size() || byID[i + 1]->id != app.id) ++at;
    }
    series.erase(at, series.end());
}

void LiveHistory::append(const SystemSnapshot& s) {
    cpu.append(s.cpu.user + s.cpu.system);
    cpuUser.append(s.cpu.user);
    cpuSystem.append(s.cpu.system);
    memory.append(static_cast<double>(s.memory.app + s.memory.wired + s.memory.compressed));
    // The graphics as the temperature below: a tick without a load reading is a gap, not 0 %.
    if (s.gpu)
        gpu.append(s.gpu->utilization);
    else if (!gpu.history.empty())
        gpu.append(std::numeric_limits<double>::quiet_NaN());
    diskRead.append(s.disk.readRate);
    diskWrite.append(s.disk.writeRate);
    netIn.append(s.network.inRate);
    netOut.append(s.network.outRate);
    if (s.battery) {
        battery.append(s.battery->percent);
        // Without a system reading the drain from the battery stands for the machine's draw; while it
        // charges nothing measures the draw (the common case on Linux), and the tick is a gap, not 0 W.
        if (s.battery->systemPower)
            power.append(*s.battery->systemPower);
        else if (s.battery->batteryPower < 0)
            power.append(-s.battery->batteryPower);
        else
            power.append(std::numeric_limits<double>::quiet_NaN());
    }
    // Once read, a tick without a reading is a gap: the line ends where reading stopped instead of carrying
    // the last reading on to now.
    if (s.sensors.cpuTemperature)
        cpuTemperature.append(*s.sensors.cpuTemperature);
    else if (!cpuTemperature.history.empty())
        cpuTemperature.append(std::numeric_limits<double>::quiet_NaN());

    appendPerApp(appCPU, s.apps, [](const AppGroup& app) { return app.cpuPercent; });
    appendPerApp(appMemory, s.apps, [](const AppGroup& app) { return static_cast<double>(app.memory); });
}

}  // namespace korvista
