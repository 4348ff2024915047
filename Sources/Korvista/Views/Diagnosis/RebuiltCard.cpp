/*
 * Does the shared work of cards that are emptied and drawn again when their state changes:
 * clearing the body, adding a list of rows that can be folded, and finding texts and buttons among
 * the child widgets. A subclass's rebuild() calls clear() and then fills body(), using addRows()
 * for a list. The toggle button flips showAll_, which belongs to the card and so outlasts the
 * widgets, and then queues another rebuild().
 */
#include "Korvista/Views/Diagnosis/RebuiltCard.hpp"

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
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Events/JournalProblem.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
namespace DR = DiagnosisRules;

}  // namespace

std::vector<std::string> RebuiltCard::texts() const {
    std::vector<std::string> out;
    for (const QObject* o : findChildren<QObject*>()) {
        // A label without text is skipped, but a button is listed even when its text is empty.
        if (const auto* label = qobject_cast<const QLabel*>(o); label && !label->text().isEmpty())
            out.push_back(label->text().toStdString());
        else if (const auto* b = qobject_cast<const QAbstractButton*>(o))
            out.push_back(b->text().toStdString());
    }
    return out;
}

QPushButton* RebuiltCard::buttonNamedForTests(const std::string& text) const {
    for (auto* b : findChildren<QPushButton*>())
        if (b->text().toStdString() == text) return b;
    return nullptr;
}

void RebuiltCard::clear() {
    clearLayout(body());
}

// Both functions are called before this returns and the toggle button does not keep them: its
// click goes through rebuild(), which passes new ones. Callers may therefore capture locals by
// reference.
void RebuiltCard::addRows(std::size_t total, std::size_t collapsed,
                          const std::function<QWidget*(std::size_t)>& row,
                          const std::function<std::string(std::size_t, bool)>& toggleTitle) {
    // row gets the indexes 0 to shown - 1, so callers that index a list with them rely on shown
    // not exceeding total.
    const std::size_t shown = DR::shownCount(total, showAll_, collapsed);
    for (std::size_t i = 0; i < shown; ++i) {
        body()->addWidget(divider(this));
        body()->addWidget(row(i));
    }
    if (!DR::offersShowAll(total, collapsed)) return;
    auto* more = makeLinkButton(toggleTitle(total, showAll_), ViewFonts::style(St::callout), this);
    // The queued call is bound to the card, so Qt drops it when the card is destroyed first.
    connect(more, &QPushButton::clicked, this, [this] {
        showAll_ = !showAll_;
        // Not from inside the button's own click: rebuilding deletes it.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    body()->addWidget(more);
}

}  // namespace korvista
