#pragma once

#include <vector>

#include "Korvista/Models/MenuBarItemConfig.hpp"
#include "Korvista/Models/MenuBarReading.hpp"

namespace korvista {

class AppServices;
class Monitor;

// The tray item list in the application's settings, and the readings of the live monitor.
namespace MenuBarItems {
// Makes the store's change notice the application's "KorvistaMenuBarItemsChanged" signal; once per process.
void connectSignal();
// MenuBarItemStore over the application's settings.
std::vector<MenuBarItemConfig> load();
void save(const std::vector<MenuBarItemConfig>& items);
// The item's reading from the monitor's latest snapshot and series and the services' accessory batteries.
ModuleReading read(const MenuBarItemConfig& config, const Monitor& monitor, const AppServices& services,
                   double now);
}  // namespace MenuBarItems

}  // namespace korvista
