#include "Korvista/Shell/QuitWithoutTray.hpp"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace korvista {

QMetaObject::Connection QuitWithoutTray::install() const {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return {};
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return QObject::connect(
        app, &QGuiApplication::lastWindowClosed, app, [available = trayAvailable, quit = quit] {
            const bool tray = available ? available() : QSystemTrayIcon::isSystemTrayAvailable();
            if (tray) return;
            if (quit)
                quit();
            else
                QCoreApplication::quit();
        });
}

}  // namespace korvista
