#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace korvista {

class AppServices;
class AppSignals;
class Monitor;

// Renders the application's pages to PNG files when KORVISTA_SNAPSHOTS names an output folder: after a
// warm-up it selects each page of KORVISTA_PAGES in the main window, waits KORVISTA_PAGE_WAIT seconds, draws
// the window's content at twice its size into "<folder>/<key with ':' as '-'>.png", runs the steps other
// parts added, then asks the application to quit. Main thread only.
class SnapshotRunner {
public:
    // Pages are selected through `appSignals`; a KORVISTA_RECORD_SECONDS recording runs through `services`.
    SnapshotRunner(AppServices& services, AppSignals& appSignals);
    ~SnapshotRunner();

    // True while KORVISTA_SNAPSHOTS is set (read anew on every call; any thread).
    static bool isActive();
    // Called once at the end of the launch: applies KORVISTA_APPEARANCE and starts the run when asked.
    void runIfRequested();
    // The page-selection notification's name.
    static constexpr const char* selectNotification = "KorvistaSelectPage";

    // Draws the widget into a bitmap of twice its size and writes it as PNG; silent on failure.
    static void save(QWidget* view, const std::string& path);

    // Every tray module drawn in every style it offers, and a row of battery states, on a light or dark
    // background (the ink follows), written to `path`.
    static void snapshotWidgetGallery(bool dark, const std::string& path, const Monitor& monitor,
                                      const AppServices& services);

    // Steps other parts of the application add after the page captures (the output folder is passed).
    void addStep(std::function<void(const std::string& folder)> step);

private:
    AppServices& services_;
    AppSignals& signals_;
    std::vector<std::function<void(const std::string&)>> steps_;
    std::unique_ptr<QObject> run_;  // the run in progress; its timers end with it
};

}  // namespace korvista
