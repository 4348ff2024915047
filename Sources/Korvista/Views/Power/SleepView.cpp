/*
 * Shows what keeps the computer awake, how the battery drained while unplugged, the sleep and wake
 * events of a chosen span and the wakes during the last seven nights. Two independent loads fill
 * the page: its own, repeated when the span changes, and that of the wakes card, started once by
 * the constructor. Both read and calculate on the background queue and return a finished result to
 * the main thread, where the present() methods clear and refill the layouts. The page numbers its
 * loads and drops a result that a newer load has overtaken.
 */
#include "Korvista/Views/Power/SleepView.hpp"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Power/SleepRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Events/JournalProblem.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace SL = SleepRules;

namespace {

QLabel* heading(const std::string& text, QWidget* parent) {
    return makeLabel(text, ViewFonts::style(St::caption, W::semibold), NamedColor::secondary, parent);
}

// Runs `work` on the background queue and hands its result to `done` on the main thread while `owner` lives.
template <typename Owner, typename Work, typename Done>
void loadInBackground(BackgroundQueue& queue, Owner* owner, Work work, Done done) {
    // The owner is tracked weakly and tested only back on the main thread, where widgets are
    // deleted. `work` runs on the queue, so it must not touch the owner or any other widget;
    // `done` receives the owner as an argument and needs no pointer of its own.
    QPointer<Owner> self(owner);
    // Without mutable the captures would be const, and the moves inside would quietly copy the
    // result and the callables.
    queue.async([self, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result = std::move(result), done = std::move(done)]() mutable {
                if (self) done(self.data(), std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

// Dark wakes of the last seven nights: per night, by cause, by the processes behind them and by the apps busy
// right after.
class WakesWhileAsleepCard final : public Card {
public:
    // Only builds the frame; load() is called by the page. Until its result arrives the header
    // says "reading…" and content_ is empty.
    WakesWhileAsleepCard(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent)
        : Card(parent), pipeline_(pipeline), background_(background) {
        header_ = new CardHeader("Wakes while asleep", "moon.zzz", NamedColor::indigo, "reading\u2026",
                                 std::nullopt, this);
        body()->addWidget(header_);
        body()->addWidget(makeWrappedLabel(SL::wakesDescription, ViewFonts::style(St::callout),
                                           NamedColor::secondary, this));
        content_ = new QVBoxLayout;
        body()->addLayout(content_);
    }

    void load() {
        // Carries everything from the queue to the main thread in one piece. An empty problem
        // means that the log was read, even if both lists are empty.
        struct Result {
            std::vector<SleepWakes::Night> nights;
            std::vector<SleepWakes::BusyApp> busy;
            std::string problem;  // why the power log could not be read
        };
        // The job captures this pointer instead of the card, so the history must outlive the
        // queued work.
        HistoryReader* history = &pipeline_.history().reader();
        loadInBackground(
            background_, this,
            [history] {
                Result r;
                // 604,800 s are 7 × 86,400 s, seven days back from the moment the job runs.
                const double since = Clock::system().now() - 604'800;
                // The power states start 600 s, ten minutes, before the log does, so that a state
                // recorded shortly before the span is included.
                const auto lines = SleepWakes::readLog(since, SleepWakes::powerSources(history->powerStates(
                                                                  since - 600, HistoryStore::distantFuture)));
                if (!lines.value) {
                    // Returns with both lists empty; present() has to look at the problem first,
                    // or the empty lists would pass for quiet nights.
                    r.problem = JournalProblem::why(lines.status);
                    return r;
                }
                const auto parsed = SleepWakes::parse(*lines.value, since);
                const auto windows = history->appLoadWindows(since, Clock::system().now());
                // Nights without a wake are left out, so an empty list means no wakes at all, and
                // each night that reaches present() has at least one.
                for (auto& n : SleepWakes::nights(parsed.wakes, parsed.sleeps))
                    if (!n.wakes.empty()) r.nights.push_back(std::move(n));
                r.busy = SleepWakes::busyAfter(parsed.wakes, windows, {SL::ownAppName}, SL::busyMinimumCPU);
                return r;
            },
            [](WakesWhileAsleepCard* card, Result r) { card->present(r.nights, r.busy, r.problem); });
    }

private:
    // Ends in one of three ways: the reason the log could not be read, the line saying there were
    // no wakes, or the full summary with its lists. The first two return early.
    void present(const std::vector<SleepWakes::Night>& nights, const std::vector<SleepWakes::BusyApp>& busy,
                 const std::string& problem) {
        header_->setTrailing("last 7 nights");
        // Rows are added as nested layouts whose widgets belong to the card, so clearing has to
        // remove those widgets as well as the layout items.
        clearLayout(content_);
        const auto wakes = SL::allWakes(nights);
        if (!problem.empty()) {
            // Without the log nothing is known of the nights: not the green "no wakes".
            auto* h = new QHBoxLayout;
            h->addWidget(new SymbolView("exclamationmark.triangle", NamedColor::orange, 14, this), 0,
                         Qt::AlignTop);
            h->addWidget(makeWrappedLabel(SL::unreadLogText(problem), ViewFonts::style(St::body),
                                          NamedColor::secondary, this),
                         1);
            content_->addLayout(h);
            return;
        }
        // This return also protects nights.front() below, which must not be called on an empty
        // list.
        if (wakes.empty()) {
            auto* h = new QHBoxLayout;
            h->addWidget(new SymbolView("checkmark.circle.fill", NamedColor::green, 14, this));
            h->addWidget(makeLabel("No wakes while asleep in the last 7 nights.", ViewFonts::style(St::body),
                                   NamedColor::green, this),
                         1);
            content_->addLayout(h);
            return;
        }
        // Summary: the newest night and the bars of the last seven.
        auto* summary = new QHBoxLayout;
        summary->setSpacing(24);
        auto* headline = new QVBoxLayout;
        // Relies on the nights being ordered newest first.
        const auto& newest = nights.front();
        headline->addWidget(makeLabel(SL::nightTitle(newest.evening, Clock::system().now()),
                                      ViewFonts::style(St::caption), NamedColor::secondary, this));
        headline->addWidget(new BigNumber(std::to_string(newest.wakes.size()), 28, this));
        headline->addWidget(makeLabel(SL::nightSentence(newest),
                                      ViewFonts::style(St::caption, std::nullopt, true),
                                      NamedColor::secondary, this));
        // A plain layout cannot be given a minimum width, so the headline is wrapped in a widget
        // that can.
        auto* headlineBox = new QWidget(this);
        headlineBox->setLayout(headline);
        headlineBox->setMinimumWidth(static_cast<int>(170 * ViewScale::uiScale()));
        summary->addWidget(headlineBox);
        auto* chart = new TimeChart(TimeChart::Mode::dated, this);
        chart->setFixedHeight(90);
        TimeChart::DatedSeries bars;
        bars.style = TimeChart::DatedSeries::Style::bars;
        bars.color = NamedColor::indigo;
        TimeChart::DatedAxes axes;
        // Starting at 1 keeps the axis from having no height. Nights with 2, 5 and 3 wakes raise
        // it to 5.
        double top = 1;
        // Bars and date marks are filled in the same pass, so each bar has its mark at the same
        // evening.
        for (const auto& n : SL::chartNights(nights)) {
            bars.points.emplace_back(n.evening, static_cast<double>(n.wakes.size()));
            axes.dateMarks.push_back(n.evening);
            top = std::max(top, static_cast<double>(n.wakes.size()));
        }
        axes.top = top;
        // The axis counts in seconds, so a bar is one day wide.
        axes.barWidth = 86'400;
        axes.barValues = true;
        // A weekday name is enough to tell the evenings of a single week apart.
        axes.dateLabel = [](double date) { return DateText::format(date, "EEE"); };
        chart->setDated({bars}, std::move(axes));
        summary->addWidget(chart, 1);
        content_->addLayout(summary);
        content_->addWidget(divider(this));

        content_->addWidget(heading("Why it woke", this));
        // Counts the wakes of the same nights as the summary, so the two blocks describe the same
        // set.
        for (const auto& c : SL::causes(wakes)) {
            // This `top` is the row's layout and hides the axis maximum of the same name above.
            auto* top = new QHBoxLayout;
            top->addWidget(makeLabel(SleepWakes::title(c.cause), ViewFonts::style(St::callout, W::medium),
                                     NamedColor::primary, this),
                           1);
            top->addWidget(makeLabel(std::to_string(c.count) + "\u00d7",
                                     ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary,
                                     this));
            content_->addLayout(top);
            content_->addWidget(makeWrappedLabel(SleepWakes::explanation(c.cause),
                                                 ViewFonts::style(St::caption), NamedColor::secondary, this));
            // Not every cause has advice; without it the explanation ends the entry.
            if (const auto advice = SleepWakes::advice(c.cause)) {
                auto* h = new QHBoxLayout;
                h->addWidget(new SymbolView("lightbulb", NamedColor::secondary, 12, this), 0, Qt::AlignTop);
                h->addWidget(
                    makeWrappedLabel(*advice, ViewFonts::style(St::caption), NamedColor::secondary, this), 1);
                content_->addLayout(h);
            }
        }
        // The divider and heading are added only with at least one row, so no heading stands
        // alone. The busy apps below follow the same rule.
        if (const auto rows = SL::processRows(wakes); !rows.empty()) {
            content_->addWidget(divider(this));
            content_->addWidget(heading("What ran during the wakes", this));
            for (const auto& r : rows) {
                auto* h = new QHBoxLayout;
                h->addWidget(makeLabel(r.name, ViewFonts::style(St::callout), NamedColor::primary, this));
                if (r.description)
                    h->addWidget(makeLabel(*r.description, ViewFonts::style(St::callout),
                                           NamedColor::secondary, this));
                h->addStretch(1);
                h->addWidget(makeLabel(r.count, ViewFonts::style(St::callout, std::nullopt, true),
                                       NamedColor::secondary, this));
                content_->addLayout(h);
            }
        }
        if (const auto rows = SL::busyRows(busy); !rows.empty()) {
            content_->addWidget(divider(this));
            content_->addWidget(heading("Busy right after, from the history", this));
            for (const auto& r : rows) {
                auto* h = new QHBoxLayout;
                h->addWidget(makeLabel(r.name, ViewFonts::style(St::callout), NamedColor::primary, this), 1);
                h->addWidget(makeLabel(r.text, ViewFonts::style(St::callout, std::nullopt, true),
                                       NamedColor::secondary, this));
                content_->addLayout(h);
            }
        }
    }

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    CardHeader* header_;
    QVBoxLayout* content_;
};

// Creates the cards and controls once and leaves blockers_, drain_ and events_ as empty layouts.
// The present() passes refill just those, so the span buttons and the progress bar keep their
// state across loads.
SleepView::SleepView(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent)
    : QScrollArea(parent), pipeline_(pipeline), background_(background) {
    auto* column = pageColumn(this);
    QWidget* content = widget();

    auto* blockers = new Card(content);
    blockers->body()->addWidget(new CardHeader(SL::blockersTitle, "cup.and.saucer", NamedColor::orange,
                                               std::nullopt, std::nullopt, blockers));
    blockers_ = new QVBoxLayout;
    blockers->body()->addLayout(blockers_);
    column->addWidget(blockers);

    auto* spanRow = new QHBoxLayout;
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* group = new QButtonGroup(this);
    for (const auto& span : SL::spans()) {
        auto* b = new QPushButton(QString::fromStdString(span.label), content);
        b->setCheckable(true);
        // An exact comparison: range_ has to start as precisely one of the offered spans, or no
        // button would be checked at first.
        b->setChecked(span.seconds == range_);
        group->addButton(b);
        // Copied because the click handler outlives the loop variable.
        const double seconds = span.seconds;
        connect(b, &QPushButton::clicked, this, [this, seconds] {
            // Clicking the button that is already checked still sends clicked; this keeps it from
            // starting the same load again.
            if (seconds == range_) return;
            range_ = seconds;
            load();
        });
        segments->addWidget(b);
    }
    auto* segmentsBox = new QWidget(content);
    segmentsBox->setLayout(segments);
    segmentsBox->setFixedWidth(static_cast<int>(360 * ViewScale::uiScale()));
    spanRow->addWidget(segmentsBox);
    spanRow->addStretch(1);
    progress_ = new QProgressBar(content);
    // A range of 0 to 0 turns a Qt progress bar into a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(60, 8);
    spanRow->addWidget(progress_);
    column->addLayout(spanRow);

    auto* drain = new Card(content);
    drain->body()->addWidget(new CardHeader("Battery use while unplugged", "battery.50percent",
                                            NamedColor::green, std::nullopt, std::nullopt, drain));
    drain_ = new QVBoxLayout;
    drain->body()->addLayout(drain_);
    column->addWidget(drain);

    wakes_ = new WakesWhileAsleepCard(pipeline_, background_, content);
    column->addWidget(wakes_);

    auto* events = new Card(content);
    eventsHeader_ = new CardHeader("Sleep and wake", "moon.stars", NamedColor::indigo, "reading\u2026",
                                   std::nullopt, events);
    events->body()->addWidget(eventsHeader_);
    events_ = new QVBoxLayout;
    events->body()->addLayout(events_);
    column->addWidget(events);
    column->addStretch(1);

    // The full pass comes first because load() itself begins with a partial one, which skips the
    // blockers and the event rows. All layouts above must exist by now.
    present(true);
    load();
    // Not repeated when the span changes, since this card covers seven nights whatever span is
    // chosen.
    wakes_->load();
}

void SleepView::load() {
    loading_ = true;
    // Marks this load as the newest. If load 2 starts while load 1 is running, the result of load
    // 1 finds 1 != 2 and is dropped; loading_ then stays set until load 2 reports.
    const int generation = ++generation_;
    // Shows the progress bar and redraws the drain card at once, before any reading starts.
    present(false);
    HistoryReader* history = &pipeline_.history().reader();
    // Calculated here and captured by value, because range_ belongs to the main thread and may
    // change while the job runs.
    const double since = Clock::system().now() - range_;
    loadInBackground(
        background_, this,
        [history, since] {
            SL::Loaded l;
            // Takes no start time: unlike the rest of the result, the blockers do not depend on
            // the chosen span.
            l.blockers = SleepAnalyzer::blockers();
            // As in the wakes card, the power states reach back ten minutes further than the
            // events.
            auto events = SleepAnalyzer::events(since, SleepWakes::powerSources(history->powerStates(
                                                           since - 600, HistoryStore::distantFuture)));
            // On failure the events stay empty and the reason is kept, so that showEvents() can
            // tell an unread log from a quiet period.
            if (events.value)
                l.events = std::move(*events.value);
            else
                l.eventsProblem = JournalProblem::why(events.status);
            l.drain = history->batteryDrain(since);
            l.drainApps = history->topApps(since, Clock::system().now(), true);
            return SL::ordered(std::move(l));
        },
        [generation](SleepView* view, SL::Loaded l) {
            // A newer span's load supersedes this one.
            if (generation != view->generation_) return;
            view->loaded_ = std::move(l);
            // Cleared before present(), which uses it to hide the progress bar and to allow the
            // messages for empty lists.
            view->loading_ = false;
            view->present(true);
        });
}

// A full pass rebuilds the whole page body. A partial one, used when a load starts, updates the
// progress bar, the drain card and the events header.
void SleepView::present(bool full) {
    progress_->setVisible(loading_);
    // While a later load runs, the lists of the last one stay.
    if (full) {
        clearLayout(blockers_);
        // A named empty list gives the reference below something to bind to when nothing was read,
        // and avoids copying the loaded one.
        const auto noBlockers = std::vector<SleepBlocker>{};
        const auto& blockers = loaded_.blockers ? *loaded_.blockers : noBlockers;
        // An unset list means the blockers could not be read, an empty one that there are none.
        // Neither is claimed while a load is running.
        if (!loading_ && !loaded_.blockers)
            blockers_->addWidget(makeWrappedLabel(SL::blockersUnknownText, ViewFonts::style(St::body),
                                                  NamedColor::secondary, widget()));
        else if (blockers.empty() && !loading_)
            blockers_->addWidget(
                makeLabel(SL::noBlockersText, ViewFonts::style(St::body), NamedColor::secondary, widget()));
        for (const auto& b : blockers) {
            const auto row = SL::blockerRow(b);
            auto* h = new QHBoxLayout;
            auto* symbol = new SymbolView(row.symbol, NamedColor::orange, 14, widget());
            symbol->setFixedWidth(20);
            h->addWidget(symbol);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(makeLabel(b.processName, ViewFonts::style(St::body, W::medium),
                                       NamedColor::primary, widget()));
            texts->addWidget(
                makeLabel(b.reason, ViewFonts::style(St::caption), NamedColor::secondary, widget()));
            h->addLayout(texts, 1);
            h->addWidget(makeLabel(row.what, ViewFonts::style(St::caption), NamedColor::secondary, widget()));
            if (row.since)
                h->addWidget(
                    makeLabel(*row.since, ViewFonts::style(St::caption), NamedColor::tertiary, widget()));
            blockers_->addLayout(h);
        }
    }
    // Drawn in both passes, because its text depends on loading_ and on the span just chosen.
    showDrain();
    if (full) showEvents();
    eventsHeader_->setTrailing(
        SL::eventsTrailing(loading_, loaded_.events.size(), loaded_.eventsProblem.empty()));
}

// Picks one of four bodies. The three that are a single message return from the switch; only the
// figures go on to the code below it.
void SleepView::showDrain() {
    clearLayout(drain_);
    QWidget* parent = widget();
    switch (SL::drainBody(loading_, loaded_.drain)) {
        case SL::DrainBody::loading:
            drain_->addWidget(makeLabel("Reading the power log\u2026", ViewFonts::style(St::body),
                                        NamedColor::secondary, parent));
            return;
        case SL::DrainBody::noBattery:
            drain_->addWidget(makeLabel("No battery was read on this computer in this period.",
                                        ViewFonts::style(St::body), NamedColor::secondary, parent));
            return;
        case SL::DrainBody::pluggedIn:
            drain_->addWidget(makeWrappedLabel(SL::pluggedInText(loaded_.drain, range_),
                                               ViewFonts::style(St::body), NamedColor::secondary, parent));
            return;
        case SL::DrainBody::figures: break;
    }
    auto* figures = new QHBoxLayout;
    figures->setSpacing(30);
    for (const auto& f : SL::drainFigures(loaded_.drain)) {
        auto* v = new QVBoxLayout;
        v->setSpacing(2);
        v->addWidget(makeLabel(f.label, ViewFonts::style(St::caption), NamedColor::secondary, parent));
        v->addWidget(new BigNumber(f.value, 22, parent));
        figures->addLayout(v);
    }
    figures->addStretch(1);
    drain_->addLayout(figures);
    auto* title = heading("Apps that used the most energy on battery", parent);
    title->setContentsMargins(0, 6, 0, 0);
    drain_->addWidget(title);
    const double scale = ViewScale::uiScale();
    const auto bars = SL::appBars(loaded_.drainApps);
    // Apps were recorded but none yields a bar, so the text explains the gap. With no apps at all
    // just the heading remains.
    if (bars.empty() && !loaded_.drainApps.empty())
        drain_->addWidget(makeWrappedLabel(appPowerNotMeasured, ViewFonts::style(St::callout),
                                           NamedColor::secondary, parent));
    for (const auto& bar : bars) {
        auto* h = new QHBoxLayout;
        h->addWidget(makeLabel(bar.name, ViewFonts::style(St::callout), NamedColor::primary, parent), 1);
        auto* usage = new UsageBar(bar.fraction, NamedColor::green, parent);
        // Bar and energy have fixed widths and the name takes the rest, so both columns line up
        // from row to row.
        usage->setFixedWidth(static_cast<int>(120 * scale));
        h->addWidget(usage);
        auto* energy = makeLabel(bar.energy, ViewFonts::style(St::callout, std::nullopt, true),
                                 NamedColor::primary, parent);
        energy->setFixedWidth(static_cast<int>(70 * scale));
        energy->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(energy);
        drain_->addLayout(h);
    }
}

// Expects a full pass, as it clears the rows and builds them again from loaded_.
void SleepView::showEvents() {
    clearLayout(events_);
    QWidget* parent = widget();
    const auto& events = loaded_.events;
    // Tested before the empty list: an unread log leaves the events empty too, and would otherwise
    // be reported as a period without sleep.
    if (!loaded_.eventsProblem.empty() && !loading_)
        events_->addWidget(makeWrappedLabel(SL::unreadLogText(loaded_.eventsProblem),
                                            ViewFonts::style(St::body), NamedColor::secondary, parent));
    else if (events.empty() && !loading_)
        events_->addWidget(makeLabel("No sleep or wake in this period.", ViewFonts::style(St::body),
                                     NamedColor::secondary, parent));
    // Drawn from all loaded events, including those beyond the row limit below, so a count can
    // exceed the rows one can see.
    if (const auto reasons = SL::reasons(events); !reasons.empty()) {
        events_->addWidget(heading("Most common reasons it woke up", parent));
        for (const auto& r : reasons) {
            auto* h = new QHBoxLayout;
            h->addWidget(makeLabel(r.text, ViewFonts::style(St::callout), NamedColor::primary, parent), 1);
            h->addWidget(makeLabel(std::to_string(r.count) + "\u00d7",
                                   ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary,
                                   parent));
            events_->addLayout(h);
        }
        events_->addWidget(divider(parent));
    }
    const double scale = ViewScale::uiScale();
    // Stops at the shorter of the list and the row limit. The header still receives the full
    // number of events.
    for (std::size_t i = 0; i < events.size() && i < SL::eventRowLimit; ++i) {
        const auto& e = events[i];
        const auto style = SL::kindStyle(e.kind);
        auto* h = new QHBoxLayout;
        h->setSpacing(10);
        auto* symbol = new SymbolView(style.symbol, style.tint, 14, parent);
        // Symbol, date and kind have fixed widths and form columns; the explanation takes the rest
        // and may wrap. The cells are aligned to the top so that they stay level with its first
        // line.
        symbol->setFixedWidth(18);
        h->addWidget(symbol, 0, Qt::AlignTop);
        auto* date =
            makeLabel(DateText::format(e.date, "yMMMdjmm"), ViewFonts::style(St::callout, std::nullopt, true),
                      NamedColor::primary, parent);
        date->setFixedWidth(static_cast<int>(150 * scale));
        h->addWidget(date, 0, Qt::AlignTop);
        auto* kind = makeLabel(style.label, ViewFonts::style(St::callout), NamedColor::primary, parent);
        kind->setFixedWidth(static_cast<int>(170 * scale));
        h->addWidget(kind, 0, Qt::AlignTop);
        h->addWidget(makeWrappedLabel(SleepAnalyzer::explain(e.reason), ViewFonts::style(St::callout),
                                      NamedColor::secondary, parent),
                     1);
        // Events without a recorded charge leave this cell out, and the explanation gets its
        // width.
        if (e.batteryPercent)
            h->addWidget(
                makeLabel(std::to_string(*e.batteryPercent) + " %",
                          ViewFonts::style(St::callout, std::nullopt, true), NamedColor::tertiary, parent),
                0, Qt::AlignTop);
        events_->addLayout(h);
    }
}

void registerSleepView(PageRegistry& pages, PipelineServices& pipeline, BackgroundQueue& background) {
    // Calling this function creates the page and thereby starts both of its loads; registering
    // alone reads nothing. The pipeline and the queue are held by reference and must outlive the
    // page.
    pages.registerPage("sleep", [&pipeline, &background](QWidget* parent) {
        return new SleepView(pipeline, background, parent);
    });
}

}  // namespace korvista
