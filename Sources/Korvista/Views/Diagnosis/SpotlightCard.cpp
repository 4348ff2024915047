/*
 * Shows what the file search indexer is doing, as a full card or as a single quiet line. Two
 * sources feed it: a background read of the volumes, repeated after a pause, and the monitor's
 * snapshots, which supply the indexer's load. Both end in redraw(), which joins them through
 * status(), updates lastBusy_ and wasIndexing_, and has rebuild() replace the widgets. Until the
 * first read has filled volumes_, redraw() does nothing and the widget stays hidden. The card's
 * button asks the user and then has the index service start a rebuild.
 */
#include "Korvista/Views/Diagnosis/SpotlightCard.hpp"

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
#include "Korvista/Models/Diagnosis/IndexingRules.hpp"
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
namespace DR = DiagnosisRules;
using DiagnosisWidgets::onMain;

}  // namespace

SpotlightCard::SpotlightCard(SearchIndexService& searchIndex, MonitorReader& monitor,
                             BackgroundQueue& background, QWidget* parent)
    : QWidget(parent), searchIndex_(searchIndex), monitor_(monitor), background_(background) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setVisible(false);  // nothing before the first read
    connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] { redraw(); });
    // One shot, started again when a read has answered, so the pause counts from the end of a read
    // and a slow one does not pile up others.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { read(); });
    read();
}

void SpotlightCard::read() {
    // A call during a read is dropped; the running read sets the timer when it answers, so the
    // rhythm goes on.
    if (reading_) return;
    reading_ = true;
    // The card may be gone before the read ends, so the job holds a pointer that turns null
    // instead of this.
    QPointer<SpotlightCard> self(this);
    background_.async([self] {
        auto volumes = SpotlightStatus::readVolumes();
        const bool installed = SpotlightStatus::indexerInstalled();
        onMain<SpotlightCard>(self, [volumes = std::move(volumes), installed](SpotlightCard& card) {
            card.reading_ = false;
            card.volumes_ = volumes;
            card.installed_ = installed;
            card.showingCard_.reset();
            card.redraw();
            card.timer_.start(static_cast<int>(DR::Indexing::readPause * 1000));
        });
    });
}

// Combines the volumes of the last read with the load in the monitor's current snapshot, so the
// figures can change between two reads.
SpotlightStatus SpotlightCard::status() const {
    SpotlightStatus s;
    s.volumes = volumes_.value_or(std::vector<SpotlightStatus::Volume>{});
    // The snapshot groups processes by app, while usage() takes one flat list.
    std::vector<ProcessSample> processes;
    for (const auto& app : monitor_.snapshot().apps)
        processes.insert(processes.end(), app.processes.begin(), app.processes.end());
    const auto usage = SpotlightStatus::usage(processes);
    s.cpuPercent = usage.cpu;
    s.diskRate = usage.disk;
    s.processCount = usage.count;
    s.indexer = usage.indexer;
    // A running indexer proves that one is installed: with installed_ false but two indexer
    // processes counted, the result is still true.
    s.installed = installed_ || usage.count > 0;
    return s;
}

void SpotlightCard::redraw() {
    if (!volumes_) return;
    const SpotlightStatus s = status();
    const bool indexing = s.isIndexing();
    // Must run before wasIndexing_ is overwritten. When indexing has just ended, lastBusy() gets
    // the pair true, false; with the two lines swapped it would get false, false and could not see
    // the end.
    lastBusy_ = DR::Indexing::lastBusy(wasIndexing_, indexing, lastBusy_, Clock::system().now());
    wasIndexing_ = indexing;
    rebuild(s);
}

// Collects labels only, so the text of the rebuild button is not among them, unlike in
// RebuiltCard::texts().
std::vector<std::string> SpotlightCard::texts() const {
    std::vector<std::string> out;
    for (const auto* label : findChildren<QLabel*>())
        if (!label->text().isEmpty()) out.push_back(label->text().toStdString());
    return out;
}

// Runs on each redraw, so also on each new snapshot, and replaces the widgets every time. Anything
// that has to last, such as rebuildStarted_, belongs in a member and not in a widget.
void SpotlightCard::rebuild(const SpotlightStatus& s) {
    clearLayout(layout());
    // Undoes the hiding in the constructor; redraw() gets here only once there are volumes to
    // show.
    setVisible(true);
    // The time of the last indexing counts as well as the present state, so the choice between
    // card and line can change with the clock alone.
    if (!DR::Indexing::showsCard(s, lastBusy_, Clock::system().now())) {
        auto* line = new QWidget(this);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(4, 0, 4, 0);
        h->setSpacing(6);
        h->addWidget(new SymbolView("magnifyingglass.circle", NamedColor::secondary, 14, line));
        h->addWidget(makeLabel(DR::Indexing::statusLine(s), ViewFonts::style(St::callout),
                               NamedColor::secondary, line));
        // Said in the quiet line only; the full card below does not mention a started rebuild.
        if (rebuildStarted_)
            h->addWidget(makeLabel("· a rebuild was started and runs in the background",
                                   ViewFonts::style(St::callout), NamedColor::secondary, line));
        h->addStretch(1);
        layout()->addWidget(line);
        return;
    }
    auto* card = new Card(this);
    card->body()->addWidget(new CardHeader(s.indexingTitle(), "magnifyingglass", NamedColor::blue,
                                           std::nullopt, std::nullopt, card));
    card->body()->addWidget(makeWrappedLabel(
        s.indexerTitle() +
            " is reading new or changed files so search can find them. This is normal after an update or "
            "after many files changed, and it ends by itself. Meanwhile the computer may feel slower and the "
            "fans may run.",
        ViewFonts::style(St::body), NamedColor::secondary, card));
    card->body()->addWidget(makeLabel(DR::Indexing::figuresLine(s),
                                      ViewFonts::style(St::callout, std::nullopt, true), NamedColor::primary,
                                      card));
    auto* rebuildButton = new QPushButton(QStringLiteral("Rebuild the index…"), card);
    rebuildButton->setToolTip(QStringLiteral("Only for a broken search: takes hours"));
    // Asked once for each new button; the next redraw builds another and asks again, which keeps
    // the state current.
    rebuildButton->setEnabled(searchIndex_.canRebuild());
    connect(rebuildButton, &QPushButton::clicked, this, [this] {
        // There may be no command, so it is dereferenced only when present; otherwise the question
        // is made with an empty name.
        const auto command = SpotlightStatus::rebuildCommand();
        const auto question =
            DR::Indexing::rebuildConfirmation(command ? SpotlightStatus::indexerOf(*command) : std::string());
        if (!askConfirmation(question, this)) return;
        // The answer may come after the card has been destroyed, so the callback checks this
        // pointer before it touches any member.
        QPointer<SpotlightCard> self(this);
        searchIndex_.rebuild([self](bool ok, std::string message) {
            if (!self) return;
            if (ok) {
                self->rebuildStarted_ = true;
                // Redraws at once, so the note about the rebuild need not wait for the next
                // snapshot.
                self->redraw();
                return;
            }
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
            // Trailing spaces and line ends are gone by now: "denied \n" has become "denied", and
            // a message of nothing else is empty and gets this text, so the box does not open
            // without a reason.
            if (message.empty()) message = "Linux did not accept the command.";
            QMessageBox box(QMessageBox::Warning, QStringLiteral("The index was not rebuilt"), plain(message),
                            QMessageBox::Ok, self);
            // By default Qt guesses the format and would render text that looks like HTML; the
            // command's message has to appear as it is.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        });
    });
    auto* row = new QHBoxLayout;
    row->addWidget(rebuildButton);
    row->addStretch(1);
    card->body()->addLayout(row);
    layout()->addWidget(card);
}

}  // namespace korvista
