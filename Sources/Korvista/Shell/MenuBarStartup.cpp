/*
 * Starts the tray items and gives a snapshot run its tray log line and its pictures of the panel.
 * The pictures come from a new panel for each tab, built off screen in a plain host widget. The
 * tab is handed over through the stored setting, so it has to be written before the panel is
 * built, and the user's own choice is held aside for the length of the loop.
 */
#include "Korvista/Shell/MenuBarStartup.hpp"

#include <fmt/format.h>

#include <QLayout>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <memory>
#include <variant>

#include "Korvista/MenuBar/MenuBarPanel.hpp"
#include "Korvista/MenuBar/StatusItemsController.hpp"
#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista::MenuBarStartup {

void start(StatusItemsController& controller) {
    controller.start();
}

void logStatusItems(const StatusItemsController& controller, Defaults& defaults) {
    // The combined item counts as one icon and each entry's own item as one more; a missing or
    // hidden item adds nothing. A visible combined item with two visible entries logs 3.
    int shown = controller.combined() != nullptr && controller.combined()->isVisible() ? 1 : 0;
    for (const auto& e : controller.entries()) shown += e.item != nullptr && e.item->isVisible() ? 1 : 0;
    platform::log::info(fmt::format("snapshot statusItems: {} configured, {} tray icons",
                                    MenuBarItemStore::load(defaults).size(), shown));
}

void capturePanels(const std::string& folder, const MenuBarPanel::Context& panel) {
    Defaults& defaults = *panel.defaults;

    // Only a string is remembered. A value of another type counts as none stored, so it is
    // replaced by "overview" at the end.
    std::optional<std::string> stored;
    if (const auto v = defaults.value(MenuBarPanelSettings::tabKey);
        v && std::holds_alternative<std::string>(*v))
        stored = std::get<std::string>(*v);
    for (const auto tab : allMenuBarPanelTabs()) {
        defaults.setString(MenuBarPanelSettings::tabKey, std::string(toString(tab)));
        const std::string path = folder + "/menubar-" + std::string(toString(tab)) + ".png";
        // The panel on the window background, filling the whole area.
        auto host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        QPalette palette = host->palette();
        palette.setColor(QPalette::Window, ViewPalette::current().window);
        host->setPalette(palette);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MenuBarPanel(panel));
        // The host is never shown, so no show event lays it out. The first activation settles the
        // size hint the host then takes, and the second places the panel at that size before it is
        // drawn.
        layout->activate();
        host->resize(host->sizeHint());
        layout->activate();
        SnapshotRunner::save(host.get(), path);
    }
    defaults.setString(MenuBarPanelSettings::tabKey, stored.value_or("overview"));
}

}  // namespace korvista::MenuBarStartup
