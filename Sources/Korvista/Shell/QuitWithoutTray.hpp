#pragma once

#include <QMetaObject>
#include <functional>

#include "Korvista/Models/App/AppPresence.hpp"

namespace korvista {

// Closing the last window leaves the application running in its tray items. With the taskbar alone (no tray
// items) the main window comes back minimized, so its taskbar entry stays and the application keeps
// measuring. With no tray host and no taskbar choice nothing could reach the application any more, so then
// closing the last window quits. The presence and the tray are asked at each close, so a change of either
// since the launch counts.
struct QuitWithoutTray {
    std::function<bool()> trayAvailable;    // QSystemTrayIcon::isSystemTrayAvailable when empty
    std::function<AppPresence()> presence;  // both when empty
    std::function<void()> keepInTaskbar;    // shows the main window minimized
    std::function<void()> quit;             // QCoreApplication::quit when empty

    // Watches the application's last window closing. Main thread only; once, after the QApplication.
    QMetaObject::Connection install() const;
};

}  // namespace korvista
