#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvista {

class AppServices;
class BackgroundQueue;
class AppSignals;
class Defaults;
class Monitor;
class PageRegistry;
class PageRequest;

// What the views work with, handed to each view by its constructor. The application context owns every
// object named here and outlives the views.
struct ViewContext {
    Monitor& monitor;
    AppServices& services;
    Defaults& defaults;
    AppSignals& appSignals;
    PageRequest& pageRequest;
    PageRegistry& pages;
    // Slow reads of the views (a process's details, host names, the public address, searches and totals of
    // the disk map); drained at quit.
    BackgroundQueue& background;
    // Opens the settings window, on a tab when one is named.
    std::function<void(const std::optional<std::string>& tab)> openSettings;
    // The share-card export and the dashboard copy, provided by the sharing views; none yet.
    std::function<void(bool dark)> exportShareCard;
    std::function<void()> copyDashboard;
    // The snapshot runner renders the pages: the main window counts as seen even off screen.
    bool snapshotMode = false;
};

}  // namespace korvista
