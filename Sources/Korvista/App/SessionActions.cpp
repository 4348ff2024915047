/*
 * Passes a restart request to the first desktop or system service that accepts it, and opens the
 * desktop's power settings. Both do their blocking work inside a runner supplied by the caller.
 * The restart walks a fixed table of bus methods and posts the result back through the application
 * object; the settings panel is found as a desktop entry file and launched with gio.
 */
#include "Korvista/App/SessionActions.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <filesystem>

#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Desktop/AppEntries.hpp"

namespace korvista {

namespace {

struct Target {
    SessionActions::Restarter who;
    bool systemBus;
    platform::BusMethod method;
};

// In the order they are tried: the session managers first, since they ask the apps to save.
constexpr Target kTargets[] = {
    {SessionActions::Restarter::gnome,
     false,
     {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "Reboot"}},
    {SessionActions::Restarter::plasma,
     false,
     {"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logoutAndReboot"}},
    {SessionActions::Restarter::logind,
     true,
     {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Reboot"}},
};

// A polkit question may stay open a while.
constexpr double kCallTimeoutSeconds = 120;

}  // namespace

SessionActions::SessionActions(platform::DesktopBus session, platform::DesktopBus system, Runner run,
                               QObject* parent)
    : QObject(parent), session_(std::move(session)), system_(std::move(system)), run_(std::move(run)) {}

SessionActions::SessionActions(Runner run, QObject* parent)
    : SessionActions(platform::DesktopBus::session(), platform::DesktopBus::systemBus(), std::move(run),
                     parent) {}

void SessionActions::restart(std::function<void(Restarter)> done) {
    // The work may outlive this object, so it carries copies of both buses and a guarded pointer
    // instead of using members.
    QPointer<SessionActions> self(this);
    run_([self, session = session_, system = system_, done = std::move(done)]() mutable {
        Restarter who = Restarter::none;
        for (const Target& t : kTargets) {
            const platform::DesktopBus& bus = t.systemBus ? system : session;
            // A service that is not running is passed over rather than started.
            if (!platform::busNameHasOwner(bus, t.method.service)) continue;
            // Only logind's call carries the interactive argument; the session managers' calls go
            // out without it.
            const auto interactive = t.who == Restarter::logind ? std::optional(true) : std::nullopt;
            // A call that does not succeed moves on to the next target: if GNOME's fails and
            // Plasma's service is not on the bus, logind is asked.
            if (platform::callBusMethod(bus, t.method, interactive, kCallTimeoutSeconds)) {
                who = t.who;
                break;
            }
        }
        // Posted to the application rather than to this object, which may be gone by then; the
        // guarded pointer is tested only when the posted call runs.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, who, done = std::move(done)] {
                    if (self && done) done(who);
                },
                Qt::QueuedConnection);
    });
}

std::string SessionActions::powerPanelEntry(const std::vector<std::string>& dataFolders) {
    // Both names are tried in one folder before the next folder, so Plasma's entry in an earlier
    // folder wins over GNOME's in a later one.
    for (const auto& folder : dataFolders)
        for (const char* name : {"gnome-power-panel.desktop", "kcm_powerdevilprofilesconfig.desktop"}) {
            const auto path = std::filesystem::path(folder) / "applications" / name;
            if (const auto info = platform::fileInfo(path); info && info->isRegular()) return path.string();
        }
    return {};
}

void SessionActions::openPowerSettings(const std::function<void(std::function<void()>)>& run) {
    run([] {
        const auto entry = powerPanelEntry(platform::xdgDataFolders());
        const auto gio = platform::resolveTool("/usr/bin/gio");
        if (entry.empty() || gio.empty()) return;
        platform::SpawnOptions options;
        options.timeoutSeconds = 10;
        platform::spawn({gio, "launch", entry}, options);
    });
}

}  // namespace korvista
