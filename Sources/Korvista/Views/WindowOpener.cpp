/*
 * Shows the main window, reusing one found among the top-level widgets, and opens settings through
 * a callback set elsewhere. No window pointer is kept here, so each call searches again.
 */
#include "Korvista/Views/WindowOpener.hpp"

#include <QApplication>
#include <QWidget>

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/QtDefaults.hpp"
#include "Korvista/Views/ContentView.hpp"
#include "Korvista/Views/ViewStyle.hpp"

namespace korvista::WindowOpener {
namespace {
std::function<void()>& settingsOpener() {
    static std::function<void()> f;
    return f;
}

QWidget* mainWindow() {
    // Hidden windows are listed too, so one that was closed but not destroyed is found and shown
    // again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName().contains(QStringLiteral("main")) ||
            w->windowTitle() == QStringLiteral("Korvista"))
            return w;
    return nullptr;
}
}  // namespace

void openMain(const std::optional<std::string>& page) {
    // Stored before the window is looked up, so a newly built one can already find the request.
    if (page) AppServices::shared().setRequestedPage(*page);
    QWidget* window = mainWindow();
    if (window == nullptr) window = new ContentView;
    window->show();
    // Clears only the minimized bit, so a maximized window stays maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void showAtLaunch() {
    ViewPalette::apply(ViewPalette::isDark());
    if (mainWindow() == nullptr) (new ContentView)->show();
}

void openSettings(const std::optional<std::string>& tab) {
    if (tab) QtDefaults::shared().setString(settingsTabKey, *tab);
    // Until an opener is set nothing opens, but the tab stays stored.
    if (settingsOpener()) settingsOpener()();
}

void setSettingsOpener(std::function<void()> opener) {
    settingsOpener() = std::move(opener);
}

}  // namespace korvista::WindowOpener
