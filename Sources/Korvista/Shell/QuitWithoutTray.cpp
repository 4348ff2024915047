/*
 * Takes over the decision Qt would make when the last window closes. Each close is judged from the
 * current presence and tray, and ends in staying, returning to the taskbar or quitting.
 */
#include "Korvista/Shell/QuitWithoutTray.hpp"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace korvista {

QMetaObject::Connection QuitWithoutTray::install() const {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application nothing is changed and the returned connection is empty.
    if (app == nullptr) return {};
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The callbacks are copied into the connection, so this object may go away after the call.
    // With the application as context, the connection ends with it.
    return QObject::connect(app, &QGuiApplication::lastWindowClosed, app, [self = *this, app] {
        const bool tray =
            self.trayAvailable ? self.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
        switch (Presence::lastWindowClosed(self.presence ? self.presence() : AppPresence::both, tray)) {
            case Presence::LastWindow::keepInTray: return;
            case Presence::LastWindow::keepInTaskbar:
                // After the close has finished, so the window is not shown again while it is being hidden.
                if (self.keepInTaskbar) QTimer::singleShot(0, app, self.keepInTaskbar);
                return;
            case Presence::LastWindow::quit:
                if (self.quit)
                    self.quit();
                else
                    QCoreApplication::quit();
                return;
        }
    });
}

}  // namespace korvista
