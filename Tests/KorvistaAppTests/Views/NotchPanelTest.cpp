/*
 * Drives the notch panel through NotchController on a made-up screen and checks its geometry, its
 * mode and the pages it opens. Pointer events and posted hints change the mode, and the panel's
 * frame follows it; refresh() applies the screen and the notch.enabled setting. Changes caused by
 * hovering are waited for, while a hint and a click on it are checked at once. The last two tests
 * build NotchRootView and NotchSettingsSection themselves instead of going through the
 * controller's panel.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include "App/AppFixture.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Notch/NotchViews.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"

namespace korvista {
namespace {

// A laptop screen with a 185 × 32 notch; Qt's frame (0, 0, 1512, 982) seen with y growing upwards.
std::vector<NotchScreen> notchedScreen() {
    // The screen's top edge is at y 0 and its bottom at -982. The notch is the gap between the two
    // top areas: from 663.5 to 848.5, so 185 wide and centred on 756.
    NotchScreen s;
    s.frame = {0, -982, 1512, 982};
    s.topInset = 32;
    s.auxiliaryTopLeft = NotchRect{0, -32, 663.5, 32};
    s.auxiliaryTopRight = NotchRect{848.5, -32, 663.5, 32};
    return {s};
}

struct NotchPanelFixture : ::testing::Test, test::AppFixture {
    NotchPanelFixture() {
        // The last argument records each requested page instead of opening a window, so a test can
        // compare the names.
        controller = std::make_unique<NotchController>(
            monitor->reader(), services->pipeline(), services->diagnosis(), defaults,
            [this](const std::string& page) { opened.push_back(page); });
        controller->setScreenSourceForTests(notchedScreen);
    }
    std::string mode() const {
        const auto& m = controller->control().model().mode();
        return m.isHint() ? "hint" : m.isExpanded() ? "expanded" : "idle";
    }
    std::vector<std::string> opened;
    std::unique_ptr<NotchController> controller;
};

TEST_F(NotchPanelFixture, PanelTakesEachModesFrameAndFollowsThePointer) {
    EXPECT_FALSE(NotchController::notchExists());  // Linux reports no notch
    controller->refresh();
    QWidget* panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // The idle panel is two points narrower than the 185 of the gap and as high as the top inset.
    EXPECT_EQ(panel->geometry(), QRect(665, 0, 183, 32));

    // The event is sent by hand, so its positions must agree: 90 inside a panel that starts at 665
    // is 755 on the screen.
    QEnterEvent enter(QPointF(90, 10), QPointF(755, 10), QPointF(755, 10));
    QCoreApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(test::waitUntil([&] { return mode() == "expanded"; })) << mode();
    // While the shapes change the window holds both; once settled, the expanded frame alone.
    EXPECT_TRUE(test::waitUntil([&] { return panel->geometry() == QRect(548, 0, 416, 150); }));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(panel, &leave);
    EXPECT_TRUE(test::waitUntil([&] { return mode() == "idle"; })) << mode();
    EXPECT_TRUE(test::waitUntil([&] { return panel->geometry() == QRect(665, 0, 183, 32); }));

    // Turning the setting off hides the panel but must not delete it, as the same pointer is used
    // again below.
    defaults.setBool("notch.enabled", false);
    controller->refresh();
    EXPECT_FALSE(panel->isVisible());
    defaults.setBool("notch.enabled", true);
    controller->refresh();
    EXPECT_EQ(controller->panel(), panel);  // the same panel again
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(NotchPanelFixture, ClickOnAHintCollapsesAndOpensItsPage) {
    QCursor::setPos(700, 500);  // away from the menu bar, which holds hints back
    controller->refresh();
    controller->control().post(
        NotchHint::make(NotchHint::Kind::memory, "memory", "memorychip", NotchTint::red,
                        "Memory pressure is critical", std::nullopt, "metric:memory"),
        false, 4);
    EXPECT_EQ(mode(), "hint");
    QWidget* root = controller->panel()->findChild<QWidget*>();
    ASSERT_NE(root, nullptr);
    // y 45 lies below the 32 points of the notch itself, in the part the hint adds.
    QTest::mouseClick(root, Qt::LeftButton, {}, QPoint(root->width() / 2, 45));
    // The page is the last argument given to the hint, handed back unchanged through the
    // controller's callback.
    EXPECT_EQ(opened, std::vector<std::string>{"metric:memory"});
    EXPECT_EQ(mode(), "idle");
}

TEST_F(NotchPanelFixture, BusiestToolsSymbolIsLightOnTheDarkPanelInTheLightLook) {
    const bool wasDark = ViewPalette::isDark();
    ViewPalette::apply(false);
    SystemSnapshot s;
    // The only app in the snapshot, so it is the busiest one and gets the row.
    s.apps = {AppGroup("tool:crunch", "crunch", AppGroup::Kind::tool, std::nullopt, std::nullopt,
                       std::nullopt, {ProcessSample(41, 1, 1000, "crunch", std::nullopt, 10)})};
    s.apps.front().cpuPercent = 90;
    deliver(s);
    const NotchModel model({185, 32}, NotchMode::expanded());
    NotchRootView root(model, monitor->reader(), {});
    const NotchSize size = model.size(model.mode());
    root.resize(static_cast<int>(size.width), static_cast<int>(size.height));
    const QImage image = root.grab().toImage();
    // The look is shared by the whole process, so it is put back as soon as the picture is taken.
    ViewPalette::apply(wasDark);
    // The app's row lies under the four values; its icon is the 20 points at the row's start, inside the
    // panel's 24-point inset.
    int lightest = 0;
    // Looks for the lightest pixel, not an average, since a thin symbol leaves most of the area
    // black. Lightness runs from 0 to 255, and a dark symbol would stay well under the limit of
    // 160.
    for (int y = 100; y < 130; ++y)
        for (int x = 24; x < 44; ++x) lightest = std::max(lightest, image.pixelColor(x, y).lightness());
    EXPECT_GT(lightest, 160) << "the terminal symbol is drawn dark on black";
}

TEST_F(NotchPanelFixture, SettingsSectionShowsTheNoteOrTheSwitches) {
    NotchSettingsSection without(defaults, {}, [] { return false; });
    EXPECT_NE(without.findChild<QLabel*>(QStringLiteral("noNotchNote")), nullptr);
    EXPECT_TRUE(without.findChildren<QCheckBox*>().isEmpty());

    int refreshes = 0;
    NotchSettingsSection with(
        defaults, [&] { ++refreshes; }, [] { return true; });
    const auto boxes = with.findChildren<QCheckBox*>();
    // The boxes are picked by position below, so a switch added or moved in the section means new
    // indices here.
    ASSERT_EQ(boxes.size(), 8);
    QCheckBox* use = boxes[0];
    QCheckBox* hover = boxes[1];
    QCheckBox* charger = boxes[5];
    EXPECT_EQ(charger->text(), QStringLiteral("Charger connected"));
    EXPECT_EQ(refreshes, 0);  // not when first shown

    charger->setChecked(false);
    EXPECT_FALSE(SettingsCatalogue::flag(defaults, "notch.hint.charger"));
    use->setChecked(false);
    // One in all: the charger switch stored its flag without a refresh, and only the main switch
    // asked for one.
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(SettingsCatalogue::flag(defaults, "notch.enabled"));
    EXPECT_FALSE(hover->isEnabled());
    // isEnabledTo() leaves out the state of the section itself, so the switch must be disabled by
    // something inside it.
    EXPECT_FALSE(charger->isEnabledTo(&with));
    EXPECT_TRUE(SettingsCatalogue::flag(defaults, "notch.hoverValues"));  // greyed, kept
}

}  // namespace
}  // namespace korvista
