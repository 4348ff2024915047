// Ctrl+, in the main window and "Customize Menu Bar…" open the settings window through the window opener; the
// main window opens inside the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "App/AppFixture.hpp"
#include "Korvista/App/HelperClient.hpp"
#include "Korvista/App/Updates.hpp"
#include "Korvista/Shell/WindowOpener.hpp"
#include "Korvista/Views/Settings/SettingsPlaces.hpp"
#include "Korvista/Views/Settings/SettingsView.hpp"
#include "Korvista/Views/Window/ContentView.hpp"

namespace korvista {
namespace {

TEST(SettingsOpener, ControlCommaOpensTheWindowOnTheLastPane) {
    test::AppFixture app;
    HelperClient::Environment env;
    env.connection.socketPath = test::homeDir() + "/no-helper.sock";
    env.unitStatus = [] { return platform::UnitFileStatus::missing; };
    env.pkexec = "/nonexistent/pkexec";
    HelperClient helper(env, app.background);
    Updates updates;
    SettingsPlaces places;
    std::unique_ptr<WindowOpener> windows;
    ContentView::Environment mainWindow = app.mainWindow();
    mainWindow.openSettings = [&windows](const std::optional<std::string>& tab) {
        windows->openSettings(tab);
    };
    windows = std::make_unique<WindowOpener>(mainWindow);
    SettingsView settings(app.settings(helper, updates, places));
    windows->setSettingsOpener([&settings] { settings.open(); });

    app.defaults.setString("settingsTab", "units");
    windows->openMain(std::nullopt);
    QWidget* main = windows->mainWindow();
    ASSERT_NE(main, nullptr);
    // The main window (1100 × 760 by default) opens inside the test screen, which is narrower. (It ran past
    // the screen's edge.)
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(area.width(), 1100);
    EXPECT_TRUE(area.contains(main->frameGeometry()));
    QApplication::setActiveWindow(main);
    QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
    test::drainEvents();
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(settings.currentTagForTests(), "units") << "no pane named: the last one shown";

    settings.hide();
    windows->openSettings(std::string("menuBar"));
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(settings.currentTagForTests(), "menuBar");
    EXPECT_EQ(app.defaults.getString("settingsTab"), "menuBar");
    settings.hide();
    main->hide();
}

}  // namespace
}  // namespace korvista
