#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace korvista {

// What every window of the application shares, whichever part made it: Ctrl+Q quits the application from any
// of them, and while the presence asks for the tray alone their taskbar entries are left out
// (_NET_WM_STATE_SKIP_TASKBAR on X11; Wayland has no common way, so there they keep their entries). Popups
// (the tray's panel and menus) bring their own Quit. Main thread only.
class AppWindows final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        std::function<bool()> skipTaskbar;  // empty: every window keeps its entry
        std::function<void()> quit;         // empty: QCoreApplication::quit
    };

    explicit AppWindows(Environment environment, QObject* parent = nullptr);
    ~AppWindows() override;

    // Follows every window shown from now on, and takes in those already shown. Once, after the QApplication.
    void install();
    // Applies the taskbar choice again to every shown window, after the presence changed.
    void refreshTaskbar();

    // The windows followed: normal windows and dialogs, not popups, tool windows or tooltips.
    static bool follows(const QWidget& widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adopt(QWidget& window);
    void setTaskbarEntry(QWidget& window, bool shown);

    Environment env_;
    bool installed_ = false;
};

}  // namespace korvista
