#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "KorvistaVersion.hpp"
#include "KorvistaWidgets/WidgetHost.hpp"
#include "WidgetData/WidgetStore.hpp"

namespace {

int quitPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = write(quitPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Only X11 lets a window keep below the others and stay where it was put: under a Wayland session with
    // XWayland the tiles go through it. Without X11 they are plain frameless windows the compositor places.
    const bool x11 = std::getenv("DISPLAY") != nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr;
    if (x11) setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvistaWidgets"));
    QApplication::setApplicationVersion(QString::fromUtf8(
        korvista::buildVersion.data(), static_cast<qsizetype>(korvista::buildVersion.size())));
    QApplication::setQuitOnLastWindowClosed(false);
    if (!x11 && std::getenv("WAYLAND_DISPLAY") != nullptr)
        std::fprintf(stderr, "KorvistaWidgets: no X11 display; the compositor places the widgets\n");

    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGTERM, onTerminate);
        std::signal(SIGINT, onTerminate);
    }

    korvista::WidgetHost::Options options;
    options.file = korvista::WidgetStore::fileURL(korvista::WidgetStore::containerURL());
    korvista::WidgetHost host(std::move(options));
    host.start();
    // Closing the gallery with no widget placed leaves nothing to show.
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&host] {
        if (host.placed().empty()) QCoreApplication::quit();
    });
    return QApplication::exec();
}
