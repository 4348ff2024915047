/*
 * Gives each followed window a Ctrl+Q action and sets its taskbar state. An application-wide event
 * filter catches windows as they are shown, and install also takes in those already visible, whose
 * show events have passed. Both paths adopt the window first and then set its taskbar state,
 * saying whether it is already shown. A refresh repeats the second step alone.
 */
#include "Korvista/Shell/AppWindows.hpp"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QWidget>
#include <QWindow>

#include "Korvista/App/MainThread.hpp"
#include "Platform/Windows/TaskbarEntry.hpp"

namespace korvista {

namespace {

constexpr const char* kQuitAction = "korvistaQuit";

// Null when there is no GUI application or Qt runs on a platform other than X11, such as Wayland;
// the taskbar step is then skipped.
xcb_connection_t* x11Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return nullptr;
    const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

}  // namespace

AppWindows::AppWindows(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {}

AppWindows::~AppWindows() {
    if (installed_ && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool AppWindows::follows(const QWidget& widget) {
    if (!widget.isWindow()) return false;
    const Qt::WindowType type = widget.windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

void AppWindows::install() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (installed_ || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    installed_ = true;
    QCoreApplication::instance()->installEventFilter(this);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && follows(*window)) {
            adopt(*window);
            setTaskbarEntry(*window, true);
        }
}

void AppWindows::refreshTaskbar() {
    KORVISTA_ASSERT_MAIN_THREAD();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && follows(*window)) setTaskbarEntry(*window, true);
}

bool AppWindows::eventFilter(QObject* watched, QEvent* event) {
    // A window's show event comes before it is mapped: the taskbar state then goes into its own list, which
    // the window manager reads as it maps the window (it drops the list whenever the window is hidden).
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (follows(*widget)) {
            adopt(*widget);
            setTaskbarEntry(*widget, false);
        }
    }
    // The event is only observed: the base class returns false, so the window still gets it.
    return QObject::eventFilter(watched, event);
}

void AppWindows::adopt(QWidget& window) {
    // A window can be shown many times but must get only one action: with two on the same shortcut
    // Qt reports it as ambiguous and triggers neither.
    if (window.property(kQuitAction).toBool()) return;
    window.setProperty(kQuitAction, true);
    auto* quit = new QAction(QStringLiteral("Quit Korvista"), &window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The shortcut works only while its own window is active, so the same keys on several windows
    // do not clash.
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, this, [this] {
        if (env_.quit)
            env_.quit();
        else
            QCoreApplication::quit();
    });
    window.addAction(quit);
}

void AppWindows::setTaskbarEntry(QWidget& window, bool shown) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) return;
    const QWindow* handle = window.windowHandle();
    // A widget has no window handle until its native window is created, and without one there is
    // no id to pass on.
    if (handle == nullptr) return;
    const bool skip = env_.skipTaskbar && env_.skipTaskbar();
    platform::setSkipTaskbar(connection, static_cast<std::uint32_t>(handle->winId()), shown, skip);
}

}  // namespace korvista
