/*
 * Shows the state of the cloud drive's sync in a card that is visible only while the rules want
 * it. The constructor starts a read on the background queue; the result comes back through onMain,
 * is stored in status_, redraws the card and sets the timer, whose timeout starts the next read.
 * The length of each pause depends on the fresh status and on whether the monitor's snapshot has
 * the sync daemons busy.
 */
#include "Korvista/Views/Diagnosis/ICloudCard.hpp"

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
#include "Korvista/Models/Diagnosis/CloudRules.hpp"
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

ICloudCard::ICloudCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent)
    : RebuiltCard(parent), monitor_(monitor), background_(background) {
    // Hidden explicitly, so showing the parent does not bring up an empty card before the first
    // read has answered.
    setVisible(false);
    // One shot, started again by each result: the next read waits for the last one to answer, so
    // two do not overlap.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { read(); });
    read();
}

void ICloudCard::read() {
    // The card can be deleted while the read runs; this pointer turns null then, where a captured
    // this would dangle.
    QPointer<ICloudCard> self(this);
    background_.async([self] {
        auto status = ICloudStatus::read();
        onMain<ICloudCard>(self, [status](ICloudCard& card) {
            card.status_ = status;
            card.rebuild();
            const double pause = DR::Cloud::pause(DR::Cloud::daemonsBusy(card.monitor_.snapshot()), status);
            // Seconds to milliseconds: a pause of 2.5 starts the timer with 2500.
            card.timer_.start(static_cast<int>(pause * 1000));
        });
    });
}

void ICloudCard::rebuild() {
    clear();
    setVisible(DR::Cloud::shows(status_));
    // The lines below dereference status_, so shows() has to be false for an empty one.
    if (!DR::Cloud::shows(status_)) return;
    const bool stalled = status_->health == ICloudStatus::Health::stalled;
    body()->addWidget(new CardHeader(DR::Cloud::title(*status_), "icloud",
                                     stalled ? NamedColor::orange : NamedColor::blue, std::nullopt,
                                     std::nullopt, this));
    body()->addWidget(makeWrappedLabel(DR::Cloud::message(*status_), ViewFonts::style(St::callout),
                                       NamedColor::secondary, this));
}

}  // namespace korvista
