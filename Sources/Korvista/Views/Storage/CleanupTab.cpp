/*
 * Draws the clean-up model as a column of cards and passes ticks, gathering and moving back to it.
 * The tab keeps no copy of the list: a click changes the model, the model tells its observers, and
 * the whole body is built again from the model's new state. A new result of the app scan goes into
 * the model first, while scan progress redraws the tab directly. Showing the tab may also start a
 * scan or a gather. Moving to the Trash has two steps, the question in the footer and then
 * confirmMove.
 */
#include "Korvista/Views/Storage/CleanupTab.hpp"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/CleanupParts.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
using namespace StorageWidgets;
namespace CR = CleanupRules;
namespace DR = DuplicatesRules;
namespace SR = SystemDataRules;
using namespace CleanupParts;

}  // namespace

CleanupTab::CleanupTab(StorageServices& storage, DesktopActions& desktop, bool snapshotMode, QWidget* parent)
    : QWidget(parent),
      storage_(storage),
      desktop_(desktop),
      snapshotMode_(snapshotMode),
      model_(storage.cleanup()) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The redraw is queued, so it runs after the click handler that caused the change has
    // returned, and several changes in one turn cost one redraw.
    watch_.emplace(model_.observers(), rebuildLater(this, [this] { rebuild(); }));
    // There is no redraw here: the model takes in the new scan result, and its observers lead back
    // to the tab.
    connect(&storage_.storage, &PublishedSignal::changed, this,
            [this] { model_.rebuild(storage_.storage()); });
    // Scan progress is not part of the model, so its observers would not report it. Without this
    // connection the bar in the hint card would stand still.
    connect(&storage_.storageProgress, &PublishedSignal::changed, this, &CleanupTab::rebuild);
    rebuild();
}

// Brings the model up to date with the scan result before deciding what to start, because the
// decision reads the model's state.
void CleanupTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    auto& services = storage_;
    model_.rebuild(services.storage());
    // The choice depends on four facts: snapshot mode, whether a gather has been done, whether one
    // is running now, and whether the scan result is empty.
    const auto start = CR::autoStart(snapshotMode_, model_.hasGathered(), model_.progress().has_value(),
                                     services.storage().empty());
    if (start.scanApps) services.scanStorage();
    // The gather works with the scan result at hand. If a scan was started just above, its result
    // reaches the model later through the connection made in the constructor.
    if (start.gather) model_.gather(services.storage());
    rebuild();
}

void CleanupTab::rebuild() {
    // Has to come first: it sets body_, which the card methods below use as the parent of their
    // cards.
    auto* layout = replaceBody(body_, column_, this, ViewScale::di(16));
    layout->addWidget(controlsCard());
    if (model_.summary()) layout->addWidget(summaryCard(*model_.summary()));
    // Said only after a gather and with none running, since an empty list during a gather may just
    // not be filled yet.
    if (model_.hasGathered() && model_.entries().empty() && !model_.progress()) {
        auto* card = new Card(body_);
        card->body()->addWidget(
            makeLabel(CR::nothingToClean, ViewFonts::style(St::body), NamedColor::secondary, card));
        layout->addWidget(card);
    }
    // Sections keep the order of allCleanupSections, and one without entries gets no card.
    for (const auto section : allCleanupSections)
        if (!CR::sectionEntries(model_, section).empty()) layout->addWidget(sectionCard(section));
    // The hint stays away until something was gathered, and goes for good once the app scan has a
    // finish time.
    if (!storage_.storageScannedAt() && model_.hasGathered()) layout->addWidget(hintCard());
    if (!model_.entries().empty()) layout->addWidget(footer());
}

// Shows either a bar with Stop or the find button, depending on whether the model reports
// progress. The line beneath is elided to a single line during a gather, so changing text does not
// alter the card's height; at rest it wraps.
QWidget* CleanupTab::controlsCard() {
    auto* card = new Card(body_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(
        new CardHeader("Clean up", "sparkles", NamedColor::green, std::nullopt, std::nullopt, card), 0,
        Qt::AlignTop);
    row->addStretch(1);
    if (const auto& p = model_.progress()) {
        row->addWidget(bar(p->fraction, 160, card));
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] { model_.stop(); });
        row->addWidget(stop);
    } else {
        auto* find = prominent(CR::gatherButton(model_.hasGathered()), card);
        connect(find, &QPushButton::clicked, this, [this] { model_.gather(storage_.storage()); });
        row->addWidget(find, 0, Qt::AlignTop);
    }
    card->body()->addLayout(row);
    if (model_.progress())
        card->body()->addWidget(new ElidedLabel(CR::controlsLine(model_), ViewFonts::style(St::caption),
                                                NamedColor::secondary, card));
    else
        card->body()->addWidget(wrapped(CR::controlsLine(model_), St::callout, NamedColor::secondary, card));
    // Held back while a gather runs, because what could not be checked is only settled at its end.
    if (const auto line = CR::uncheckedLine(model_.unchecked()); line && !model_.progress())
        card->body()->addWidget(wrapped(*line, St::caption, NamedColor::orange, card));
    return card;
}

// Reports the last move: the count, then what was skipped, what was not checked and what failed,
// each only if there is something to tell. The card stays until the model drops the summary.
QWidget* CleanupTab::summaryCard(const CleanupModel::Summary& summary) {
    auto* card = new Card(body_);
    auto* row = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    // A count of 0 turns the line red even if no failure is listed; from 1 upwards it is green,
    // and failures are then told below in their own lines.
    const NamedColor tint = summary.count == 0 ? NamedColor::red : NamedColor::green;
    lines->addWidget(symbolLabel("trash", CR::summaryLine(summary), St::body, tint, tint, card));
    if (!summary.skipped.empty())
        lines->addWidget(wrapped(CR::skippedLine(summary.skipped), St::callout, NamedColor::orange, card));
    if (const auto line = CR::uncheckedMoveLine(summary.unchecked))
        lines->addWidget(wrapped(*line, St::callout, NamedColor::orange, card));
    if (!summary.failures.empty()) {
        lines->addWidget(
            makeLabel("Could not be moved:", ViewFonts::style(St::callout), NamedColor::red, card));
        for (const auto& f : summary.failures)
            lines->addWidget(wrapped(f.title + ": " + f.reason, St::caption, NamedColor::secondary, card));
    }
    row->addLayout(lines, 1);
    auto* dismiss = button("Dismiss", card);
    connect(dismiss, &QPushButton::clicked, this, [this] { model_.dismissSummary(); });
    row->addWidget(dismiss, 0, Qt::AlignTop);
    card->body()->addLayout(row);
    return card;
}

// Builds one group: a tick for the whole section, its name and total size, then a divider and a
// row for each entry. The card carries the section's name as its object name, so that it can be
// found among its siblings.
QWidget* CleanupTab::sectionCard(CleanupSection section) {
    auto* card = new Card(body_);
    // fromUtf8 gets a bare pointer here and reads up to a zero byte, so the section's text has to
    // end in one.
    card->setObjectName(QString::fromUtf8(toString(section).data()));
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    const auto tick = CR::sectionTick(model_, section);
    auto* tickButton = new QToolButton(card);
    tickButton->setAutoRaise(true);
    tickButton->setObjectName(QStringLiteral("sectionTick"));
    tickButton->setIcon(QIcon(Symbols::pixmap(
        CR::tickSymbol(tick.tick), 18,
        pal().named(tick.tick == CR::Tick::none ? NamedColor::secondary : NamedColor::blue))));
    tickButton->setIconSize(QSize(18, 18));
    tickButton->setToolTip(QStringLiteral("Tick or untick everything in this group"));
    tickButton->setEnabled(tick.enabled);
    // The direction is fixed when the card is drawn, not at the click. That holds because a change
    // of the ticks redraws the card with a new value.
    connect(tickButton, &QToolButton::clicked, this,
            [this, section, on = tick.turnOn] { model_.setAll(section, on); });
    head->addWidget(tickButton);
    head->addWidget(new SymbolView(std::string(systemImage(section)), NamedColor::primary, 14, card));
    head->addWidget(
        makeLabel(std::string(title(section)), ViewFonts::style(St::headline), NamedColor::primary, card));
    head->addStretch(1);
    head->addWidget(makeLabel(Format::storage(CR::sectionBytes(model_, section)),
                              ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary, card));
    card->body()->addLayout(head);
    for (const auto& entry : CR::sectionEntries(model_, section)) {
        card->body()->addWidget(divider(card, 0.4));
        card->body()->addWidget(row(entry, card));
    }
    return card;
}

// Builds the row of one entry. A blocked entry stays listed with the reason, but dimmed and with
// its checkbox off. The handlers capture the entry by value, since the reference passed in need
// not live as long as the row.
QWidget* CleanupTab::row(const CleanupEntry& entry, QWidget* parent) {
    const bool blocked = model_.isBlocked(entry);
    auto* holder = new MenuRow(parent);
    holder->setObjectName(QStringLiteral("cleanupRow"));
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(10);
    auto* box = new QCheckBox(holder);
    // A blocked entry shows no tick even if its id is still among the selected ones.
    box->setChecked(!blocked && model_.selected().count(entry.id()) != 0);
    box->setEnabled(!blocked);
    // Connected after setChecked, so that setting the first state does not reach the model as a
    // click by the user. Otherwise each redraw could change the model and cause the next redraw.
    connect(box, &QCheckBox::toggled, this, [this, entry](bool on) { model_.toggle(entry, on); });
    line->addWidget(box, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(
        new ElidedLabel(entry.item.title, ViewFonts::style(St::callout), NamedColor::primary, holder), 1);
    if (entry.item.safety == Safety::lookFirst)
        titleRow->addWidget(new Badge("Look first", NamedColor::orange, 0.15, 6, 1, holder));
    text->addLayout(titleRow);
    text->addWidget(
        new ElidedLabel(entry.item.location, ViewFonts::style(St::caption), NamedColor::secondary, holder));
    if (blocked) {
        // Only a blocked entry passes on the model's refusal; the branch below passes none and
        // gets the ordinary note.
        text->addWidget(makeLabel(CR::rowNote(entry, true, model_.refusal(entry), model_.inUse(entry)),
                                  ViewFonts::style(St::caption), NamedColor::orange, holder));
    } else {
        auto* reason = wrapped(CR::rowNote(entry, false, std::nullopt, model_.inUse(entry)), St::caption2,
                               NamedColor::secondary, holder);
        text->addWidget(reason);
    }
    line->addLayout(text, 1);
    line->addSpacing(12);
    line->addWidget(
        makeLabel(Format::storage(entry.item.bytes), ViewFonts::style(St::callout, std::nullopt, true),
                  NamedColor::secondary, holder),
        0, Qt::AlignTop);
    // The effect dims the row as a whole but does not disable it, so its context menu still works.
    if (blocked) {
        auto* effect = new QGraphicsOpacityEffect(holder);
        effect->setOpacity(0.5);
        holder->setGraphicsEffect(effect);
    }
    holder->onMenu = [this, entry](const QPoint& at) {
        // The menu belongs to the tab and not to the row, so replacing the row while the menu is
        // open does not take the menu with it.
        QMenu menu(this);
        menu.addAction(QStringLiteral("Show in File Manager"), this, [this, entry] {
            // An entry can stand for several paths; the first one is shown, and an entry without
            // paths does nothing.
            if (!entry.item.urls.empty()) revealInFileManager(desktop_, entry.item.urls.front().string());
        });
        menu.exec(at);
    };
    return holder;
}

// Offers the app scan, or its progress with a Stop button while it runs. This is the app scan's
// own progress, separate from the gather's in the controls card.
QWidget* CleanupTab::hintCard() {
    auto* card = new Card(body_);
    auto* row = new QHBoxLayout;
    row->addWidget(wrapped("Caches of your apps are only listed after the app scan.", St::callout,
                           NamedColor::secondary, card),
                   1);
    if (const auto& p = storage_.storageProgress()) {
        row->addWidget(bar(p->first, 140, card));
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] {
            // The scanner is looked up at the click, since the one that ran when the card was
            // drawn may be gone by then.
            if (const auto& scanner = storage_.storageScanner()) scanner->cancel();
        });
        row->addWidget(stop);
    } else {
        auto* scan = button("Scan apps", card);
        connect(scan, &QPushButton::clicked, this, [this] { storage_.scanStorage(); });
        row->addWidget(scan);
    }
    card->body()->addLayout(row);
    return card;
}

QWidget* CleanupTab::footer() {
    auto* holder = new QWidget(body_);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        makeLabel(CR::footer(model_), ViewFonts::style(St::callout), NamedColor::secondary, holder));
    row->addStretch(1);
    auto* move = prominent(CR::moveButton(model_), holder);
    // Needs at least one ticked entry and no move under way, so a second move cannot be started
    // from here during the first.
    move->setEnabled(!model_.tickedEntries().empty() && !model_.isTrashing());
    // The title and message are worked out at the click, from the ticks of that moment. Nothing
    // moves unless the question is answered with yes.
    connect(move, &QPushButton::clicked, this, [this] {
        if (askConfirmation(AppListRules::confirmation(CR::confirmTitle(model_), CR::confirmMessage(model_),
                                                       "Move to Trash"),
                            this))
            confirmMove();
    });
    row->addWidget(move);
    return holder;
}

// Moves what is ticked in the model without asking, so a caller has to have the user's consent
// already.
void CleanupTab::confirmMove() {
    model_.moveTickedToTrash();
}

}  // namespace korvista
