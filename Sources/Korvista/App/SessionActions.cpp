#include "Korvista/App/SessionActions.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <filesystem>

#include "Platform/Base/Spawn.hpp"
#include "Platform/Desktop/AppEntries.hpp"

namespace korvista {

namespace {

struct Target {
    SessionActions::Restarter who;
    bool systemBus;
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
};

// In the order they are tried: the session managers first, since they ask the apps to save.
constexpr Target kTargets[] = {
    {SessionActions::Restarter::gnome, false, "org.gnome.SessionManager", "/org/gnome/SessionManager",
     "org.gnome.SessionManager", "Reboot"},
    {SessionActions::Restarter::plasma, false, "org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown",
     "logoutAndReboot"},
    {SessionActions::Restarter::logind, true, "org.freedesktop.login1", "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", "Reboot"},
};

// A polkit question may stay open a while.
constexpr int kCallTimeoutMs = 120'000;

}  // namespace

SessionActions::SessionActions(QDBusConnection session, QDBusConnection system, QObject* parent)
    : QObject(parent), session_(std::move(session)), system_(std::move(system)) {}

void SessionActions::restart(std::function<void(Restarter)> done) {
    tryRestart(0, std::move(done));
}

void SessionActions::tryRestart(std::size_t index, std::function<void(Restarter)> done) {
    if (index >= std::size(kTargets)) {
        if (done) done(Restarter::none);
        return;
    }
    const Target& t = kTargets[index];
    QDBusConnection& bus = t.systemBus ? system_ : session_;
    const QString service = QString::fromLatin1(t.service);
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service).value()) {
        tryRestart(index + 1, std::move(done));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QString::fromLatin1(t.path), QString::fromLatin1(t.interface),
                                       QString::fromLatin1(t.method));
    if (t.who == Restarter::logind) call << true;  // interactive: polkit may ask
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, index, who = t.who, done = std::move(done)](QDBusPendingCallWatcher* w) mutable {
                w->deleteLater();
                if (w->isError())
                    tryRestart(index + 1, std::move(done));
                else if (done)
                    done(who);
            });
}

std::string SessionActions::powerPanelEntry(const std::vector<std::string>& dataFolders) {
    for (const auto& folder : dataFolders)
        for (const char* name : {"gnome-power-panel.desktop", "kcm_powerdevilprofilesconfig.desktop"}) {
            const auto path = std::filesystem::path(folder) / "applications" / name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec)) return path.string();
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
