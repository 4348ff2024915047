#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "Korvista/App/MainThread.hpp"
#include "Korvista/Shell/AppContext.hpp"
#include "Korvista/Shell/AppDelegate.hpp"
#include "Korvista/Shell/AppWindows.hpp"
#include "Korvista/Shell/QuitSignals.hpp"
#include "Korvista/Shell/QuitWithoutTray.hpp"
#include "Korvista/Shell/Restart.hpp"
#include "Korvista/Shell/SettingsTestHooks.hpp"
#include "Korvista/Shell/SingleInstance.hpp"
#include "KorvistaCore/History/HistoryReader.hpp"
#include "KorvistaVersion.hpp"

namespace {

// The application from start to the end of its quit sequence; every object is gone when it returns.
int run(int& argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvista"));
    QApplication::setApplicationVersion(QString::fromUtf8(
        korvista::buildVersion.data(), static_cast<qsizetype>(korvista::buildVersion.size())));
    QApplication::setOrganizationName(QStringLiteral("Korvista"));
    QApplication::setDesktopFileName(QStringLiteral("Korvista"));
    // The history's reads wait for its queue: none may hold the windows.
    korvista::HistoryReader::setMainThreadCheck(&korvista::onMainThread);

    // A later launch only asks the running instance for its window. A capture run of the pages is a tool
    // run beside whatever the user has open, so it claims nothing.
    korvista::SingleInstance instance;
    if (!korvista::SnapshotRunner::isActive()) {
        switch (instance.claim()) {
            case korvista::SingleInstance::Claim::running: break;
            case korvista::SingleInstance::Claim::handedOver: return 0;
            case korvista::SingleInstance::Claim::noAnswer:
                std::fputs("Korvista is already running but does not answer.\n", stderr);
                return 1;
        }
    }
    korvista::QuitSignals quitSignals;
    // Everything the application runs, in start order; it is taken down in quit order when main returns.
    korvista::AppContext context;
    const auto presence = [&context] { return korvista::Presence::current(context.defaults); };
    // Closing the last window leaves the tray items and the sampling running, when there is a tray; with
    // the taskbar alone the main window stays there.
    korvista::QuitWithoutTray{{}, presence, [&context] { context.windows.keepInTaskbar(); }, {}}.install();
    // Ctrl+Q in every window, and the taskbar entries the presence asks for.
    korvista::AppWindows windows({[presence] {
                                      return korvista::Presence::skipsTaskbar(
                                          presence(), QSystemTrayIcon::isSystemTrayAvailable());
                                  },
                                  {}});
    windows.install();
    QObject::connect(&context.appSignals, &korvista::AppSignals::menuBarItemsChanged, &windows,
                     &korvista::AppWindows::refreshTaskbar);
    korvista::AppDelegate delegate(context);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &korvista::AppDelegate::willTerminate);
    QObject::connect(&instance, &korvista::SingleInstance::activated, &delegate,
                     [&context] { context.windows.openMain(std::nullopt); });
    delegate.didFinishLaunching();
    korvista::runSettingsTestHooks(context);
    // The screenshot run chooses the look before the main window is built.
    context.snapshots.runIfRequested();
    context.windows.showAtLaunch(delegate.mainWindowAtLaunch());
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0) korvista::Restart::keepName(argv[0]);
    // Qt takes its own options out of argv; a restart passes them on again.
    const std::vector<std::string> arguments(argv, argv + argc);
    const int status = run(argc, argv);
    // A stop asked while the quit sequence ran ends the program instead of starting it again. From here
    // on SIGTERM and SIGINT have their default action again, so one that comes now ends it too.
    if (korvista::Restart::requested() && !korvista::QuitSignals::received())
        korvista::Restart::exec(arguments);
    return status;
}
