#include "Korvista/MenuBar/MenuBarStore.hpp"

#include <mutex>

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/App/QtDefaults.hpp"

namespace korvista::MenuBarItems {

void connectSignal() {
    static std::once_flag once;
    std::call_once(
        once, [] { MenuBarItemStore::observe([] { emit AppSignals::shared().menuBarItemsChanged(); }); });
}

std::vector<MenuBarItemConfig> load() {
    connectSignal();
    return MenuBarItemStore::load(QtDefaults::shared());
}

void save(const std::vector<MenuBarItemConfig>& items) {
    connectSignal();
    MenuBarItemStore::save(QtDefaults::shared(), items);
}

ModuleReading read(const MenuBarItemConfig& config, const Monitor& monitor, const AppServices& services,
                   double now) {
    return ModuleReading::read(config, monitor.snapshot(), monitor.history(), services.accessories(), now);
}

}  // namespace korvista::MenuBarItems
