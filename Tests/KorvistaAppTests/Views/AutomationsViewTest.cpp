#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "App/AppFixture.hpp"
#include "Korvista/Models/History/ReportRules.hpp"
#include "Korvista/Views/History/ReportViews.hpp"

namespace korvista {
namespace {

// The "Add Rule" menu's two app templates offer the running apps, largest first, and the battery rule shows
// only where there is a battery, as the menu opens.
TEST(AutomationsView, TheAppTemplatesOfferTheRunningApps) {
    test::AppFixture app;
    SystemSnapshot s = test::snapshotAt(app.clock.now());
    const auto group = [](const char* id, const char* name, AppGroup::Kind kind, std::uint64_t memory,
                          double cpu) {
        AppGroup g;
        g.id = id;
        g.name = name;
        g.kind = kind;
        g.memory = memory;
        g.cpuPercent = cpu;
        return g;
    };
    // The window manager is the desktop's, not an app to quit.
    s.apps = {group("/usr/share/applications/editor.desktop", "Editor", AppGroup::Kind::app, 200, 20),
              group("tool:make", "make", AppGroup::Kind::tool, 100, 150),
              group("/usr/share/applications/openbox.desktop", "Openbox", AppGroup::Kind::app, 300, 1),
              group("/usr/share/applications/browser.desktop", "Browser", AppGroup::Kind::app, 500, 5)};
    app.deliver(s);
    AutomationsView view(app.pipeline(), app.monitor->reader());
    view.show();
    QToolButton* add = nullptr;
    for (auto* b : view.findChildren<QToolButton*>())
        if (b->text() == QStringLiteral("Add Rule")) add = b;
    ASSERT_NE(add, nullptr);
    QMenu* menu = add->menu();
    ASSERT_NE(menu, nullptr);
    // What the menu shows once it is open: each entry, a sub-menu with its own entries.
    const auto opened = [&] {
        QTimer::singleShot(300, menu, [menu] {
            QStringList seen;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                if (QMenu* sub = a->menu()) {
                    QStringList names;
                    for (QAction* entry : sub->actions()) names << entry->text();
                    seen << a->text() + ": " + names.join(QStringLiteral(", "));
                } else {
                    seen << a->text();
                }
            }
            menu->setProperty("seen", seen);
            menu->close();
        });
        add->showMenu();
        return menu->property("seen").toStringList();
    };
    EXPECT_EQ(opened(),
              (QStringList{QStringLiteral("Stop dev servers idle for a day"),
                           QStringLiteral("Warn when memory stays critical"),
                           QStringLiteral("Quit an app that uses too much memory: Browser, Editor, make"),
                           QStringLiteral("Quit an app that stays busy: make, Editor, Browser")}))
        << "no battery rule without a battery";

    s.battery = BatteryStats{};
    s.battery->percent = 80;
    app.deliver(s);
    EXPECT_EQ(opened().mid(0, 3), (QStringList{QStringLiteral("Stop dev servers idle for a day"),
                                               QStringLiteral("Warn when the battery drops below 20 %"),
                                               QStringLiteral("Warn when memory stays critical")}));
    view.hide();
}

// A rule row with its steppers and mode picker fits the page as the narrowest window shows it (820 points,
// less the sidebar): nothing scrolls sideways or is cut at the card's edge.
TEST(AutomationsView, ARuleRowFitsTheNarrowestWindow) {
    test::AppFixture app;
    AppGroup busy;
    busy.id = "tool:yes";
    busy.name = "yes";
    busy.kind = AppGroup::Kind::tool;
    app.pipeline().setAutomationRules({ReportRules::fromTemplate(ReportRules::Template::appBusy, &busy)});
    AutomationsView view(app.pipeline(), app.monitor->reader());
    view.resize(600, 500);
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0)
        << "the page is " << view.widget()->minimumSizeHint().width() << " points at its narrowest";
    view.hide();
}

// "Add Rule" adds a rule only when one is chosen on the menu as shown. The press that opens the menu reaching
// it a second time at its first item (as where the menu opens under the pointer), and that press's release,
// choose nothing and leave the menu open; a click on the shown menu's item adds that rule.
TEST(AutomationsView, AddRuleChoosesOnlyOnTheShownMenu) {
    test::AppFixture app;
    AutomationsView view(app.pipeline(), app.monitor->reader());
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto addButton = [&] {
        QApplication::processEvents();
        for (auto* b : view.findChildren<QToolButton*>())
            if (b->text() == QStringLiteral("Add Rule") && b->isVisible()) return b;
        return static_cast<QToolButton*>(nullptr);
    };
    // Sends a press or a release of the left button to the menu over its first item.
    const auto send = [](QMenu* menu, QEvent::Type type) {
        const QPoint at = menu->actionGeometry(menu->actions().front()).center();
        QMouseEvent event(type, at, menu->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &event);
    };
    struct Case {
        const char* what;
        bool byPress;  // opened by pressing the button (held while the menu opens), else by showMenu
        std::size_t added;
    };
    const Case cases[] = {
        {"the opening press again and its release", true, 0},
        {"a click on the shown menu", false, 1},
    };
    for (const auto& c : cases) {
        QToolButton* add = addButton();
        ASSERT_NE(add, nullptr) << c.what;
        QMenu* menu = add->menu();
        ASSERT_NE(menu, nullptr) << c.what;
        const std::size_t before = app.pipeline().automationRules().size();
        bool stayedOpen = false;
        QTimer::singleShot(0, menu, [&, menu] {
            if (!QTest::qWaitForWindowExposed(menu)) {
                menu->close();
                return;
            }
            send(menu, QEvent::MouseButtonPress);
            send(menu, QEvent::MouseButtonRelease);
            stayedOpen = menu->isVisible();
            menu->close();
        });
        if (c.byPress) {
            QTest::mousePress(add, Qt::LeftButton);  // returns when the menu closes
            if (QPointer<QToolButton> still(add); still) QTest::mouseRelease(add, Qt::LeftButton);
        } else {
            add->showMenu();
        }
        EXPECT_EQ(app.pipeline().automationRules().size(), before + c.added) << c.what;
        EXPECT_EQ(stayedOpen, c.added == 0) << c.what;
    }
    view.hide();
}

}  // namespace
}  // namespace korvista
