#pragma once

#include <QObject>
#include <QString>

#include "Korvista/Models/AppPresence.hpp"

namespace korvista {

// The application's in-process change signals, delivered on the main thread.
class AppSignals final : public QObject {
    Q_OBJECT
public:
    static AppSignals& shared();

signals:
    // "KorvistaPerformanceChanged": a performance switch changed; the monitor re-reads its options and pace.
    void performanceChanged();
    // "KorvistaMenuBarItemsChanged": the tray items or the presence changed.
    void menuBarItemsChanged();
    // "KorvistaSelectPage": a page of the main window is asked for.
    void selectPage(const QString& page);

private:
    AppSignals() = default;
};

// Makes a new presence take effect at once, right after the settings pane stored it: the tray controller
// rebuilds its items (none for dockOnly) and the monitor re-reads its sampler options. There is no dock icon
// to switch on this desktop.
void applyPresence(AppPresence presence);

}  // namespace korvista
