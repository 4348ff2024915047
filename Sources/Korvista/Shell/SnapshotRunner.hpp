#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QWidget;

namespace korvista {

class AppServices;
class PipelineServices;
class PageRequest;
class Clock;
class Defaults;
class MonitorReader;

// Renders the application to PNG files when KORVISTA_SNAPSHOTS names an output folder: after a warm-up it
// selects each page of KORVISTA_PAGES in the main window, waits KORVISTA_PAGE_WAIT seconds, draws the
// window's content at twice its size into "<folder>/<key with ':' as '-'>.png", then makes the offscreen
// renders in a fixed order (tray panel tabs, tray widget gallery, settings panes, share cards, notch panel,
// the sheets of the other computers, desktop widgets) and asks the application to quit. With KORVISTA_FILM it
// films the graphics page around a run of the graphics cause finder instead. Main thread only.
class SnapshotRunner {
public:
    // The offscreen renders that follow the page captures, each given by the part of the application that
    // draws it, and the tray's log line; one left empty is skipped.
    struct Renders {
        // The diagnostics line of the tray items: how many are configured and shown. Every run writes it.
        std::function<void()> logStatusItems;
        std::function<void(const std::string& folder)> panelTabs;
        std::function<void(bool dark, const std::string& path)> widgetGallery;
        // A new settings window showing the pane `settingsTab` names; the run borrows that setting.
        std::function<std::unique_ptr<QWidget>()> settingsWindow;
        Defaults* defaults = nullptr;
        // The share card of the latest reading as PNG; empty when it could not be drawn.
        std::function<QByteArray(bool dark)> shareCard;
        std::function<void(const std::string& folder)> notch;
        std::function<void(const std::string& folder)> otherMacs;
        std::function<void(const std::string& folder)> widgetImages;
    };

    // What the film works with. The run fills it from the application; tests script it.
    struct FilmEnvironment {
        std::function<void()> showGPUPage;  // selects the graphics page and brings the application forward
        std::function<QWidget*()> mainWindow;
        std::function<bool()> finderRunning;
        std::function<void()> startFinder;
        const Clock* clock = nullptr;  // its wall time measures the lead and the afterglow
        std::function<void(double seconds, std::function<void()> next)> after;
        std::optional<std::string> lead;  // KORVISTA_FILM_LEAD
    };

    // Pages are selected through `pageRequest`; a KORVISTA_RECORD_SECONDS recording and the film's finder run
    // through `services`.
    SnapshotRunner(AppServices& services, PageRequest& pageRequest);
    ~SnapshotRunner();

    // True while KORVISTA_SNAPSHOTS is set (read anew on every call; any thread).
    static bool isActive();
    // Set before runIfRequested.
    void setRenders(Renders renders);
    // Called once at the end of the launch: applies KORVISTA_APPEARANCE and starts the run when asked.
    void runIfRequested();
    // The page-selection notification's name.
    static constexpr const char* selectNotification = "KorvistaSelectPage";

    // Draws the widget into a bitmap of twice its size and writes it as PNG; silent on failure.
    static void save(QWidget* view, const std::string& path);

    // Every tray module drawn in every style it offers, and a row of battery states, on a light or dark
    // background (the ink follows), written to `path`.
    static void snapshotWidgetGallery(bool dark, const std::string& path, const MonitorReader& monitor,
                                      const PipelineServices& services);

    // The offscreen renders into `folder`, one after the other in their fixed order.
    static void render(const Renders& renders, const std::string& folder);

    // Films the main window into "<folder>/frame-NNNNN.png": the graphics page is selected, and 2 s later the
    // window is filmed at 15 frames a second at most for the lead, while the finder runs and for 5 s after
    // its result; the system log gets the frame numbers of the run's start and of its result. `done` is
    // called at the end, also when no main window was found (then nothing is filmed or logged).
    static void film(const std::string& folder, FilmEnvironment env, std::function<void()> done);

private:
    AppServices& services_;
    PageRequest& pageRequest_;
    Renders renders_;
    std::unique_ptr<QObject> run_;  // the run in progress; its timers end with it
};

}  // namespace korvista
