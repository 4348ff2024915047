/*
 * Draws the apps the system stopped from two sources: the pipeline's live diagnosis state and the
 * grouped stops last read from the history. A change signal with a new revision starts a read on
 * the background queue; its result comes back through onMain, is grouped, stored and drawn. Every
 * redraw clears the card and builds it afresh from those stored groups and the current state, so
 * drawing never waits for a read. Numbered reads keep a slow, older result from replacing a newer
 * one.
 */
#include "Korvista/Views/Diagnosis/AppStopsCard.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/App/InstalledApps.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SearchIndexService.hpp"
#include "Korvista/Models/Diagnosis/StopsRules.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Diagnosis/DiagnosisWidgets.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Events/JournalProblem.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace DR = DiagnosisRules;
using DiagnosisWidgets::iconOrSymbol;
using DiagnosisWidgets::onMain;
using DiagnosisWidgets::symbolLabel;

}  // namespace

// The signal redraws the card each time, because the header, footer and button depend on state
// beyond the list, but the history is read again only when the revision differs from the one last
// asked for.
AppStopsCard::AppStopsCard(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent)
    : RebuiltCard(parent), pipeline_(pipeline), background_(background) {
    connect(&pipeline_.diagnosis, &PublishedSignal::changed, this, [this] {
        if (pipeline_.diagnosis().revision != revision_) load();
        rebuild();
    });
    // The read is only queued here, so the first drawing shows the card with loaded_ still false.
    load();
    rebuild();
}

// The revision is noted when the read starts, not when it ends, so further signals with the same
// revision don't queue the same read again.
void AppStopsCard::load() {
    revision_ = pipeline_.diagnosis().revision;
    // With reads 1 and 2 under way and 2 back first, stored_ becomes 2 and read 1 is dropped,
    // since 1 <= 2. If 1 comes back first it is shown, then replaced by 2.
    const std::uint64_t generation = ++started_;
    // The task keeps this plain pointer, so the reader has to outlive a read that is still queued.
    HistoryReader* history = &pipeline_.history().reader();
    // The card may be deleted during the read. A QPointer then turns null, where a captured this
    // would dangle.
    QPointer<AppStopsCard> self(this);
    background_.async([self, history, generation] {
        // The clock is read when the task runs, so time spent waiting in the queue doesn't shift
        // the window. The far end is left open.
        auto stops =
            history->appStops(Clock::system().now() - DR::Stops::window, HistoryStore::distantFuture);
        onMain<AppStopsCard>(self, [generation, stops = std::move(stops)](AppStopsCard& card) {
            // A read that began before the one shown is dropped, so a newer list is never replaced by an
            // older one.
            if (generation <= card.stored_) return;
            card.stored_ = generation;
            // Grouping waits until here because the group names are looked up in the installed
            // apps, which this code reads on the main thread.
            auto& entries = InstalledApps::entries();
            card.groups_ = AppStops::grouped(stops, [&entries](const AppStop& stop) {
                return BackgroundDiagnosis::displayName(stop, entries);
            });
            // Set even when the read found nothing, which lets the empty text tell "not read yet"
            // from "read, no stops".
            card.loaded_ = true;
            card.rebuild();
        });
    });
}

void AppStopsCard::rebuild() {
    clear();
    const auto& state = pipeline_.diagnosis();
    body()->addWidget(new CardHeader(std::string(DR::Stops::title), "xmark.octagon", NamedColor::red,
                                     DR::Stops::trailing(state.checkingStops), std::nullopt, this));
    body()->addWidget(makeWrappedLabel(std::string(DR::Stops::description), ViewFonts::style(St::callout),
                                       NamedColor::secondary, this));
    // Holds a text only when the last check failed; both places that may show it test this one
    // value.
    const auto failure =
        state.stopsCheckFailed ? std::optional(DR::Stops::failure(state.stopsFailure)) : std::nullopt;
    // The failure is said once: in place of the list when the log was never read, else under it.
    bool failureSaid = false;
    if (const auto empty =
            DR::Stops::empty(loaded_, groups_.size(), state.stopsCheckedAt, state.checkingStops, failure)) {
        // The texts are compared: if the empty message is the failure itself, the footer leaves it
        // out. With any other message, or with rows in the list, the footer shows it.
        failureSaid = failure && empty->text == *failure;
        if (empty->allClear)
            body()->addWidget(symbolLabel("checkmark.circle.fill", empty->text, ViewFonts::style(St::body),
                                          NamedColor::green, this));
        else
            body()->addWidget(
                makeWrappedLabel(empty->text, ViewFonts::style(St::body), NamedColor::secondary, this));
    }
    addRows(
        groups_.size(), DR::Stops::collapsed, [&](std::size_t i) { return row(groups_[i], this); },
        DR::Stops::showAllTitle);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 2, 0, 0);
    footer->setSpacing(8);
    if (const auto read = DR::Stops::lastRead(state.stopsCheckedAt))
        footer->addWidget(makeLabel(*read, ViewFonts::style(St::caption), NamedColor::tertiary, this));
    if (failure && !failureSaid)
        footer->addWidget(makeWrappedLabel(*failure, ViewFonts::style(St::caption), NamedColor::orange, this),
                          1);
    auto* readNow = makeLinkButton("Read now", ViewFonts::style(St::caption), this);
    readNow->setEnabled(!state.checkingStops);
    // A click only asks the pipeline for a check. The card doesn't redraw here but waits for the
    // diagnosis signal.
    connect(readNow, &QPushButton::clicked, this, [this] { pipeline_.checkStops(); });
    footer->addWidget(readNow);
    footer->addStretch(1);
    body()->addLayout(footer);
}

// The group's first stop stands for all of them in the icon, the fallback symbol and the
// explanation, while the summary and times come from the whole group. A group must hold at least
// one stop, as front() on an empty list is undefined.
QWidget* AppStopsCard::row(const AppStops::Group& group, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    const AppStop& stop = group.stops.front();
    h->addWidget(iconOrSymbol(IconCache::icon(stop), DR::Stops::fallbackSymbol(stop.kind), 28, holder), 0,
                 Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(
        makeLabel(group.name, ViewFonts::style(St::body, W::semibold), NamedColor::primary, holder));
    column->addWidget(makeWrappedLabel(DR::Stops::summary(group), ViewFonts::style(St::callout),
                                       NamedColor::primary, holder));
    // The last argument asks for digits of equal width.
    column->addWidget(makeLabel(DR::Stops::timesLine(group),
                                ViewFonts::style(St::caption, std::nullopt, true), NamedColor::secondary,
                                holder));
    column->addWidget(makeWrappedLabel(AppStops::explanation(stop), ViewFonts::style(St::caption),
                                       NamedColor::secondary, holder));
    h->addLayout(column, 1);
    return holder;
}

}  // namespace korvista
