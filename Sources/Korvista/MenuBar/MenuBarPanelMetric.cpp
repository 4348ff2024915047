/*
 * Builds a metric tab's page in the tray panel and leaves behind the closures that keep it
 * current. The metric's detail is worked out once to decide which parts the page has: the big
 * figure, a pressure badge, a memory bar, a chart and the lines of text. Closures pushed onto
 * updaters_ then write fresh values into those same widgets, so a refresh changes what the parts
 * show but adds and removes none.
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

namespace Rules = MenuBarPanelRules;
using MenuBarPanelWidgets::addLines;
using MenuBarPanelWidgets::Figure;
using MenuBarPanelWidgets::setLines;
using MenuBarPanelWidgets::setText;

}  // namespace

void MenuBarPanel::buildMetric(const TabPage& tab, Metric which) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    MonitorReader* monitor = ctx_.monitor;
    PipelineServices* services = ctx_.services;
    // The return type is spelled out because a lambda would otherwise return a copy of the whole
    // snapshot.
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    // Captures the metric and the pointers by value, since the refresh closure calls this long
    // after buildMetric has returned. The last argument is false until the monitor has taken its
    // first sample.
    const auto detailNow = [which, monitor, services] {
        return Rules::metricDetail(which, monitor->snapshot(), monitor->history(), services->today(),
                                   monitor->launchDate(), monitor->sampleCount() > 0);
    };
    const auto d = detailNow();
    auto* figure = new Figure(d.bigNumber, d.bigNumberSize, lk, page);
    if (d.pressure) {
        auto* row = new QHBoxLayout;
        row->addWidget(figure);
        row->addStretch(1);
        auto* badge = new PressureBadge(*d.pressure, page);
        row->addWidget(badge);
        pageColumn->addLayout(row);
        // The badge reads the pressure straight from the snapshot and so has no need of the
        // detail.
        updaters_.push_back(
            [badge, snapshot] { badge->setTag(CardRules::pressureTag(snapshot().memory.pressure)); });
    } else {
        pageColumn->addWidget(figure);
    }
    if (d.memoryBar) {
        auto* bar = new MemoryBar(snapshot().memory, page);
        pageColumn->addWidget(bar);
        updaters_.push_back([bar, snapshot] { bar->setStats(snapshot().memory); });
    }
    // Stays null for a metric without a chart, which the refresh closure tests before it touches
    // it.
    Sparkline* spark = nullptr;
    if (d.sparkline) {
        spark = new Sparkline(page);
        spark->setFixedHeight(static_cast<int>(Rules::sparklineHeight));
        pageColumn->addWidget(spark);
    }
    // The number of rows is settled here: setLines pairs widgets and lines by place and makes no
    // new rows.
    const auto lines = addLines(d.lines, lk, page, pageColumn);
    // The detail reads the history: it is worked out once a refresh, for every part of the page.
    updaters_.push_back([figure, spark, lines, detailNow] {
        const auto now = detailNow();
        figure->setText(now.bigNumber);
        // The chart was built without data and gets its points, colour and upper bound here, so it
        // stays blank until the first refresh.
        if (spark) spark->setSparkline(now.spark, now.sparkColor, now.sparkMax);
        setLines(lines, now.lines);
    });
}

}  // namespace korvista
