#include "Korvista/MenuBar/MenuBarStore.hpp"

#include "Korvista/App/Monitor.hpp"
#include "Korvista/App/PipelineServices.hpp"

namespace korvista::MenuBarItems {

ModuleReading read(const MenuBarItemConfig& config, const Monitor& monitor, const PipelineServices& services,
                   double now) {
    return ModuleReading::read(config, monitor.snapshot(), monitor.history(), services.accessories(), now);
}

}  // namespace korvista::MenuBarItems
