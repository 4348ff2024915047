#pragma once

#include <QMetaObject>
#include <functional>

namespace korvista {

// Closing the last window leaves the application running in its tray items. With no tray host to show
// them nothing could reach the application any more, so then closing the last window quits. The tray is
// asked at each close, so a tray host that appears later gives the usual behaviour.
struct QuitWithoutTray {
    std::function<bool()> trayAvailable;  // QSystemTrayIcon::isSystemTrayAvailable when empty
    std::function<void()> quit;           // QCoreApplication::quit when empty

    // Watches the application's last window closing. Main thread only; once, after the QApplication.
    QMetaObject::Connection install() const;
};

}  // namespace korvista
