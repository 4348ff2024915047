#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QWidget>

#include "App/AppTestSupport.hpp"
#include "Korvista/Shell/AppWindows.hpp"

namespace korvista {
namespace {

// Ctrl+Q quits from the main window, the settings window and a dialog alike, whether the window was shown
// before or after the watch began, also after it was hidden and shown again (one action each, so the shortcut
// never turns ambiguous). Popups bring their own Quit. (Before, Ctrl+Q did nothing in the main window.)
TEST(AppWindows, ControlQQuitsFromEveryWindow) {
    test::qtApp();
    int quits = 0;
    AppWindows windows({{}, [&] { ++quits; }});
    QWidget before;
    before.show();
    windows.install();
    QWidget main;
    main.show();
    QDialog dialog;
    dialog.show();
    int expected = 0;
    for (QWidget* window : std::initializer_list<QWidget*>{&before, &main, &dialog, &main}) {
        window->hide();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, ++expected);
    }
    QWidget popup(nullptr, Qt::Popup);
    QWidget tool(nullptr, Qt::Tool);
    EXPECT_FALSE(AppWindows::follows(popup));
    EXPECT_FALSE(AppWindows::follows(tool));
    EXPECT_TRUE(AppWindows::follows(dialog));
}

}  // namespace
}  // namespace korvista
