#pragma once

#include <QObject>
#include <QString>

#include "Korvista/Models/App/AppPresence.hpp"

namespace korvista {

// The application's in-process change signals, delivered on the main thread. The application context owns
// the one instance and hands it to whoever sends or listens.
class AppSignals final : public QObject {
    Q_OBJECT
public:
    AppSignals() = default;

signals:
    // "KorvistaPerformanceChanged": a performance switch changed; the monitor re-reads its options and pace.
    void performanceChanged();
    // "KorvistaMenuBarItemsChanged": the tray items or the presence changed.
    void menuBarItemsChanged();
    // The tray panel's settings changed; open panels read them again.
    void panelSettingsChanged();
    // The Window pane changed a setting of the main window (text size, density, pages, cards, chart span).
    void mainWindowSettingsChanged();
};

// Makes a new presence take effect at once, right after the settings pane stored it: the tray controller
// rebuilds its items (none for dockOnly) and the monitor re-reads its sampler options. There is no dock icon
// to switch on this desktop.
void applyPresence(AppSignals& appSignals, AppPresence presence);

}  // namespace korvista
