/*
 * Builds the History page and redraws its cards when the range, the metric, the selected moment or
 * the live totals change. The path for stored data is rangeRun, then load on the background queue,
 * then a callback that fills points_, apps_ and markers_ and calls rebuild, so the rebuild
 * functions read members and never wait for those queries. Two smaller loads follow the same
 * pattern: loadAround for the processes behind the selected moment and toggle for the processes of
 * one opened app. Generation counters drop history and moment results that a newer request has
 * overtaken. The constructor must create the widgets before the first rebuild, because the rebuild
 * functions use them unchecked.
 */
#include "Korvista/Views/History/HistoryView.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "Korvista/App/InstalledApps.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Views/Components/BigNumber.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/OffMain.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/History/HistoryViews.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace HR = HistoryRules;

namespace {

// A row that runs an action when clicked anywhere on it.
class ClickRow final : public QWidget {
public:
    // An empty onClick is allowed; the row then shows the hand cursor but does nothing.
    ClickRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must still be inside the row, so pressing and then dragging away cancels the
        // click. The action is the last step because it can rebuild the list that holds this row,
        // as toggle and setSelected do; add nothing after it that uses the row.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Gives only the time of day unless withDate is set; then the locale's short date and a space come
// first.
QString timeText(double date, bool withDate) {
    const QDateTime t = dateTimeOf(date);
    const QLocale locale;
    const QString time = timeOfDay(date);
    if (!withDate) return time;
    return locale.toString(t.date(), QLocale::ShortFormat) + QStringLiteral(" ") + time;
}

// "Mon 14:05": the abbreviated weekday and the time of day.
QString weekdayTime(double date) {
    const QDateTime t = dateTimeOf(date);
    const QLocale locale;
    return locale.toString(t.date(), QStringLiteral("ddd")) + QStringLiteral(" ") + timeOfDay(date);
}

}  // namespace

HistoryView::HistoryView(PipelineServices& pipeline, const MonitorReader& monitor, PageRequest& pageRequest,
                         BackgroundQueue& background, QWidget* parent)
    : QScrollArea(parent),
      pipeline_(pipeline),
      monitor_(monitor),
      pageRequest_(pageRequest),
      background_(background) {
    // The requested moment is only stored here, since no points are loaded yet. The first load's
    // callback passes it to applyPresets, which selects it or switches the range first.
    if (const auto target = pageRequest_.take("history")) focusDate_ = target->date;
    auto* column = titledPage(this, "History");
    auto* content = column->parentWidget();
    const double scale = ViewScale::uiScale();

    // The pickers.
    auto* pickers = new QHBoxLayout;
    auto* segments = new QWidget(content);
    // 260 points, or as wide as its four labels need at a larger text.
    segments->setMinimumWidth(static_cast<int>(260 * scale));
    segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    rangeButtons_ = new QButtonGroup(this);
    // Each button's id is its index in allRanges. The click handler turns the id back into a range
    // with it, and setRange finds the button by the same index, so both must keep using this
    // order.
    for (std::size_t i = 0; i < HistoryStore::allRanges.size(); ++i) {
        const auto r = HistoryStore::allRanges[i];
        auto* b = new QPushButton(QString::fromUtf8(toString(r).data(), static_cast<int>(toString(r).size())),
                                  segments);
        b->setCheckable(true);
        b->setChecked(r == range_);
        rangeButtons_->addButton(b, static_cast<int>(i));
        segmentRow->addWidget(b);
    }
    // idClicked reports clicks, not setChecked, so setRange can check a button without calling
    // itself again.
    connect(rangeButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { setRange(HistoryStore::allRanges[static_cast<std::size_t>(id)]); });
    styleSegments(segments);
    pickers->addWidget(segments);
    pickers->addStretch(1);
    metricPicker_ = new QComboBox(content);
    metricPicker_->setFixedWidth(static_cast<int>(180 * scale));
    // Items go in before the signal is connected: adding the first one moves the current index
    // from -1 to 0, which would otherwise call setMetric while the chart and the cards are still
    // null. The order also matters, because setMetric uses the metric's enum value as the index,
    // so allMetrics must list the metrics in enum order.
    for (const auto m : allMetrics)
        metricPicker_->addItem(
            QIcon(Symbols::pixmap(HR::style(m).symbol, 16, ViewPalette::current().named(metricColor(m)))),
            QString::fromStdString(title(m)));
    // The index is -1 when the picker has no current item; max turns that into 0 so the array is
    // never read before its start.
    connect(metricPicker_, &QComboBox::currentIndexChanged, this,
            [this](int i) { setMetric(allMetrics[static_cast<std::size_t>(std::max(i, 0))]); });
    pickers->addWidget(metricPicker_);
    column->addLayout(pickers);

    // The tiles.
    tilesBox_ = new QWidget(content);
    tiles_ = new AdaptiveGridLayout(170 * scale, 100000, ViewScale::di(12), tilesBox_);
    column->addWidget(tilesBox_);

    // The chart card.
    auto* chartCard = new Card(content);
    // The CPU title, symbol and tint are only starting values; rebuildChart sets them again from
    // metric_.
    chartHeader_ =
        new CardHeader("CPU", "cpu", NamedColor::blue, HR::lastRange(range_), std::nullopt, chartCard);
    chartCard->body()->addWidget(chartHeader_);
    chartBody_ = new QVBoxLayout;
    chartBody_->setSpacing(4);
    chartCard->body()->addLayout(chartBody_);
    chart_ = new PlotChart(chartCard);
    chart_->setFixedHeight(static_cast<int>(220 * scale));
    chart_->setOnSelect([this](double date) { setSelected(date); });
    chartBody_->addWidget(chart_);
    // The process list and the marker list each get a layout of their own below the chart, so one
    // can be cleared and refilled without touching the other or the chart.
    spike_ = new QVBoxLayout;
    spike_->setSpacing(4);
    chartBody_->addLayout(spike_);
    markerList_ = new QVBoxLayout;
    markerList_->setSpacing(3);
    chartBody_->addLayout(markerList_);
    column->addWidget(chartCard);

    // The conditions card.
    auto* conditionsCard = new Card(content);
    conditionsHeader_ = new CardHeader("Conditions", "thermometer.medium", NamedColor::orange,
                                       HR::lastRange(range_), std::nullopt, conditionsCard);
    conditionsCard->body()->addWidget(conditionsHeader_);
    conditions_ = new QVBoxLayout;
    conditions_->setSpacing(ViewScale::di(10));
    conditionsCard->body()->addLayout(conditions_);
    column->addWidget(conditionsCard);

    // The ranking card.
    auto* rankingCard = new Card(content);
    rankingHeader_ = new CardHeader("Apps that used the most", "list.number", NamedColor::blue,
                                    HR::lastRange(range_), std::nullopt, rankingCard);
    rankingCard->body()->addWidget(rankingHeader_);
    ranking_ = new QVBoxLayout;
    ranking_->setSpacing(4);
    rankingCard->body()->addLayout(ranking_);
    column->addWidget(rankingCard);

    footer_ = makeLabel("", ViewFonts::style(St::caption), NamedColor::tertiary, content);
    footer_->setWordWrap(true);
    column->addWidget(footer_);
    column->addStretch(1);

    // The tiles follow every snapshot, as the Overview and the tray do.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, &HistoryView::rebuildTiles);
    connect(&pipeline_.today, &PublishedSignal::changed, this, &HistoryView::rebuildTiles);
    connect(&pipeline_.week, &PublishedSignal::changed, this, &HistoryView::rebuildTiles);

    // The refresh loads only: selection and expanded apps stay.
    refresh_.setInterval(60'000);
    connect(&refresh_, &QTimer::timeout, this, [this] { load(); });
    refresh_.start();

    rebuild();
    // Marks the range run as pending, so the first load to finish also applies the page request
    // stored above.
    rangeRun();
}

double HistoryView::now() const {
    return Clock::system().now();
}

void HistoryView::setRange(HistoryStore::Range range) {
    // The button is checked before the early return, so the segments agree with the range even
    // when a caller passes the current one. A range that is not in allRanges gives an index past
    // the end, for which the group returns null and nothing is checked.
    if (auto* b = rangeButtons_->button(static_cast<int>(
            std::find(HistoryStore::allRanges.begin(), HistoryStore::allRanges.end(), range) -
            HistoryStore::allRanges.begin())))
        b->setChecked(true);
    if (range == range_) return;
    range_ = range;
    rangeRun();
}

void HistoryView::setMetric(Metric metric) {
    // Moving the picker emits currentIndexChanged, which calls setMetric again from inside this
    // call. The inner call finds the index already right, stores the metric and redraws; back in
    // the outer call metric equals metric_, so it returns and nothing is drawn twice.
    if (metricPicker_->currentIndex() != static_cast<int>(metric))
        metricPicker_->setCurrentIndex(static_cast<int>(metric));
    if (metric == metric_) return;
    metric_ = metric;
    // Nothing is loaded: the chart, the headers and the ranking come from the data at hand.
    rebuildChart();
    // The process rows show a figure for the current metric, so they are redrawn too. The
    // conditions and the markers do not depend on the metric and are left alone.
    rebuildSpike();
    rebuildRanking();
}

// Starts over for a new range. The opened apps and their processes were measured over the old
// range, so they go, as does the selection. points_, apps_ and markers_ stay until the load
// replaces them, so the redraw here shows the old data on the new time axis for a moment. A moment
// load still running is dropped later, because selected_ no longer matches its date.
void HistoryView::rangeRun() {
    expanded_.clear();
    appProcesses_.clear();
    selected_.reset();
    around_.clear();
    // Stays set until a load is applied, whichever load that is. If the minute timer starts a
    // newer load before this one ends, that one applies the presets.
    rangeRunPending_ = true;
    rebuild();
    load();
}

// Reads the range's data in the background and applies all of it in one step. The timer calls this
// directly, without rangeRun, which is why a refresh keeps the selection and the opened apps.
void HistoryView::load() {
    // For example, load 4 is running when the user picks another range, which starts load 5. If 4
    // finishes afterwards, isCurrent(4) is false and its points for the old range are dropped.
    const auto generation = loads_.next();
    const auto range = range_;
    // All parts travel together, so the chart, the markers and the ranking on screen come from the
    // same load.
    struct Result {
        std::vector<HistoryStore::SystemPoint> points;
        std::vector<HistoryStore::AppTotal> apps;
        std::int64_t leftOutApps = 0;
        std::int64_t leftOutMoments = 0;
        HR::Markers markers;
    };
    // The worker gets the reader by reference and the range by value. It must not read members of
    // the view, which the main thread can change in the meantime.
    HistoryReader& history = pipeline_.history().reader();
    loadOffMain(
        background_, this,
        [&history, range] {
            // The clock is read when each query runs, not when the load was queued, so time spent
            // waiting in the queue does not leave the newest data out.
            const auto time = [] { return Clock::system().now(); };
            Result r;
            r.points = history.systemSeries(range, time());
            r.apps = history.topApps(range, time(), &r.leftOutApps);
            // Moments and stops are asked for from the start of the range with an open end, so one
            // recorded while the earlier queries ran is still included.
            const double since = time() - static_cast<double>(seconds(range));
            r.markers.moments = history.slowMoments(since, HistoryStore::distantFuture, &r.leftOutMoments);
            r.markers.stops = history.appStops(since, HistoryStore::distantFuture);
            return r;
        },
        [generation](HistoryView& view, Result r) {
            // A load overtaken by a newer one is dropped; the newer one does the range run's steps.
            if (!view.loads_.isCurrent(generation)) return;
            view.points_ = std::move(r.points);
            view.apps_ = std::move(r.apps);
            // Rows left out of the app totals and of the slow moments are added into one number,
            // which rebuild passes to the note in the footer.
            view.leftOutRows_ = r.leftOutApps + r.leftOutMoments;
            view.markers_ = std::move(r.markers);
            if (view.rangeRunPending_) {
                // Cleared before applyPresets, not after: applyPresets can change the range, which
                // sets the flag again for the new run. Clearing it afterwards would wipe that out
                // and the pending date would never be selected.
                view.rangeRunPending_ = false;
                view.applyPresets();
            }
            view.rebuild();
            // When applyPresets has switched the range, loaded() is emitted here for the first
            // load and again once the new range's load is applied, so a listener can get it twice
            // for one page request.
            emit view.loaded();
        });
}

// Runs once per range run, after its data is in place. If the focus step asks for neither a switch
// nor a selection, focusDate_ stays pending for a later run.
void HistoryView::applyPresets() {
    const auto step = HR::focus(focusDate_, range_, now());
    // Returning here also leaves the environment preset to the new range's run; applied now, its
    // selection would be cleared by that switch.
    if (step.switchTo) {
        // The new range's run finds the same pending date and selects it.
        setRange(*step.switchTo);
        return;
    }
    if (step.select) {
        // The request is used up once its moment is selected. If it stayed, each later range
        // change would jump back to it.
        focusDate_.reset();
        setSelected(*step.select);
    }
    // The variable gives minutes before now: 30 selects the moment 1800 seconds ago. It comes
    // after the page request, so it wins when both are present. It also opens the largest app for
    // the current metric.
    if (const auto minutes = HR::presetMinutes(std::getenv("KORVISTA_HISTORY_SELECT"))) {
        setSelected(now() - *minutes * 60);
        if (const auto id = HR::largestApp(metric_, apps_)) toggle(*id);
    }
}

void HistoryView::setSelected(std::optional<double> date) {
    // Pointing at a chart can report the same date again; without this check each report would
    // redraw the charts and start another load.
    if (date == selected_) return;
    // Must be stored before the calls below, since the charts draw their selection line from
    // selected_ and loadAround takes its date from it.
    selected_ = date;
    rebuildChart();
    rebuildConditions();
    loadAround();
}

void HistoryView::loadAround() {
    // The number is taken even when the selection is being cleared, so a load still running for
    // the old moment can no longer fill the list.
    const auto generation = aroundLoads_.next();
    if (!selected_) {
        around_.clear();
        rebuildSpike();
        return;
    }
    const double date = *selected_;
    HistoryReader& history = pipeline_.history().reader();
    // Moves the heading to the new time at once. Rows from the previous moment stay until the
    // callback replaces them.
    rebuildSpike();
    loadOffMain(
        background_, this, [&history, date] { return history.processesAround(date, 8); },
        [generation, date](HistoryView& view, std::vector<ProcessTotal> around) {
            // The generation drops an overtaken load. The date check covers rangeRun, which clears
            // selected_ without starting a new moment load and so leaves the generation current.
            if (!view.aroundLoads_.isCurrent(generation) || view.selected_ != date) return;
            view.around_ = std::move(around);
            view.rebuildSpike();
        });
}

void HistoryView::toggle(const std::string& appID) {
    // erase returns 1 when the app was open, so closing is done with one lookup and needs no load.
    if (expanded_.erase(appID) > 0) {
        rebuildRanking();
        return;
    }
    expanded_.insert(appID);
    // Opens the row before the query has run. Until the result arrives it shows processes kept
    // from an earlier opening, or the note that there are none.
    rebuildRanking();
    const double to = now();
    const double from = to - static_cast<double>(seconds(range_));
    HistoryReader& history = pipeline_.history().reader();
    loadOffMain(
        background_, this, [&history, appID, from, to] { return history.topProcesses(appID, from, to, 5); },
        [appID](HistoryView& view, std::vector<ProcessTotal> processes) {
            // Results are stored by app ID, so apps opened one after the other can finish in any
            // order without mixing up their rows.
            view.appProcesses_[appID] = std::move(processes);
            view.rebuildRanking();
        });
}

// Redraws the whole page from the data at hand without starting a load, so it can run before the
// first load, when the cards show their empty texts.
void HistoryView::rebuild() {
    rebuildTiles();
    rebuildChart();
    rebuildSpike();
    rebuildMarkers();
    rebuildConditions();
    rebuildRanking();
    HistoryStore& history = pipeline_.history();
    auto footer = HR::footer(history.url().string(), Paths::home().string(), history.fileSize());
    // The note about left-out rows goes in front of the store's location and size, and only when
    // there is something to report.
    if (const auto leftOut = HR::leftOutNote(points_, leftOutRows_, pipeline_.today(), pipeline_.week());
        !leftOut.empty())
        footer = leftOut + " " + footer;
    setPlainText(footer_, footer);
}

void HistoryView::rebuildTiles() {
    // The totals the Overview and the tray show, with the same snapshot: one figure in the three places.
    auto tiles = HR::tiles(pipeline_.today(), pipeline_.week(), monitor_.snapshot().disk.writtenSinceLaunch,
                           monitor_.launchDate());
    // Most snapshots change no figure shown here, and this ends the call without touching a
    // widget.
    if (tiles == shownTiles_ && tiles_->count() > 0) return;
    // A new figure changes only its number; the tiles are made again when which tiles show changes.
    const bool sameTiles = tiles_->count() == static_cast<int>(tiles.size()) &&
                           std::equal(tiles.begin(), tiles.end(), shownTiles_.begin(), shownTiles_.end(),
                                      [](const HR::Tile& a, const HR::Tile& b) {
                                          return a.label == b.label && a.color == b.color;
                                      });
    if (sameTiles) {
        // Tile i on screen belongs to entry i because both were filled in the same order. If two
        // tiles keep their labels and colors and only the second has a new value, both get setText
        // and no widget is made again. Replacing one label takes the other branch and rebuilds
        // them all.
        for (std::size_t i = 0; i < tiles.size(); ++i)
            if (auto* number = tiles_->itemAt(static_cast<int>(i))->widget()->findChild<BigNumber*>())
                number->setText(tiles[i].value);
    } else {
        clearLayout(tiles_);
        for (const auto& t : tiles) tiles_->addWidget(figureTile(t.label, t.color, t.value, tilesBox_));
    }
    shownTiles_ = std::move(tiles);
}

void HistoryView::rebuildChart() {
    const auto s = HR::style(metric_);
    chartHeader_->setTitle(title(metric_));
    chartHeader_->setSymbol(s.symbol);
    chartHeader_->setTint(s.color);
    chartHeader_->setTrailing(HR::lastRange(range_));
    // A line needs two points. With fewer the chart is hidden and rebuildSpike puts its text in
    // the free space, so both must use the same limit.
    const bool enough = points_.size() > 1;
    chart_->setVisible(enough);
    ChartRules::Plot plot;
    // The axis covers the whole range up to now, not just the time that has points, so gaps and a
    // short history stay visible. The conditions charts use the same domain, which keeps a moment
    // at the same place in each.
    const auto [lo, hi] = HR::Conditions::domain(range_, now());
    plot.x = {lo, hi};
    ChartRules::Series series;
    series.name = s.seriesLabel;
    series.color = s.color;
    series.points = HR::chartPoints(metric_, points_, range_);
    plot.series.push_back(std::move(series));
    for (const auto& r : HR::ruleMarks(markers_))
        plot.rules.push_back({r.date, r.color, r.opacity, r.width, r.dashed, r.symbol});
    plot.selected = selected_;
    // The formatter gets its own copy of the metric and so needs nothing from the view when the
    // chart calls it.
    const Metric metric = metric_;
    chart_->setPlot(std::move(plot), [metric](double v) { return format(metric, v); });
}

// Fills the area under the chart with one of three things: a note while there is too little
// history, a hint while nothing is selected, or the processes around the selected moment.
void HistoryView::rebuildSpike() {
    clearLayout(spike_);
    if (points_.size() <= 1) {
        auto* empty = makeLabel("History fills up while Korvista runs. Come back in a few minutes.",
                                ViewFonts::style(St::body), NamedColor::secondary, this);
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(static_cast<int>(180 * ViewScale::uiScale()));
        spike_->addWidget(empty);
        return;
    }
    if (!selected_) {
        spike_->addWidget(makeLabel("Point at the chart to see which processes were behind a spike.",
                                    ViewFonts::style(St::caption), NamedColor::tertiary, this));
        return;
    }
    spike_->addSpacing(6);
    spike_->addWidget(makeLabel(
        "Around " + timeText(*selected_, HR::headingShowsDate(range_)).toStdString() + " (5-minute window)",
        ViewFonts::style(St::caption, W::semibold), NamedColor::secondary, this));
    if (around_.empty()) {
        auto* none = makeLabel(
            "No process details for this moment. They are kept for apps with several processes, from version "
            "0.2.5 on.",
            ViewFonts::style(St::caption), NamedColor::secondary, this);
        none->setWordWrap(true);
        spike_->addWidget(none);
    }
    for (const auto& p : around_) spike_->addWidget(processRow(p, 0, true, this));
}

void HistoryView::rebuildMarkers() {
    clearLayout(markerList_);
    if (points_.size() <= 1 || markers_.empty()) return;
    // The entries are needed to turn a stop into the name shown for it. The lambda borrows them by
    // reference and is only meant for this call.
    auto& entries = InstalledApps::entries();
    const auto all = HR::entries(markers_, [&entries](const AppStop& stop) {
        return std::pair{BackgroundDiagnosis::displayName(stop, entries),
                         BackgroundDiagnosis::helperNote(stop)};
    });
    markerList_->addSpacing(6);
    markerList_->addWidget(makeLabel("Marked on the chart", ViewFonts::style(St::caption, W::semibold),
                                     NamedColor::secondary, this));
    // markerList decides from the total and showAllMarkers_ how many rows to show and whether a
    // button is needed. rows must not exceed the total, as the loop indexes the entries directly.
    const auto list = HR::markerList(all.size(), showAllMarkers_);
    const double scale = ViewScale::uiScale();
    for (std::size_t i = 0; i < list.rows; ++i) {
        const auto& e = all[i];
        // Copied for the click action, which runs long after the local list is gone.
        const double date = e.date;
        auto* row = new ClickRow([this, date] { setSelected(date); }, this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* symbol = new SymbolView(e.symbol, e.tint, static_cast<int>(12 * scale), row);
        symbol->setFixedWidth(static_cast<int>(14 * scale));
        h->addWidget(symbol);
        auto* when = makeLabel(weekdayTime(e.date).toStdString(),
                               ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary, row);
        when->setMinimumWidth(static_cast<int>(90 * scale));
        h->addWidget(when);
        auto* text = makeLabel(e.text, ViewFonts::style(St::callout), NamedColor::primary, row);
        // An explicit minimum of 1 lets the layout make the label narrower than its text. Without
        // it a long entry would force the whole page to be wider.
        text->setMinimumWidth(1);
        h->addWidget(text, 1);
        markerList_->addWidget(row);
    }
    if (list.button) {
        auto* button = new QPushButton(QString::fromStdString(*list.button), this);
        button->setFlat(true);
        button->setFont(ViewFonts::style(St::caption));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; }")
                                  .arg(ViewPalette::current().named(NamedColor::blue).name()));
        connect(button, &QPushButton::clicked, this, [this] {
            // Nothing else resets this choice, so the list stays expanded or short across
            // refreshes and range changes.
            showAllMarkers_ = !showAllMarkers_;
            rebuildMarkers();
        });
        markerList_->addWidget(button, 0, Qt::AlignLeft);
    }
}

void HistoryView::rebuildConditions() {
    namespace C = HR::Conditions;
    conditionsHeader_->setTrailing(HR::lastRange(range_));
    clearLayout(conditions_);
    conditionCharts_.clear();
    const auto recorded = C::recorded(points_);
    // A stretch runs between two points, so a single recorded one gives nothing to draw and the
    // note is shown instead.
    if (recorded.size() < 2) {
        auto* text =
            makeLabel(C::emptyNote(points_), ViewFonts::style(St::callout), NamedColor::secondary, this);
        text->setWordWrap(true);
        conditions_->addWidget(text);
        return;
    }
    const double scale = ViewScale::uiScale();
    // Taken once and used by all the charts below, so their edges line up exactly.
    const auto domain = C::domain(range_, now());
    const double lo = domain.first, hi = domain.second;
    const auto header = [&](const std::string& title, const std::string& summary) {
        auto* h = new QHBoxLayout;
        h->addWidget(makeLabel(title, ViewFonts::style(St::callout, W::medium), NamedColor::primary, this));
        h->addStretch(1);
        h->addWidget(makeLabel(summary, ViewFonts::style(St::caption), NamedColor::secondary, this));
        return h;
    };
    // Draws one timeline as a low strip with no time axis or value labels: the y range is just 0
    // to 1, and the colored stretches carry the information. The shade function decides the color,
    // which lets heat and memory pressure share this code.
    const auto band = [&](const std::string& title, const std::string& summary,
                          C::Shade (*shade)(const HistoryStore::SystemPoint&)) {
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        box->addLayout(header(title, summary));
        auto* chart = new PlotChart(this);
        chart->setFixedHeight(static_cast<int>(14 * scale));
        ChartRules::Plot plot;
        plot.x = {lo, hi};
        plot.xAxis = ChartRules::XAxis::hidden;
        plot.y = ChartRules::Range{0, 1};
        plot.valueLabels = false;
        for (const auto& s : C::stretches(recorded, shade))
            plot.bands.push_back({s.from, s.to, s.shade.color, s.shade.opacity});
        // The selected moment is marked in each strip as well. This is why setSelected rebuilds
        // this card and not only the main chart.
        if (selected_) plot.rules.push_back({*selected_, NamedColor::secondary, 1, 1, false, ""});
        chart->setPlot(std::move(plot));
        chart->setOnSelect([this](double date) { setSelected(date); });
        box->addWidget(chart);
        conditionCharts_.push_back(chart);
        conditions_->addLayout(box);
    };
    band("Heat", C::heatSummary(points_), &C::heatShade);
    band("Memory pressure", C::pressureSummary(points_), &C::pressureShade);
    if (!C::showsWifi(points_)) return;
    const auto wifi = C::wifi(points_);
    auto* box = new QVBoxLayout;
    box->setSpacing(4);
    box->addLayout(header("Wi-Fi signal", C::wifiSummary(wifi)));
    auto* chart = new PlotChart(this);
    chart->setFixedHeight(static_cast<int>(90 * scale));
    ChartRules::Plot plot;
    plot.x = {lo, hi};
    // The scale is fixed rather than fitted to the data, so the same height means the same signal
    // strength in every range.
    plot.y = ChartRules::Range{-100, -20};
    plot.yMarks = {-90, -70, -50, -30};
    ChartRules::Series signal{"Signal", {}, NamedColor::teal, 1};
    ChartRules::Series noise{"Noise", {}, NamedColor::gray, 0.6};
    for (const auto& p : wifi) {
        // The signal is read without a check, so C::wifi must return only points that have one.
        // Noise can be missing; such a point adds to the signal line only.
        signal.points.emplace_back(p.date, *p.wifiRSSI);
        if (p.wifiNoise) noise.points.emplace_back(p.date, *p.wifiNoise);
    }
    plot.series = {std::move(signal), std::move(noise)};
    if (selected_) plot.rules.push_back({*selected_, NamedColor::secondary, 1, 1, false, ""});
    // The cast cuts off the fraction toward zero, so -67.8 is shown as -67 dBm.
    chart->setPlot(std::move(plot),
                   [](double v) { return std::to_string(static_cast<long long>(v)) + " dBm"; });
    chart->setOnSelect([this](double date) { setSelected(date); });
    box->addWidget(chart);
    conditionCharts_.push_back(chart);
    auto* caption = makeLabel(
        "Teal is the signal, gray the noise. The gap between them matters more than the signal alone: under "
        "25 dB "
        "Wi-Fi slows down, under 15 dB it drops out.",
        ViewFonts::style(St::caption), NamedColor::tertiary, this);
    caption->setWordWrap(true);
    box->addWidget(caption);
    conditions_->addLayout(box);
}

void HistoryView::rebuildRanking() {
    const auto s = HR::style(metric_);
    rankingHeader_->setTint(s.color);
    rankingHeader_->setTrailing(HR::lastRange(range_));
    clearLayout(ranking_);
    // The order, the choice of apps and the scale for the bars all come from the current metric,
    // so a metric change can reorder the list without a new load.
    const auto ranked = HR::ranking(metric_, apps_);
    if (ranked.apps.empty()) {
        ranking_->addWidget(makeLabel("No app data yet for this period.", ViewFonts::style(St::body),
                                      NamedColor::secondary, this));
        return;
    }
    const double scale = ViewScale::uiScale();
    for (const auto& app : ranked.apps) {
        // The click action keeps its own copy of the ID, because the ranked list ends with this
        // function.
        const std::string id = app.appID;
        const bool open = expanded_.count(id) > 0;
        auto* row = new ClickRow([this, id] { toggle(id); }, this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(10);
        auto* chevron = new SymbolView(open ? "chevron.down" : "chevron.right", NamedColor::secondary,
                                       static_cast<int>(10 * scale), row);
        h->addWidget(chevron);
        h->addWidget(historyAppIcon(app.appID, app.bundlePath, static_cast<int>(20 * scale), row));
        auto* name = makeLabel(app.name, ViewFonts::style(St::callout), NamedColor::primary, row);
        name->setMinimumWidth(1);
        h->addWidget(name, 1);
        // The bar is drawn from the same key the ranking uses, measured against the list's common
        // scale, so bar lengths can be compared between rows.
        auto* bar = new UsageBar(HR::barFraction(HR::rankingKey(metric_, app), ranked.scale), s.color, row);
        bar->setFixedWidth(static_cast<int>(120 * scale));
        h->addWidget(bar);
        auto* figure = makeLabel(HR::appFigure(metric_, app),
                                 ViewFonts::style(St::callout, std::nullopt, true), NamedColor::primary, row);
        figure->setFixedWidth(static_cast<int>(90 * scale));
        figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(figure);
        ranking_->addWidget(row);
        if (!open) continue;
        const auto found = appProcesses_.find(id);
        // No entry means the processes have not arrived yet, an empty one means none were found.
        // Both show the same note.
        if (found == appProcesses_.end() || found->second.empty()) {
            auto* none = makeLabel(
                "No process details for this period (they are kept from version 0.2.5 on, for apps with "
                "several "
                "processes).",
                ViewFonts::style(St::caption), NamedColor::secondary, this);
            none->setWordWrap(true);
            none->setContentsMargins(40, 0, 0, 0);
            ranking_->addWidget(none);
            continue;
        }
        for (const auto& p : found->second) ranking_->addWidget(processRow(p, 40, false, this));
    }
}

// Serves two lists. Under the chart the rows mix apps, so the app's name comes first and the
// command is dimmed. Under an opened app the name is already in the row above, so it is left out
// and the row is indented by 40.
QWidget* HistoryView::processRow(const ProcessTotal& process, int indent, bool showApp, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(indent, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(
        new SymbolView("terminal", NamedColor::secondary, static_cast<int>(11 * ViewScale::uiScale()), row));
    if (showApp)
        h->addWidget(
            makeLabel(process.appName, ViewFonts::style(St::callout, W::medium), NamedColor::primary, row));
    // The label and the width measurement below must use this same font, or the text would be cut
    // at the wrong place.
    QFont mono = ViewFonts::style(St::callout, std::nullopt, false, true);
    auto* command =
        makeLabel(HR::processText(process), mono, showApp ? NamedColor::secondary : NamedColor::primary, row);
    command->setMinimumWidth(1);
    const QString full = command->text();
    // Qt shows a tooltip that looks like rich text as markup, so the command line is escaped
    // first. The tooltip holds the full text, which the label loses when it is shortened.
    command->setToolTip(escapedToolTip(HR::processText(process)));
    // Cut in the middle so the end of a long command line stays readable.
    command->setText(
        QFontMetrics(mono).elidedText(full, Qt::ElideMiddle, static_cast<int>(420 * ViewScale::uiScale())));
    h->addWidget(command, 1);
    h->addWidget(makeLabel("pid " + std::to_string(process.pid), ViewFonts::style(St::caption2),
                           NamedColor::tertiary, row));
    h->addWidget(makeLabel(HR::processFigure(metric_, process),
                           ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary, row));
    return row;
}

}  // namespace korvista
