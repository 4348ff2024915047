#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Desktop/DesktopBus.hpp"

namespace korvista {

// What the diagnosis page asks of the desktop session: a restart and the power settings.
class SessionActions final : public QObject {
    Q_OBJECT
public:
    // Which service took a restart request; none when every one refused or was missing.
    enum class Restarter { none, gnome, plasma, logind };

    // Runs work off the main thread.
    using Runner = std::function<void(std::function<void()>)>;

    SessionActions(platform::DesktopBus session, platform::DesktopBus system, Runner run,
                   QObject* parent = nullptr);
    // On the user's session bus and the system bus.
    explicit SessionActions(Runner run, QObject* parent = nullptr);

    // Asks the desktop's session manager to restart (GNOME, then Plasma), which lets the apps ask to save;
    // else logind, interactively so polkit may ask for a password. Returns at once: the calls go out on the
    // runner, and `done` gets the one that accepted on the main thread while this object lives.
    void restart(std::function<void(Restarter)> done = {});

    // The desktop's power settings panel, by its desktop entry: GNOME's, then Plasma's. Nothing without one.
    // The entry is started on `run` (a background runner) with gio.
    static std::string powerPanelEntry(const std::vector<std::string>& dataFolders);
    static void openPowerSettings(const std::function<void(std::function<void()>)>& run);

private:
    platform::DesktopBus session_;
    platform::DesktopBus system_;
    Runner run_;
};

}  // namespace korvista
