/*
 * Creates the main window on first need and shows, raises or minimizes it; settings are opened
 * through a registered function. Every path that needs the main window goes through ensureMain, so
 * this object holds one at most.
 */
#include "Korvista/Shell/WindowOpener.hpp"

#include "Korvista/App/MainThread.hpp"
#include "Korvista/Models/Settings/SettingsWindowRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Window/ContentView.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "Korvista/Views/Window/WindowPlacement.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

WindowOpener::WindowOpener(ContentView::Environment mainWindow) : mainWindow_(std::move(mainWindow)) {}

WindowOpener::~WindowOpener() = default;

ContentView& WindowOpener::ensureMain() {
    if (!main_) {
        main_ = std::make_unique<ContentView>(mainWindow_);
        // Its first showing opens inside the screen, however small.
        placeInside(*main_, main_->size(), usableScreenArea());
    }
    return *main_;
}

void WindowOpener::openMain(const std::optional<std::string>& page) {
    KORVISTA_ASSERT_MAIN_THREAD();
    // Set before the window is made, so a new window finds the request waiting.
    if (page) mainWindow_.pageRequest.set(*page);
    ContentView& window = ensureMain();
    window.show();
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
}

void WindowOpener::showAtLaunch(AtLaunch how) {
    KORVISTA_ASSERT_MAIN_THREAD();
    ViewPalette::apply(ViewPalette::isDark());
    // A window made before this call keeps its state.
    if (main_) return;
    switch (how) {
        case AtLaunch::shown: ensureMain().show(); break;
        case AtLaunch::minimized: ensureMain().showMinimized(); break;
        case AtLaunch::none: break;
    }
}

void WindowOpener::keepInTaskbar() {
    KORVISTA_ASSERT_MAIN_THREAD();
    ensureMain().showMinimized();
}

void WindowOpener::openSettings(const std::optional<std::string>& tab) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (tab) mainWindow_.defaults.setString(SettingsWindowRules::tabKey, *tab);
    // The tab is stored first, so the opener can read it; without an opener the call only stores
    // it.
    if (settingsOpener_) settingsOpener_();
}

}  // namespace korvista
