#include "Korvista/App/AppDelegate.hpp"

#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/App/QtDefaults.hpp"
#include "Korvista/App/Updates.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "Korvista/MenuBar/MenuBarStartup.hpp"
#include "Korvista/Models/AppLaunch.hpp"
#include "Korvista/Models/AppPresence.hpp"
#include "Korvista/Sharing/ShareServer.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

void AppDelegate::didFinishLaunching() {
    if (launched_) return;
    launched_ = true;
    auto& defaults = QtDefaults::shared();
    // The presence decides where the application shows itself; with no dock on this desktop it only decides
    // whether the tray items show, which the tray controller reads itself.
    (void)Presence::current(defaults);

    AppLaunch::applyUnitPreferences(defaults);
    Format::setLocale(QLocale::system().name().toStdString());
    Updates::shared();
    AppServices::shared().attach(Monitor::shared(), &WidgetPublisher::shared());
    Monitor::shared().start();
    // Every launch, the screenshot mode included: the switch alone decides whether it listens.
    ShareServer::shared().start();
    // The tray items observe the monitor after the services object and the widget publisher.
    MenuBarStartup::start();

    // A main window titled "Korvista" opens hidden when asked; the first such window is hidden once the
    // launch work is done.
    if (AppLaunch::opensHidden(std::getenv("KORVISTA_HIDDEN") != nullptr, defaults)) {
        QTimer::singleShot(0, this, [] {
            if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->windowTitle() == QLatin1String("Korvista")) {
                    window->hide();
                    break;
                }
            }
        });
    }
}

void AppDelegate::willTerminate() {
    if (terminated_ || !launched_) return;
    terminated_ = true;
    ShareServer::shared().stop();
    Monitor::shared().stop();
    AppServices::shared().prepareForQuit();
    QtDefaults::shared().sync();
}

}  // namespace korvista
