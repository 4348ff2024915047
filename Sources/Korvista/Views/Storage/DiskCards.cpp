/*
 * Draws three cards about the disk: a note on slow USB links, the drive's wear with the apps that
 * write most, and a speed test. The first two load their data on a background queue and take the
 * result back as a whole, so they can be drawn before any data is there. The speed test has no
 * data of its own and follows its model through a watch. In each case a change throws the old
 * content away and builds it anew. The last function registers a factory for each card.
 */
#include "Korvista/Views/Storage/DiskCards.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/OffMain.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using namespace StorageWidgets;
namespace KR = DiskCardRules;

}  // namespace

// SlowUSBNote

SlowUSBNote::SlowUSBNote(BackgroundQueue& background, bool snapshotMode, Check check, QWidget* parent)
    : QWidget(parent), background_(background), snapshotMode_(snapshotMode), check_(std::move(check)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    timer_ = new QTimer(this);
    timer_->setInterval(10'000);
    connect(timer_, &QTimer::timeout, this, &SlowUSBNote::poll);
    // Takes no room while there is nothing to say.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setVisible(false);
    // The note itself is hidden while there is nothing to say, so the checks follow its page instead.
    timer_->start();
    // The first check need not wait ten seconds. It runs once the event loop turns, when the
    // constructor is done and the caller has had time to place the note.
    QTimer::singleShot(0, this, &SlowUSBNote::poll);
}

void SlowUSBNote::poll() {
    // One check at a time, only while the page holding the note is shown; a check that ends after the note is
    // gone is dropped.
    const QWidget* page = parentWidget();
    // Snapshot mode checks even when the page is not visible. A note without a parent counts as
    // shown, and an empty check function means no checks at all.
    if (checking_ || !check_ || (page != nullptr && !page->isVisible() && !snapshotMode_)) return;
    checking_ = true;
    // The check is copied into the background work, so that work does not touch the note; the
    // note's own fields change only in the second function.
    loadOffMain(
        background_, this, [check = check_] { return check(); },
        [](SlowUSBNote& note, auto links) {
            // Cleared when the result arrives, which lets the next tick of the timer check again.
            // If a check takes longer than ten seconds, the ticks in between are skipped.
            note.checking_ = false;
            note.setLinks(std::move(links));
        });
}

// Replaces the card with one for the given links. An empty list removes the card and hides the
// note, so it vanishes when the drive is plugged in properly or taken out.
void SlowUSBNote::setLinks(std::vector<USBLinkCheck::SlowLink> links) {
    slow_ = std::move(links);
    // takeAt hands the layout item to the caller, so the item is deleted here. The widget is not
    // owned by its item and is freed separately, once control is back in the event loop.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    setVisible(!slow_.empty());
    if (slow_.empty()) return;
    auto* card = new Card(this);
    card->body()->addWidget(new CardHeader("Slower than it could be", "cable.connector", NamedColor::orange,
                                           std::nullopt, std::nullopt, card));
    for (const auto& link : slow_)
        card->body()->addWidget(new StatLine(link.name, KR::usbValue(link), std::nullopt, card));
    card->body()->addWidget(
        wrapped("The drive can do USB 3 but is connected at USB 2 speed. Usually the cable only "
                "does USB 2 (charging cables often do), or a hub or port in between does. Try "
                "another cable or plug it straight into the computer.",
                St::callout, NamedColor::secondary, card));
    column_->addWidget(card);
    // A child added to a widget that is already visible is not shown at once by itself.
    card->show();
}

// SSDWearCard

SSDWearCard::SSDWearCard(PipelineServices& pipeline, BackgroundQueue& background,
                         std::optional<DriveInfo> drive, QWidget* parent)
    : QWidget(parent), pipeline_(pipeline), background_(background), drive_(std::move(drive)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // Draws the card before any history is loaded, so it has its title and the empty-list text
    // from the start.
    rebuild();
}

// Loads the history anew each time the card is shown, so the figures are as fresh as the last
// showing. Until the result comes, the card keeps what it had.
void SSDWearCard::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    HistoryReader* history = &pipeline_.history().reader();
    const double now = Clock::system().now();
    loadOffMain(
        background_, this,
        [history, now] {
            // 2,592,000 seconds are 30 × 86,400, the 30 days named in the card's header. The work
            // uses only the reader and the time captured above, not the card, so the reader must
            // outlive it.
            return std::pair(history->dailyWrites(7), history->topWriters(now - 2'592'000, 8));
        },
        [](SSDWearCard& card, auto loaded) { card.setLoaded(loaded.first, std::move(loaded.second)); });
}

// Stores both results before the redraw, because the card mixes them, and sends the signal last,
// so a listener finds the card already filled.
void SSDWearCard::setLoaded(HistoryStore::DailyWrites daily, HistoryStore::TopWriters writers) {
    daily_ = daily;
    writers_ = std::move(writers);
    rebuild();
    emit loaded();
}

// Builds the card from drive_, daily_ and writers_ alone, so it can run at any time, also before
// the first load.
void SSDWearCard::rebuild() {
    replaceBody(body_, column_, this, 0);
    QWidget* body = body_;
    auto* card = new Card(body);
    body->layout()->addWidget(card);
    card->body()->addWidget(new CardHeader(KR::wearTitle(drive_), "internaldrive", NamedColor::brown,
                                           std::string("last 30 days"), std::nullopt, card));
    if (const auto label = KR::dailyLabel(daily_))
        card->body()->addWidget(
            new StatLine(*label, Format::storage(static_cast<uint64_t>(std::max(0.0, daily_.bytesPerDay))),
                         std::nullopt, card));
    // The pace and its explanation are separate optionals: either line can appear without the
    // other.
    const auto wear = KR::wear(drive_, daily_.bytesPerDay);
    if (wear.pace) card->body()->addWidget(new StatLine("At this pace", *wear.pace, std::nullopt, card));
    if (wear.explanation)
        card->body()->addWidget(wrapped(*wear.explanation, St::caption, NamedColor::secondary, card));
    card->body()->addWidget(divider(card, 0.4));
    // With no writers the card ends here, so the line on when counting began is left out as well.
    if (writers_.apps.empty()) {
        card->body()->addWidget(wrapped(KR::noWriters, St::callout, NamedColor::secondary, card));
        return;
    }
    // The first app sets the scale of the bars: if it wrote 400 MB, one with 100 MB fills a
    // quarter. The floor of 1 keeps the division below from dividing by zero.
    const double top = writers_.apps.front().bytes > 1 ? writers_.apps.front().bytes : 1;
    for (const auto& app : writers_.apps) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        // The icon is drawn from an app's bundle path; a writer without one gets the terminal
        // symbol.
        if (app.bundlePath)
            row->addWidget(new AppIconView(AppGroup(app.appID, app.name, AppGroup::Kind::app, app.bundlePath,
                                                    std::nullopt, std::nullopt, {}),
                                           20, card));
        else
            row->addWidget(new SymbolView("terminal", NamedColor::secondary, 20, card));
        row->addWidget(makeLabel(app.name, ViewFonts::style(St::callout), NamedColor::primary, card), 1);
        auto* usage = new UsageBar(app.bytes / top, NamedColor::brown, card);
        usage->setFixedSize(120, 5);
        row->addWidget(usage);
        auto* size = makeLabel(Format::storage(static_cast<uint64_t>(std::max(0.0, app.bytes))),
                               ViewFonts::style(St::callout, std::nullopt, true), NamedColor::primary, card);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The fixed width lines up the sizes, and with them the bars, from row to row.
        size->setFixedWidth(ViewScale::di(80));
        row->addWidget(size);
        card->body()->addLayout(row);
    }
    if (const auto since = KR::countedSince(writers_.countingSince, Clock::system().now()))
        card->body()->addWidget(makeLabel(*since, ViewFonts::style(St::caption), NamedColor::tertiary, card));
}

// SpeedTestCard

SpeedTestCard::SpeedTestCard(StorageServices& storage, QWidget* parent)
    : QWidget(parent), model_(storage.speedTest()) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // Redraws straight away on each change, without the queueing that the Clean up tab uses. The
    // watch is a member, so the callback ends with the card.
    watch_.emplace(model_.observers(), [this] { rebuild(); });
    rebuild();
}

// Shows progress and Stop while a test runs, and the run button otherwise. Results and an error
// are drawn independently of that, so earlier figures stay visible during a new test.
void SpeedTestCard::rebuild() {
    replaceBody(body_, column_, this, 0);
    QWidget* body = body_;
    auto* card = new Card(body);
    body->layout()->addWidget(card);
    auto* head = new QHBoxLayout;
    head->addWidget(
        new CardHeader("Speed test", "speedometer", NamedColor::orange, std::nullopt, std::nullopt, card), 1);
    if (model_.running()) {
        auto* progress = new QProgressBar(card);
        progress->setRange(0, 1000);
        // Scales the fraction to the bar's 1000 steps, so 0.25 becomes 250. QProgressBar ignores a
        // value outside its range.
        progress->setValue(static_cast<int>(model_.progress().first * 1000));
        progress->setTextVisible(false);
        progress->setFixedSize(140, 6);
        head->addWidget(progress);
        auto* phase =
            makeLabel(model_.progress().second, ViewFonts::style(St::caption), NamedColor::secondary, card);
        // Keeps the bar and the Stop button in place when the name of the phase changes.
        phase->setFixedWidth(ViewScale::di(60));
        head->addWidget(phase);
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] { model_.cancel(); });
        head->addWidget(stop);
    } else {
        auto* run = button("Run Test", card);
        run->setToolTip(
            QStringLiteral("Writes and reads one 1 GB file in your caches folder, then removes it."));
        connect(run, &QPushButton::clicked, this, [this] { model_.run(); });
        head->addWidget(run);
    }
    card->body()->addLayout(head);
    const auto& results = model_.results();
    if (!results.empty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(40);
        // The first result supplies both large figures and the date; the whole list goes to
        // earlierLine, which may have nothing to add.
        for (const auto& [label, value] :
             {std::pair{"Write", results.front().writeMBps}, std::pair{"Read", results.front().readMBps}}) {
            auto* figure = new QVBoxLayout;
            figure->setSpacing(2);
            figure->addWidget(makeLabel(label, ViewFonts::style(St::caption), NamedColor::secondary, card));
            figure->addWidget(new BigNumber(KR::speedFigure(value), 26, card));
            row->addLayout(figure);
        }
        row->addStretch(1);
        row->addWidget(makeLabel(KR::measuredLine(results.front().date), ViewFonts::style(St::caption),
                                 NamedColor::secondary, card));
        card->body()->addLayout(row);
        if (const auto earlier = KR::earlierLine(results))
            card->body()->addWidget(
                makeLabel(*earlier, ViewFonts::style(St::caption), NamedColor::tertiary, card));
    } else if (!model_.running()) {
        // Only for a card with no results and no test running; from the first click on, progress
        // or figures take its place.
        card->body()->addWidget(
            wrapped("Measures how fast your disk writes and reads large files. Takes a few seconds "
                    "and writes 1 GB, which is removed afterwards.",
                    St::callout, NamedColor::secondary, card));
    }
    if (const auto& error = model_.error())
        card->body()->addWidget(wrapped(*error, St::callout, NamedColor::red, card));
}

// Registers the factories by name. The services are captured by reference, so they must live as
// long as cards can be built.
void registerDiskCards(PageRegistry& pages, StorageServices& storage, PipelineServices& pipeline,
                       BackgroundQueue& background, bool snapshotMode) {
    pages.registerCard("SlowUSBNote",
                       [&background, snapshotMode](const SystemSnapshot&, QWidget* parent) -> QWidget* {
                           // The check is passed in as a function, so the note itself does not
                           // depend on where the links come from.
                           auto* note = new SlowUSBNote(
                               background, snapshotMode, [] { return USBLinkCheck::slowStorage(); }, parent);
                           return note;
                       });
    pages.registerCard(
        "SSDWearCard", [&pipeline, &background](const SystemSnapshot& snapshot, QWidget* parent) -> QWidget* {
            // The drive is picked from the snapshot at hand when the card is built and stays fixed
            // for that card. The other two factories ignore the snapshot.
            return new SSDWearCard(pipeline, background, DiskCardRules::wearDrive(snapshot.drives), parent);
        });
    pages.registerCard("SpeedTestCard", [&storage](const SystemSnapshot&, QWidget* parent) -> QWidget* {
        return new SpeedTestCard(storage, parent);
    });
}

}  // namespace korvista
