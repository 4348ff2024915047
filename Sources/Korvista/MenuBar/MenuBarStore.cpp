/*
 * Combines the monitor's data and the accessories into one item's reading, with a separate path
 * until the first sample arrives.
 */
#include "Korvista/MenuBar/MenuBarStore.hpp"

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"

namespace korvista::MenuBarItems {

ModuleReading read(const MenuBarItemConfig& config, const MonitorReader& monitor,
                   const PipelineServices& services, double now) {
    auto reading =
        ModuleReading::read(config, monitor.snapshot(), monitor.history(), services.accessories(), now);
    // The reading is moved from here, so this branch must return at once.
    if (monitor.sampleCount() == 0)
        return MenuBarReading::beforeFirstReading(config.module, std::move(reading));
    return reading;
}

}  // namespace korvista::MenuBarItems
