#pragma once

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/HelperClient.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/App/NotificationCenter.hpp"
#include "Korvista/App/NotificationHandler.hpp"
#include "Korvista/App/QtDefaults.hpp"
#include "Korvista/App/Updates.hpp"
#include "Korvista/App/WakeSourceWatch.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "Korvista/MenuBar/MenuBarLayoutStatus.hpp"
#include "Korvista/MenuBar/MenuBarPanel.hpp"
#include "Korvista/MenuBar/MenuBarSession.hpp"
#include "Korvista/MenuBar/StatusItemsController.hpp"
#include "Korvista/Sharing/RemoteMachines.hpp"
#include "Korvista/Sharing/ShareServer.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "Korvista/Shell/WindowOpener.hpp"
#include "Korvista/Views/Notch/NotchViews.hpp"
#include "Korvista/Views/Settings/SettingsPlaces.hpp"
#include "Korvista/Views/Settings/SettingsView.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"

namespace korvista {

// Every long-lived object of the application, made once in main() after the QApplication and handed on by
// reference: views and the tray get what they need through their constructors. The members are declared in
// the order the launch starts them, so the compiler destroys them in quit order: the windows and the tray
// first, then the share server, the monitor (sampling stops, a sample in progress is waited for), the widget
// publisher, the services, the notifications and last the settings. Main thread only.
class AppContext {
public:
    AppContext();
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // The settings window, made on first use.
    SettingsView& settingsView();
    // What the settings window is made with.
    SettingsEnvironment settingsEnvironment();

    QtDefaults defaults;
    // The slow work that has no queue of its own; drained at quit, before the services write their last.
    BackgroundQueue background{"at.quorvel.korvista.background"};
    AppSignals appSignals;
    Updates updates;
    NotificationCenter notificationCenter;
    NotificationHandler notificationHandler;
    AppServices services;
    WidgetPublisher widgets;
    Monitor monitor;
    HelperClient helper;
    ShareServer share;
    RemoteMachines remote;
    PageRequest pageRequest;
    PageRegistry pages;
    // The parts of the settings window that other parts of the application provide.
    SettingsPlaces settingsPlaces;
    WindowOpener windows;
    // Made when it is first opened.
    std::unique_ptr<SettingsView> settingsWindow;
    MenuBarLayoutStatus menuBarStatus;
    MenuBarSession menuBarSession;
    WakeSourceWatch wakeSources;
    MenuBarPanel::Context panel;
    StatusItemsController statusItems;
    SnapshotRunner snapshots;
    // Started after the tray items, so it observes the monitor after them.
    NotchController notch;
};

}  // namespace korvista
