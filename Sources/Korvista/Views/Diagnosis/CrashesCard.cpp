/*
 * Draws the card that lists crashed apps, each with its details, its last reason and a button for
 * the newest report. The card keeps no crash data of its own: a rebuild reads the summaries, the
 * loaded flag and the journal problem from a shared CrashStore and makes the widgets anew. The
 * store's changed signal triggers that rebuild, and showing the card asks the store for a new
 * scan. The background queue comes in when a report button is clicked. Store and queue are held by
 * reference, so both have to outlive the card.
 */
#include "Korvista/Views/Diagnosis/CrashesCard.hpp"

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
#include "Korvista/Models/Diagnosis/CrashesRules.hpp"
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
using DiagnosisWidgets::symbolLabel;

}  // namespace

CrashesCard::CrashesCard(BackgroundQueue& background, CrashStore& store, QWidget* parent)
    : RebuiltCard(parent), background_(background), store_(store) {
    // The store may hold results from before this card existed, so the constructor also draws once
    // itself instead of waiting for the first signal.
    connect(&store_, &CrashStore::changed, this, [this] { rebuild(); });
    rebuild();
}

void CrashesCard::showEvent(QShowEvent* event) {
    RebuiltCard::showEvent(event);
    // A scan that brings the same result as the stored one emits no signal, so showing the card
    // again then leaves its widgets alone.
    store_.refresh();
}

void CrashesCard::rebuild() {
    clear();
    const auto& summaries = store_.summaries();
    body()->addWidget(new CardHeader(std::string(DR::Crashes::title), "exclamationmark.bubble",
                                     NamedColor::orange, DR::Crashes::trailing(store_.loaded()), std::nullopt,
                                     this));
    body()->addWidget(makeWrappedLabel(std::string(DR::Crashes::description), ViewFonts::style(St::callout),
                                       NamedColor::secondary, this));
    // The journal note comes first because an empty list proves nothing when the journal could not
    // be read: the green all-clear must not appear then. Rows that were found are still added
    // below the note.
    if (const auto unknown = DR::Crashes::journalNote(store_.loaded(), store_.journalProblem()))
        body()->addWidget(symbolLabel("exclamationmark.triangle", *unknown, ViewFonts::style(St::body),
                                      NamedColor::orange, this));
    else if (store_.loaded() && summaries.empty())
        body()->addWidget(symbolLabel("checkmark.circle.fill", std::string(DR::Crashes::allClear),
                                      ViewFonts::style(St::body), NamedColor::green, this));
    addRows(
        summaries.size(), DR::Crashes::collapsed, [&](std::size_t i) { return row(summaries[i], this); },
        DR::Crashes::showAllTitle);
}

QWidget* CrashesCard::row(const CrashSummary& summary, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    const QIcon icon = summary.bundleID ? IconCache::appIcon(*summary.bundleID) : QIcon();
    h->addWidget(iconOrSymbol(icon, "app.dashed", 28, holder), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(
        makeLabel(summary.appName, ViewFonts::style(St::body, W::semibold), NamedColor::primary, holder));
    const auto lines = DR::Crashes::lines(summary);
    // The last line is set apart as a small secondary caption. With three lines, 0 and 1 are
    // primary and 2 is the caption; a single line is itself the caption.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        column->addWidget(makeLabel(
            lines[i],
            last ? ViewFonts::style(St::caption) : ViewFonts::style(St::callout, std::nullopt, true),
            last ? NamedColor::secondary : NamedColor::primary, holder));
    }
    column->addWidget(
        makeWrappedLabel(summary.lastReason, ViewFonts::style(St::caption), NamedColor::secondary, holder));
    h->addLayout(column, 1);
    auto* show = new QPushButton(QStringLiteral("Show report"), holder);
    show->setToolTip(QStringLiteral("Opens the newest report"));
    // The path is copied because the summary belongs to the store, whose list can be replaced by a
    // later scan while the button still exists.
    const std::string path = summary.latestReportPath;
    connect(show, &QPushButton::clicked, this, [this, path] {
        CrashStore::show(path, [this](std::function<void()> w) { background_.async(w); });
    });
    h->addWidget(show, 0, Qt::AlignTop);
    return holder;
}

}  // namespace korvista
