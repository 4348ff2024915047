#pragma once

#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"

namespace korvista {

class PipelineServices;
class MonitorReader;

// The tray items' readings of the live monitor.
namespace MenuBarItems {
// The item's reading from the monitor's latest snapshot and series and the services' accessory batteries.
ModuleReading read(const MenuBarItemConfig& config, const MonitorReader& monitor,
                   const PipelineServices& services, double now);
}  // namespace MenuBarItems

}  // namespace korvista
