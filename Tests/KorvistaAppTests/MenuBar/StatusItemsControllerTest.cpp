#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/MenuBar/MenuBarLayoutStatus.hpp"
#include "Korvista/MenuBar/StatusItemsController.hpp"
#include "MenuBar/MenuBarTestSupport.hpp"

using namespace korvista;
using namespace korvista::test;
using Module = MenuBarItemConfig::Module;
using Style = MenuBarItemConfig::Style;
using Tab = MenuBarPanelTab;

namespace {

struct ControllerFixture : ::testing::Test, MenuBarFixture {
    std::map<const QSystemTrayIcon*, QRect> frames;
    bool locked = false;
    std::optional<MenuBarRules::Frame> besideHousing;  // the top edge right of a camera housing
    QPoint cursor;
    std::vector<Tab> panels;  // the tab of every panel made
    std::vector<std::optional<std::string>> mainPages;
    std::vector<std::optional<std::string>> settingsTabs;
    int quits = 0;
    QPointer<QWidget> lastPanel;
    bool trayHost = true;
    std::unique_ptr<StatusItemsController> controller;

    // The items as they are once the monitor holds a reading (before it, each shows a dash).
    StatusItemsController& make() {
        if (monitor->reader().sampleCount() == 0) deliver(SystemSnapshot{});
        StatusItemsController::Environment env;
        env.defaults = &defaults;
        env.monitor = &monitor->reader();
        env.sampling = &monitor->control();
        env.services = &services->pipeline();
        env.layoutStatus = &layoutStatus;
        env.appSignals = &appSignals;
        env.now = [this] { return clock.now(); };
        env.geometry = [this](const QSystemTrayIcon& item) {
            const auto it = frames.find(&item);
            return it == frames.end() ? QRect() : it->second;
        };
        env.screens = [this] {
            return std::vector<MenuBarRules::Screen>{{{0, 0, 1440, 900}, besideHousing}};
        };
        env.asleep = [] { return false; };
        env.locked = [this] { return locked; };
        env.darkTray = [] { return false; };
        env.cursor = [this] { return cursor; };
        env.scale = [] { return 2.0; };
        env.trayHost = [this] { return trayHost; };
        env.makePanel = [this](Tab tab, std::function<void()>) {
            panels.push_back(tab);
            auto* w = new QWidget;
            w->setFixedSize(360, 200);
            lastPanel = w;
            return w;
        };
        env.openMain = [this](const std::optional<std::string>& page) { mainPages.push_back(page); };
        env.openSettings = [this](const std::optional<std::string>& tab) { settingsTabs.push_back(tab); };
        env.quit = [this] { ++quits; };
        controller = std::make_unique<StatusItemsController>(env);
        return *controller;
    }

    void store(const std::vector<MenuBarItemConfig>& items) {
        defaults.setData(MenuBarItemStore::key, MenuBarItemStore::encode(items).value());
    }

    static MenuBarItemConfig item(Module m, Style s = Style::text) { return MenuBarItemConfig{m, s}; }

    // Snapshot with a known processor load and memory pressure.
    static SystemSnapshot loaded(double cpu, MemoryPressure pressure = MemoryPressure::normal) {
        SystemSnapshot s;
        s.interval = 2;
        s.cpu.user = cpu;
        s.memory.total = 100;
        s.memory.pressure = pressure;
        return s;
    }

    ~ControllerFixture() override {
        if (controller) controller->closePopover();
        controller.reset();
        drainEvents();
    }
};

}  // namespace

TEST_F(ControllerFixture, SeparateItemsInConfiguredOrder) {
    const std::vector<MenuBarItemConfig> items{item(Module::cpu), item(Module::memory), item(Module::power)};
    store(items);
    auto& c = make();
    c.reload();
    ASSERT_EQ(c.entries().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.entries()[i].config, items[i]);
        EXPECT_EQ(c.entries()[i].item->objectName().toStdString(), "korvista." + items[i].id);
        EXPECT_FALSE(c.imageOfForTests(c.entries()[i].item).isNull());
        EXPECT_TRUE(c.entries()[i].item->isVisible());
    }
    // The tooltip spells the value; no app's power is measured here, so the draw is unknown, not 0 W.
    EXPECT_EQ(c.entries()[2].item->toolTip(), QStringLiteral("Korvista \u00B7 Power draw: \u2013"));
    // Created last to first: the last configured item is the oldest object.
    EXPECT_EQ(c.combined(), nullptr);
    EXPECT_EQ(c.reloads(), 1);
}

// The tray's pictures are drawn again only when what they draw changes, never for a tray host that is not
// there, and all of them at once when one appears.
TEST_F(ControllerFixture, ItemsAreDrawnOnlyWhenWhatTheyShowChanges) {
    store({item(Module::cpu, Style::text), item(Module::cpu, Style::line)});
    auto& c = make();
    deliver(loaded(10));
    c.start();
    ASSERT_EQ(c.entries().size(), 2u);
    const auto* line = c.entries()[1].item;
    std::int64_t drawn = c.renders();
    EXPECT_EQ(drawn, 2);

    const struct {
        const char* step;
        double cpu;
        std::int64_t more;
    } steps[] = {
        {"the same reading", 10, 1},  // the chart's series grew by a point; the text stays "10%"
        {"a new value", 30, 2},
        {"the same value again", 30, 1},
    };
    for (const auto& s : steps) {
        deliver(loaded(s.cpu));
        EXPECT_EQ(c.renders() - drawn, s.more) << s.step;
        drawn = c.renders();
    }
    c.refresh(false);
    EXPECT_EQ(c.renders() - drawn, 0) << "a refresh with no new sample draws nothing";

    trayHost = false;
    deliver(loaded(50));
    EXPECT_EQ(c.renders() - drawn, 0) << "no tray host: nothing is drawn";
    trayHost = true;
    c.refresh(false);
    EXPECT_EQ(c.renders() - drawn, 2) << "a tray host appeared: every item is drawn";
    EXPECT_FALSE(c.imageOfForTests(line).isNull());
    EXPECT_TRUE(c.entries()[0].item->toolTip().contains(QStringLiteral("50")));

    // The combined item follows the same rule.
    defaults.setString(MenuBarRules::layoutKey, "combined");
    c.reload();
    ASSERT_NE(c.combined(), nullptr);
    drawn = c.renders();
    c.refresh(false);
    EXPECT_EQ(c.renders() - drawn, 0);
    deliver(loaded(70));
    EXPECT_EQ(c.renders() - drawn, 1);
}

// A chart whose series holds a gap (a tick the graphics load was not read) is not drawn again while nothing
// new comes, alone or in the combined item.
TEST_F(ControllerFixture, AChartWithAGapIsNotDrawnAgainUnchanged) {
    store({item(Module::gpu, Style::line), item(Module::gpu, Style::bars)});
    auto& c = make();
    SystemSnapshot read = loaded(10);
    read.gpu = GPUStats{"GPU", 40, 0};
    deliver(read);
    deliver(loaded(10));
    c.start();
    ASSERT_EQ(c.entries().size(), 2u);
    std::int64_t drawn = c.renders();
    c.refresh(false);
    EXPECT_EQ(c.renders() - drawn, 0) << "separate items";

    defaults.setString(MenuBarRules::layoutKey, "combined");
    c.reload();
    ASSERT_NE(c.combined(), nullptr);
    drawn = c.renders();
    c.refresh(false);
    EXPECT_EQ(c.renders() - drawn, 0) << "the combined item";
}

TEST_F(ControllerFixture, EmptyListAndDockOnly) {
    store({});
    auto& c = make();
    c.reload();
    ASSERT_EQ(c.entries().size(), 1u);
    EXPECT_EQ(c.entries()[0].config.module, Module::status);
    EXPECT_EQ(c.entries()[0].config.style, Style::icon);
    EXPECT_EQ(std::get<Defaults::Data>(*defaults.value(MenuBarItemStore::key)).bytes, "[]")
        << "nothing written back";

    defaults.setString("appPresence", "dockOnly");
    c.reload();
    EXPECT_TRUE(c.entries().empty());
    EXPECT_EQ(c.combined(), nullptr);
}

TEST_F(ControllerFixture, ThresholdHidesUntilStrained) {
    auto quiet = item(Module::cpu, Style::icon);
    auto hidden = item(Module::memory);
    hidden.hideBelowPercent = 50;
    store({quiet, hidden});
    auto& c = make();
    deliver(loaded(10));
    c.reload();
    c.refresh(false);
    EXPECT_TRUE(c.entries()[0].item->isVisible());
    EXPECT_FALSE(c.entries()[1].item->isVisible()) << "memory at 0 % is below 50 %";
    const QImage calm = c.imageOfForTests(c.entries()[0].item);
    const QString strain = QStringLiteral("Your computer is under strain");
    EXPECT_FALSE(c.entries()[0].item->toolTip().contains(strain));

    // Critical memory pressure: strained, so the hidden item shows and the first item warns.
    deliver(loaded(10, MemoryPressure::critical));
    ASSERT_TRUE(monitor->reader().isUnderStrain());
    c.refresh(false);
    EXPECT_TRUE(c.entries()[1].item->isVisible());
    const QImage warning = c.imageOfForTests(c.entries()[0].item);
    EXPECT_NE(warning, calm) << "an icon-style first item shows the warning sign instead";
    EXPECT_EQ(warning.height(), 36);
    EXPECT_TRUE(c.entries()[0].item->toolTip().endsWith(QStringLiteral("\n") + strain))
        << "the sign is said in words too";
    EXPECT_FALSE(c.entries()[1].item->toolTip().contains(strain)) << "only the first item warns";

    // With warnings off, strain changes nothing.
    defaults.setBool(MenuBarRules::warnKey, false);
    c.refresh(false);
    EXPECT_FALSE(c.entries()[1].item->isVisible());
    EXPECT_EQ(c.imageOfForTests(c.entries()[0].item), calm);
    EXPECT_FALSE(c.entries()[0].item->toolTip().contains(strain));
}

TEST_F(ControllerFixture, CombinedRowFitsTheTraysSquareCell) {
    auto dot = item(Module::cpu, Style::dot);        // 8 pt
    auto ring = item(Module::memory, Style::ring);   // 13 pt
    auto gauge = item(Module::power, Style::gauge);  // 22 pt
    store({dot, ring, gauge});
    defaults.setString(MenuBarRules::layoutKey, "combined");
    auto& c = make();
    c.reload();
    ASSERT_NE(c.combined(), nullptr);
    EXPECT_TRUE(c.entries().empty());
    EXPECT_EQ(c.combined()->objectName(), QStringLiteral("korvista.combined"));
    EXPECT_TRUE(c.combined()->toolTip().startsWith(QStringLiteral("Korvista\nCPU: ")));
    // A tray cell of 57 pt: the 57 × 18 pt row, which has no text, is drawn at its own size, centred
    // vertically (19.5 pt down), instead of a wide picture the tray would squeeze.
    frames[c.combined()] = QRect(1000, 0, 57, 57);
    c.refresh(false);
    const QImage image = c.combinedImageForTests();
    EXPECT_EQ(image.size(), QSize(114, 114));
    EXPECT_EQ(c.segments(), (std::vector<MenuBarRules::Segment>{
                                {Tab::cpu, 0, 11.5}, {Tab::memory, 15, 31.5}, {Tab::battery, 35, 60.5}}));
    // The dot is drawn at the left, centred in the row; the 7 pt gap stays clear; the ring's track starts at
    // 15 pt and the gauge's at 35 pt.
    const int top = 39;
    EXPECT_EQ(image.pixelColor(8, top + 18), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(2 * 11, top + 18).alpha(), 0);
    EXPECT_EQ(image.pixelColor(2 * 14, top + 18).alpha(), 0);
    EXPECT_GT(image.pixelColor(2 * 15 + 2, top + 18).alpha(), 30) << "left side of the ring";
    EXPECT_EQ(image.pixelColor(2 * 21, top + 18).alpha(), 0) << "the ring is hollow";
    EXPECT_EQ(image.pixelColor(2 * 33, top + 30).alpha(), 0);
    EXPECT_GT(image.pixelColor(2 * 36 + 1, top + 30).alpha(), 30) << "left foot of the gauge";
    EXPECT_EQ(image.pixelColor(57, 20).alpha(), 0) << "nothing above the row";

    // A value below its threshold is left out, unless the machine is strained.
    auto hidden = ring;
    hidden.hideBelowPercent = 99;
    store({dot, hidden, gauge});
    c.reload();
    ASSERT_EQ(c.segments().size(), 2u);
    EXPECT_EQ(c.segments()[1].tab, Tab::battery);
    // All below: the first is drawn anyway.
    auto low = dot;
    low.hideBelowPercent = 99;
    store({low, hidden});
    c.reload();
    ASSERT_EQ(c.segments().size(), 1u);
    EXPECT_EQ(c.segments()[0].tab, Tab::cpu);
}

// Three values as text would be a few pixels tall in a 24 px cell: two compact glyphs take a slot each and
// the tooltip lists every value.
TEST_F(ControllerFixture, CombinedTextTooSmallForTheCellShowsGlyphs) {
    store({item(Module::cpu), item(Module::memory), item(Module::disk)});
    defaults.setString(MenuBarRules::layoutKey, "combined");
    auto& c = make();
    c.reload();
    ASSERT_NE(c.combined(), nullptr);
    frames[c.combined()] = QRect(1000, 0, 24, 24);
    c.refresh(false);
    EXPECT_EQ(c.segments(), (std::vector<MenuBarRules::Segment>{{Tab::cpu, 0, 12}, {Tab::memory, 12, 24}}));
    const QImage image = c.combinedImageForTests();
    ASSERT_EQ(image.size(), QSize(48, 48));
    auto inked = [&](int left, int right) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = left; x < right; ++x) n += image.pixelColor(x, y).alpha() > 100 ? 1 : 0;
        return n;
    };
    EXPECT_GT(inked(0, 24), 20) << "the processor glyph";
    EXPECT_GT(inked(24, 48), 20) << "the memory glyph";
    const QStringList lines = c.combined()->toolTip().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Korvista");
    EXPECT_TRUE(lines[1].startsWith("CPU: "));
    EXPECT_TRUE(lines[2].startsWith("Memory: "));
    EXPECT_TRUE(lines[3].startsWith("Disk: ")) << "a value without a slot is still in the tooltip";
}

TEST_F(ControllerFixture, ClicksOpenAndCloseThePanel) {
    store({item(Module::temperature), item(Module::clock)});
    auto& c = make();
    c.reload();
    QSystemTrayIcon* temperature = c.entries()[0].item;
    QSystemTrayIcon* clockItem = c.entries()[1].item;
    c.clicked(temperature, QSystemTrayIcon::Trigger);
    EXPECT_TRUE(c.popoverShown());
    EXPECT_EQ(c.popoverTabForTests(), Tab::cpu);
    c.clicked(temperature, QSystemTrayIcon::Trigger);
    EXPECT_FALSE(c.popoverShown()) << "a second click on the same item closes it";
    waitUntil([] { return false; }, 400);  // past the guard against the click that closed it
    c.clicked(temperature, QSystemTrayIcon::Trigger);
    EXPECT_TRUE(c.popoverShown());
    c.clicked(clockItem, QSystemTrayIcon::Trigger);
    EXPECT_TRUE(c.popoverShown()) << "moves to the other item";
    EXPECT_EQ(c.popoverTabForTests(), Tab::overview);
    EXPECT_EQ(c.popoverButton(), clockItem);
    c.clicked(clockItem, QSystemTrayIcon::Context);
    EXPECT_TRUE(c.popoverShown()) << "the right button only opens the menu";
    EXPECT_EQ(panels, (std::vector<Tab>{Tab::cpu, Tab::cpu, Tab::overview}));
    c.reload();
    EXPECT_FALSE(c.popoverShown()) << "a rebuild closes the panel";
}

// The panel opens under its item inside the screen, and stays inside when it grows (another tab, content
// filled in) past the screen's bottom edge. (It grew downward past the edge.)
TEST_F(ControllerFixture, ThePanelStaysInsideTheScreen) {
    store({item(Module::cpu)});
    auto& c = make();
    c.reload();
    QSystemTrayIcon* cpu = c.entries()[0].item;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    frames[cpu] = QRect(area.right() - 30, area.top(), 22, 22);  // a tray at the top right
    c.clicked(cpu, QSystemTrayIcon::Trigger);
    ASSERT_TRUE(c.popoverShown());
    ASSERT_TRUE(lastPanel);
    QWidget* window = lastPanel->window();
    drainEvents();
    EXPECT_TRUE(area.contains(window->geometry()));
    EXPECT_EQ(window->geometry().top(), area.top() + 22) << "right under the item";
    lastPanel->setFixedSize(360, area.height() - 10);
    drainEvents();
    EXPECT_TRUE(area.contains(window->geometry())) << window->geometry().top() << " + " << window->height();
    c.closePopover();
}

TEST_F(ControllerFixture, CombinedClickRouting) {
    store({item(Module::cpu, Style::dot), item(Module::memory, Style::ring),
           item(Module::network, Style::gauge)});
    defaults.setString(MenuBarRules::layoutKey, "combined");
    auto& c = make();
    c.reload();
    // A 36 px cell: the 57 × 18 pt row drawn at 36/57, so the values span 0–7.3, 9.5–19.9 and 22.1–38.2.
    frames[c.combined()] = QRect(1000, 0, 36, 36);
    c.refresh(false);
    const std::pair<int, Tab> clicks[] = {{1000 + 3, Tab::cpu},
                                          {1000 + 12, Tab::memory},
                                          {1000 + 30, Tab::network},
                                          {1000 + 8, Tab::network},
                                          {990, Tab::network}};
    for (const auto& [x, tab] : clicks) {
        cursor = QPoint(x, 10);
        c.closePopover();
        waitUntil([] { return false; }, 350);
        c.clicked(c.combined(), QSystemTrayIcon::Trigger);
        EXPECT_EQ(c.popoverTabForTests(), tab) << x;
    }
    // A wider cell centres the picture: a margin on both sides.
    frames[c.combined()] = QRect(1000, 0, 72, 36);
    cursor = QPoint(1000 + 18 + 12, 10);
    c.closePopover();
    waitUntil([] { return false; }, 350);
    c.clicked(c.combined(), QSystemTrayIcon::Trigger);
    EXPECT_EQ(c.popoverTabForTests(), Tab::memory);
}

TEST_F(ControllerFixture, MenuEntriesAndActions) {
    store({item(Module::cpu)});
    auto& c = make();
    c.start();
    drainEvents();
    const auto reloadsAtStart = c.reloads();
    QMenu menu;
    c.fillMenu(menu);
    QStringList titles;
    for (const QAction* a : menu.actions())
        if (!a->isSeparator()) titles << a->text();
    EXPECT_EQ(titles.front(), QStringLiteral("Open Korvista"));
    EXPECT_TRUE(titles.contains(QStringLiteral("Start Recording")));
    EXPECT_EQ(titles.back(), QStringLiteral("Quit Korvista"));
    EXPECT_EQ(menu.actions().size(), 20);
    QAction* cpuEntry = menu.actions()[4];
    EXPECT_EQ(cpuEntry->text(), QStringLiteral("CPU"));
    EXPECT_TRUE(cpuEntry->isChecked());
    EXPECT_FALSE(menu.actions()[3]->isEnabled());

    // Choosing the ticked CPU entry leaves the status icon item, and the items are rebuilt.
    cpuEntry->trigger();
    waitUntil([&] { return c.reloads() > reloadsAtStart; });
    ASSERT_EQ(c.entries().size(), 1u);
    EXPECT_EQ(c.entries()[0].config.module, Module::status);
    // Network replaces it with the up/down style.
    c.perform(MenuBarRules::MenuAction::toggleModule, "network");
    waitUntil([&] { return c.entries().size() == 1 && c.entries()[0].config.module == Module::network; });
    EXPECT_EQ(c.entries()[0].config.style, Style::speed);

    c.perform(MenuBarRules::MenuAction::applyPreset, "balanced");
    waitUntil([&] { return c.entries().size() == 4; });
    EXPECT_EQ(c.entries().size(), 4u);
    c.perform(MenuBarRules::MenuAction::applyPreset, "nonsense");
    c.perform(MenuBarRules::MenuAction::openMain, "");
    c.perform(MenuBarRules::MenuAction::openMenuBarSettings, "");
    c.perform(MenuBarRules::MenuAction::quit, "");
    EXPECT_EQ(mainPages, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(settingsTabs, std::vector<std::optional<std::string>>{std::string("menuBar")});
    EXPECT_EQ(quits, 1);

    // Recording: start, then the menu offers to stop it by name.
    c.perform(MenuBarRules::MenuAction::toggleRecording, "");
    ASSERT_TRUE(services->pipeline().recording().has_value());
    clock.advance(312);
    QMenu again;
    c.fillMenu(again);
    EXPECT_TRUE(again.actions()[1]->text().startsWith(QStringLiteral("Stop Recording \"")));
    EXPECT_TRUE(again.actions()[1]->text().endsWith(QStringLiteral("\" (5 min 12 s)")))
        << again.actions()[1]->text().toStdString();
    c.perform(MenuBarRules::MenuAction::toggleRecording, "");
    EXPECT_FALSE(services->pipeline().recording().has_value());
}

TEST_F(ControllerFixture, ItemListSignalRebuildsAndClearsAutoCombine) {
    store({item(Module::cpu)});
    auto& c = make();
    c.start();
    drainEvents();
    const auto before = c.reloads();
    layoutStatus.setAutoCombined(true);
    emit appSignals.menuBarItemsChanged();
    waitUntil([&] { return c.reloads() > before; });
    EXPECT_EQ(c.reloads(), before + 1);
    EXPECT_FALSE(layoutStatus.autoCombined());
    EXPECT_EQ(c.entries().size(), 1u);
}

TEST_F(ControllerFixture, AClockAddedToTheListIsRedrawnEverySecond) {
    store({item(Module::cpu)});
    auto& c = make();
    c.start();
    drainEvents();
    store({item(Module::cpu), item(Module::clock)});
    c.reload();
    ASSERT_EQ(c.entries().size(), 2u);
    const QSystemTrayIcon* clockItem = c.entries()[1].item;
    // The time is in the image, or in the tooltip when the cell shows the compact glyph.
    const auto shown = [&] { return std::pair(c.imageOfForTests(clockItem), clockItem->toolTip()); };
    const auto before = shown();
    clock.advance(3661);
    EXPECT_TRUE(waitUntil([&] { return shown() != before; }))
        << "no sample arrives: the clock's own timer draws the new time";
}

TEST_F(ControllerFixture, FitCheckCombinesAfterConfirmation) {
    store({item(Module::cpu), item(Module::memory), item(Module::gpu)});
    auto& c = make();
    c.reload();
    auto& status = layoutStatus;
    // Unknown frames: nothing can be judged and nothing changes.
    c.checkFit(true);
    EXPECT_EQ(status.hidden(), 0);
    EXPECT_FALSE(status.autoCombined());

    // The third item sits on the second by more than half its width.
    frames[c.entries()[0].item] = QRect(1300, 0, 40, 24);
    frames[c.entries()[1].item] = QRect(1350, 0, 40, 24);
    frames[c.entries()[2].item] = QRect(1365, 0, 40, 24);
    c.checkFit(false);
    EXPECT_EQ(status.hidden(), 0) << "a first finding waits for its confirmation";
    EXPECT_EQ(c.combined(), nullptr);
    locked = true;
    c.checkFit(true);
    EXPECT_EQ(c.combined(), nullptr) << "a locked screen judges nothing";
    locked = false;
    c.checkFit(true);
    EXPECT_EQ(status.hidden(), 2);
    EXPECT_TRUE(status.autoCombined());
    ASSERT_NE(c.combined(), nullptr) << "automatic layout combined the items";

    // The combined item is hidden too (here: under a camera housing, whose right side starts at 1200): it
    // is cut by a third, at least one, after confirmation.
    besideHousing = MenuBarRules::Frame{1200, 0, 240, 24};
    frames[c.combined()] = QRect(1150, 0, 60, 24);
    c.checkFit(true);
    EXPECT_EQ(c.combinedLimit(), 2);
    EXPECT_EQ(status.combinedShowing(), 2);
    EXPECT_EQ(c.segments().size(), 2u);
    c.checkFit(true);
    EXPECT_EQ(c.combinedLimit(), 1);
    c.checkFit(true);
    EXPECT_EQ(c.combinedLimit(), 1) << "a single value is never cut";
    EXPECT_EQ(status.hidden(), 2) << "the combined branch leaves the hidden count";

    // A wake tries the full layout again.
    c.retryIfReduced(0.05);
    waitUntil([&] { return c.combined() == nullptr; });
    EXPECT_FALSE(status.autoCombined());
    EXPECT_EQ(c.entries().size(), 3u);
}

TEST_F(ControllerFixture, SeparateLayoutPublishesAtOnce) {
    store({item(Module::cpu), item(Module::memory)});
    defaults.setString(MenuBarRules::layoutKey, "separate");
    auto& c = make();
    c.reload();
    frames[c.entries()[0].item] = QRect(1300, 0, 40, 24);
    frames[c.entries()[1].item] = QRect(1380, 0, 40, 24);
    besideHousing = MenuBarRules::Frame{1340, 0, 100, 24};
    c.checkFit(false);
    EXPECT_EQ(layoutStatus.hidden(), 1);
    EXPECT_EQ(c.combined(), nullptr);
    // Nothing reduced: a wake does nothing.
    const auto reloads = c.reloads();
    c.retryIfReduced(0.01);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(c.reloads(), reloads);
}

TEST_F(ControllerFixture, FirstBuildChecksTheFitByItself) {
    store({item(Module::cpu), item(Module::memory)});
    auto& c = make();
    c.reload();
    frames[c.entries()[0].item] = QRect(1300, 0, 40, 24);
    frames[c.entries()[1].item] = QRect(1310, 0, 40, 24);
    // 0.8 s to the first check, 2 s to its confirmation, then the combined build.
    EXPECT_TRUE(waitUntil([&] { return c.combined() != nullptr; }));
    EXPECT_TRUE(layoutStatus.autoCombined());
}
