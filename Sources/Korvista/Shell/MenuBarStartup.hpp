#pragma once

#include <string>

#include "Korvista/MenuBar/MenuBarPanel.hpp"

namespace korvista {

class Defaults;
class StatusItemsController;

// The tray's part of the application's launch.
namespace MenuBarStartup {

// Starts the tray items controller (after the monitor has started).
void start(StatusItemsController& controller);

// The snapshot run's log line of the tray: how many items are configured and how many tray icons show.
void logStatusItems(const StatusItemsController& controller, Defaults& defaults);

// The snapshot run's step: draws every tab of a fresh panel, never shown, to "<folder>/menubar-<tab>.png" at
// twice its fitting size. The stored panel tab is set to each tab in turn and put back afterwards
// ("overview" when none was stored).
void capturePanels(const std::string& folder, const MenuBarPanel::Context& panel);

}  // namespace MenuBarStartup

}  // namespace korvista
