#include <QApplication>

#include "Korvista/Shell/AppContext.hpp"
#include "Korvista/Shell/AppDelegate.hpp"
#include "Korvista/Shell/QuitSignals.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvista"));
    QApplication::setApplicationVersion(QStringLiteral(KORVISTA_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Korvista"));
    QApplication::setDesktopFileName(QStringLiteral("Korvista"));
    // Closing the last window leaves the tray items and the sampling running.
    QApplication::setQuitOnLastWindowClosed(false);

    korvista::QuitSignals quitSignals;
    // Everything the application runs, in start order; it is taken down in quit order when main returns.
    korvista::AppContext context;
    korvista::AppDelegate delegate(context);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &korvista::AppDelegate::willTerminate);
    delegate.didFinishLaunching();
    // The screenshot run chooses the look before the main window is built.
    context.snapshots.runIfRequested();
    context.windows.showAtLaunch();
    return QApplication::exec();
}
