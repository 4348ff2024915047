#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvista {

class AppSignals;
class AppVolumeController;
class BackgroundQueue;
class Defaults;
class DiagnosisServices;
class Monitor;
class PageRegistry;
class PageRequest;
class PipelineServices;
class StatusServices;
class StorageServices;

// What the views work with, handed to each view by its constructor: the monitor, the services by topic and
// what every page shares. The application context owns every object named here and outlives the views.
struct ViewContext {
    Monitor& monitor;
    // What the tick pipeline published, its commands and the history.
    PipelineServices& pipeline;
    // The disk map, per-app storage, clean-up, duplicates, System Data and the speed test.
    StorageServices& storage;
    // Hangs, freezes, the graphics cause finder and the check-up.
    DiagnosisServices& diagnosis;
    // Startup items, security, backups and the microphone and camera users.
    StatusServices& status;
    // The per-app volume, made on first use.
    std::function<AppVolumeController&()> volume;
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
