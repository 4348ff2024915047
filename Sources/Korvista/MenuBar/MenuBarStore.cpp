#include "Korvista/MenuBar/MenuBarStore.hpp"

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/Monitor.hpp"

namespace korvista::MenuBarItems {

ModuleReading read(const MenuBarItemConfig& config, const Monitor& monitor, const AppServices& services,
                   double now) {
    return ModuleReading::read(config, monitor.snapshot(), monitor.history(), services.accessories(), now);
}

}  // namespace korvista::MenuBarItems
