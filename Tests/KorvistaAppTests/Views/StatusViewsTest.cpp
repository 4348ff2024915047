#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "App/AppFixture.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Status/StatusViews.hpp"

namespace korvista {
namespace {

struct StatusViewsFixture : ::testing::Test, test::AppFixture {};

TEST_F(StatusViewsFixture, StartupItemsWaitForTheFirstScanInAPlaceAsTallAsAFewCards) {
    QWidget window;
    window.resize(900, 700);
    auto* page = new StartupItemsView(startupItems(), desktop(), defaults, &window);
    page->resize(window.size());
    window.show();
    // The scan the page started comes back as a queued call: laying out alone lets none in.
    ASSERT_FALSE(startupItems().list().scannedAt);
    for (int i = 0; i < 4; ++i) QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QProgressBar* busy = nullptr;
    for (auto* bar : page->findChildren<QProgressBar*>())
        if (bar->maximum() == 0 && bar->isVisible()) busy = bar;
    ASSERT_NE(busy, nullptr) << "a busy bar stands for the list";
    // The place the bar stands in: nothing else shares it.
    const QWidget* place = busy->parentWidget();
    EXPECT_EQ(place->findChildren<QWidget*>().size(), 1);
    EXPECT_GE(place->height(), ViewScale::di(160));
    EXPECT_EQ(busy->width(), place->width()) << "across the page";
    EXPECT_EQ(place->width(), page->viewport()->width() - 2 * ViewScale::di(20));
}

// The search prompt is shown whole, and a scan that could not ask a service manager says so on the page.
TEST_F(StatusViewsFixture, StartupItemsShowTheWholePromptAndSayWhenServicesAreMissing) {
    QWidget window;
    window.resize(900, 700);
    auto* page = new StartupItemsView(startupItems(), desktop(), defaults, &window);
    page->resize(window.size());
    window.show();
    auto* search = page->findChild<QLineEdit*>();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "Search startup items");
    const int text = search->fontMetrics().horizontalAdvance(search->placeholderText());
    // The text's room: the field less its frame, margins and the clear button's place.
    EXPECT_GE(search->width() - ViewScale::di(40), text);

    ASSERT_TRUE(test::waitUntil([&] { return startupItems().list().scannedAt.has_value(); }));
    QApplication::processEvents();
    const auto& list = startupItems().list();
    const bool answered = list.systemServicesListed && list.userServicesListed;
    auto* note = page->findChild<QWidget*>(QStringLiteral("servicesNote"));
    EXPECT_EQ(note != nullptr, !answered);
    if (note) {
        const auto* label = note->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_NE(label->text().indexOf("could not be listed"), -1) << label->text().toStdString();
    }
}

}  // namespace
}  // namespace korvista
