#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Korvista/Views/Window/ContentView.hpp"

namespace korvista {

// Opens the main window on a page, or the settings window on a tab, for the tray, the notifications and the
// window's own toolbar. It owns the main window, which closing only hides. Main thread only.
class WindowOpener {
public:
    // `mainWindow`: what the main window is made with.
    explicit WindowOpener(ContentView::Environment mainWindow);
    ~WindowOpener();
    WindowOpener(const WindowOpener&) = delete;
    WindowOpener& operator=(const WindowOpener&) = delete;

    // Asks for the page (the main window shows it and clears the request), then brings the main window
    // forward, creating it when none is open.
    void openMain(const std::optional<std::string>& page);
    // Stores the tab for the settings window, then opens it through the opener the settings window registers.
    void openSettings(const std::optional<std::string>& tab);
    // How the main window starts: open, minimized to its taskbar entry, or not made at all until it is first
    // asked for (a hidden start builds no pages).
    enum class AtLaunch { shown, minimized, none };
    // At launch: applies the light or dark look, then opens the main window as asked.
    void showAtLaunch(AtLaunch how = AtLaunch::shown);
    // Shows the main window minimized, creating it when none is open: its taskbar entry is the way back.
    void keepInTaskbar();
    // Set by the settings window: how it is opened.
    void setSettingsOpener(std::function<void()> opener) { settingsOpener_ = std::move(opener); }

    // The main window, once made.
    ContentView* mainWindow() const { return main_.get(); }

private:
    ContentView& ensureMain();

    ContentView::Environment mainWindow_;
    std::unique_ptr<ContentView> main_;
    std::function<void()> settingsOpener_;
};

}  // namespace korvista
