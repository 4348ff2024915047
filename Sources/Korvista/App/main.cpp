#include <QApplication>

#include "Korvista/App/AppDelegate.hpp"
#include "Korvista/App/QuitSignals.hpp"
#include "Korvista/App/SnapshotRunner.hpp"
#include "Korvista/Views/WindowOpener.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvista"));
    QApplication::setApplicationVersion(QStringLiteral(KORVISTA_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Korvista"));
    QApplication::setDesktopFileName(QStringLiteral("Korvista"));
    // Closing the last window leaves the tray items and the sampling running.
    QApplication::setQuitOnLastWindowClosed(false);

    korvista::QuitSignals quitSignals;
    korvista::AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &korvista::AppDelegate::willTerminate);
    delegate.didFinishLaunching();
    // The screenshot run chooses the look before the main window is built.
    korvista::SnapshotRunner::runIfRequested();
    korvista::WindowOpener::showAtLaunch();
    return QApplication::exec();
}
