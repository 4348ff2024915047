// How the main window starts: a hidden start makes no window (its pages cost the idle application time and
// nothing shows them) until it is first opened; with the taskbar alone it starts minimized.
#include <gtest/gtest.h>

#include "App/AppFixture.hpp"
#include "Korvista/Shell/WindowOpener.hpp"
#include "Korvista/Views/Window/ContentView.hpp"

namespace korvista {
namespace {

TEST(WindowOpener, TheMainWindowStartsAsTheLaunchAsks) {
    struct Case {
        WindowOpener::AtLaunch how;
        bool made;
        bool visible;
        bool minimized;
    };
    for (const Case c : {Case{WindowOpener::AtLaunch::shown, true, true, false},
                         Case{WindowOpener::AtLaunch::minimized, true, true, true},
                         Case{WindowOpener::AtLaunch::none, false, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.how));
        test::AppFixture app;
        WindowOpener windows(app.mainWindow());
        windows.showAtLaunch(c.how);
        test::drainEvents();
        ContentView* main = windows.mainWindow();
        ASSERT_EQ(main != nullptr, c.made);
        EXPECT_EQ(app.monitor->control().windowVisible(), c.visible && !c.minimized);
        if (main == nullptr) {
            // Opening it later makes it, shown.
            windows.openMain(std::nullopt);
            main = windows.mainWindow();
            ASSERT_NE(main, nullptr);
            EXPECT_TRUE(main->isVisible());
            EXPECT_TRUE(app.monitor->control().windowVisible());
        } else {
            EXPECT_EQ(main->isVisible(), c.visible);
            EXPECT_EQ(main->isMinimized(), c.minimized);
        }
        main->hide();
    }
}

}  // namespace
}  // namespace korvista
