/*
 * Lays out the panel's battery page and registers the step that keeps its values current. The page
 * is worked out once while building, to decide which widgets exist: the row with the percentage
 * and state, and the bar below it, are made only when there is a battery, while the text lines are
 * added either way. One updater then works the page out again from the latest readings and writes
 * the results into those same widgets. The updater holds plain pointers to them, so it must not
 * run after the page is deleted.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/MenuBar/MenuBarPanel.hpp"
#include "Korvista/MenuBar/MenuBarPanelWidgets.hpp"
#include "Korvista/Models/App/AccentChoice.hpp"
#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Overview/DetailCards.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
namespace Rules = MenuBarPanelRules;
using MenuBarPanelWidgets::addLines;
using MenuBarPanelWidgets::Figure;
using MenuBarPanelWidgets::plainLabel;
using MenuBarPanelWidgets::setLines;
using MenuBarPanelWidgets::setText;
using MenuBarPanelWidgets::styleFont;

}  // namespace

void MenuBarPanel::buildBattery(const TabPage& tab) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    MonitorReader* monitor = ctx_.monitor;
    PipelineServices* services = ctx_.services;
    // The explicit return type makes this hand out a reference; with a deduced type each call
    // would copy the whole snapshot.
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    const auto bp = Rules::batteryPage(snapshot(), services->accessories());
    // Asks the monitor and the accessories again on each call, so the updater does not repeat the
    // values captured at build time.
    const auto pageNow = [snapshot, services] {
        return Rules::batteryPage(snapshot(), services->accessories());
    };
    // These stay null on a page without a battery. All three are set together, so the updater's
    // test of the figure alone covers the state label and the bar too.
    Figure* figure = nullptr;
    QLabel* state = nullptr;
    UsageBar* bar = nullptr;
    if (bp.hasBattery) {
        auto* row = new QHBoxLayout;
        figure = new Figure(bp.percent, 26, lk, page);
        state = plainLabel(bp.state, styleFont(St::caption), lk.named(NamedColor::secondary), page);
        row->addWidget(figure, 0, Qt::AlignBottom);
        row->addStretch(1);
        row->addWidget(state, 0, Qt::AlignBottom);
        pageColumn->addLayout(row);
        bar = new UsageBar(bp.barFraction, bp.barRed ? NamedColor::red : NamedColor::green, page);
        pageColumn->addWidget(bar);
    }
    const auto lines = addLines(bp.lines, lk, page, pageColumn);
    // The page is worked out once a refresh, for every part of it.
    updaters_.push_back([figure, state, bar, lines, pageNow] {
        const auto now = pageNow();
        if (figure) {
            figure->setText(now.percent);
            setText(state, now.state);
            bar->setFraction(now.barFraction);
        }
        setLines(lines, now.lines);
    });
}

}  // namespace korvista
