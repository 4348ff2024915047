/*
 * Lists recent slow moments from the history, each as a clickable row that passes its start time
 * to the open_ callback. A changed diagnosis revision makes load() read the history on the
 * background queue; the result returns through onMain, replaces moments_ and leftOut_, and
 * rebuild() draws the card again from them. Reads can overlap, so each carries a number, and a
 * result older than the stored one is dropped. rebuild() also runs once before any result, with
 * loaded_ still false.
 */
#include "Korvista/Views/Diagnosis/SlowMomentsCard.hpp"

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
#include "Korvista/Models/Diagnosis/MomentsRules.hpp"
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
using DiagnosisWidgets::onMain;
using DiagnosisWidgets::symbolLabel;

}  // namespace

SlowMomentsCard::SlowMomentsCard(PipelineServices& pipeline, BackgroundQueue& background,
                                 std::function<void(double)> open, QWidget* parent)
    : RebuiltCard(parent), pipeline_(pipeline), background_(background), open_(std::move(open)) {
    connect(&pipeline_.diagnosis, &PublishedSignal::changed, this, [this] {
        // The signal can come without a new revision; comparing with the one last asked for avoids
        // reading the same history again.
        if (pipeline_.diagnosis().revision != revision_) load();
    });
    // load() queues the read and does not wait for it, so the rebuild() after it gives the card
    // its title and description at once.
    load();
    rebuild();
}

void SlowMomentsCard::load() {
    // Noted before the read starts, not when it ends: a change that arrives meanwhile has another
    // revision and starts a read of its own.
    revision_ = pipeline_.diagnosis().revision;
    // Numbers start at 1 and stored_ at 0, so the first result is taken. If reads 1 and 2 run
    // together and 2 ends first, stored_ becomes 2, and the late result 1 fails the test 1 <= 2
    // and is dropped.
    const std::uint64_t generation = ++started_;
    // Fetched here so that the background job does not touch the card or pipeline_. It is a plain
    // pointer, so the reader has to outlive the queued job.
    HistoryReader* history = &pipeline_.history().reader();
    QPointer<SlowMomentsCard> self(this);
    background_.async([self, history, generation] {
        std::int64_t leftOut = 0;
        // The start is counted back from the moment of this read and the end is left open, so each
        // read moves the window forward.
        auto moments = history->slowMoments(Clock::system().now() - DR::Moments::window,
                                            HistoryStore::distantFuture, &leftOut);
        // leftOut is copied into the closure here, after slowMoments() has filled it in; captured
        // any earlier it would still be 0.
        const auto show = [generation, leftOut, moments = std::move(moments)](SlowMomentsCard& card) {
            if (generation <= card.stored_) return;  // an older read: the newer list stays
            card.stored_ = generation;
            card.moments_ = moments;
            card.leftOut_ = leftOut;
            card.loaded_ = true;
            card.rebuild();
        };
        onMain<SlowMomentsCard>(self, show);
    });
}

void SlowMomentsCard::rebuild() {
    clear();
    body()->addWidget(new CardHeader(std::string(DR::Moments::title), "tortoise", NamedColor::orange,
                                     DR::Moments::trailing(loaded_), std::nullopt, this));
    body()->addWidget(makeWrappedLabel(std::string(DR::Moments::description), ViewFonts::style(St::callout),
                                       NamedColor::secondary, this));
    // Stored moments that could not be true are said, as History says its rows left out.
    if (leftOut_ > 0)
        body()->addWidget(makeWrappedLabel(leftOutRowsText(leftOut_), ViewFonts::style(St::caption),
                                           NamedColor::secondary, this));
    // An empty list means good news only once a read has answered; before that, loaded_ is false
    // and nothing is claimed.
    if (loaded_ && moments_.empty())
        body()->addWidget(symbolLabel("checkmark.circle.fill", std::string(DR::Moments::allClear),
                                      ViewFonts::style(St::body), NamedColor::green, this));
    // Capturing by reference is enough, since addRows() calls row before it returns.
    addRows(
        moments_.size(), DR::Moments::collapsed, [&](std::size_t i) { return row(moments_[i], this); },
        DR::Moments::showAllTitle);
}

// A whole row that takes the click.
class MomentRow final : public QPushButton {
public:
    explicit MomentRow(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Show this moment in History"));
        setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    }
    // A push button sizes itself by its own text and icon, and this one has neither: its content
    // sits in a layout, so the size hints come from there. The button's own hints serve until a
    // layout is set.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    // The wrapped labels need more lines in a narrower row, so the height is asked of the layout
    // for the given width.
    int heightForWidth(int w) const override {
        return layout() ? layout()->totalHeightForWidth(w) : QPushButton::heightForWidth(w);
    }
};

// Builds one row: a dot in the severity's colour, a column with the time, length and severity
// above the causes, and a chevron. The button is the parent of these widgets, so they go when it
// is deleted.
QWidget* SlowMomentsCard::row(const SlowMoment& moment, QWidget* parent) {
    auto* button = new MomentRow(parent);
    auto* h = new QHBoxLayout(button);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    const NamedColor color = DR::Moments::severityColor(moment.severity);
    auto* dotHolder = new QVBoxLayout;
    // The top margin lowers the dot towards the middle of the first text line, and the stretch
    // below keeps it at the top when causes make the row taller.
    dotHolder->setContentsMargins(0, 5, 0, 0);
    dotHolder->addWidget(new ColorDot(ViewPalette::current().named(color), 9, button));
    dotHolder->addStretch(1);
    h->addLayout(dotHolder);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    first->addWidget(makeLabel(DR::Moments::when(moment.start, Clock::system().now()),
                               ViewFonts::style(St::body, W::semibold, true), NamedColor::primary, button));
    first->addWidget(makeLabel(DR::Moments::lengthText(moment),
                               ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary,
                               button));
    first->addWidget(makeLabel(label(moment.severity), ViewFonts::style(St::caption), color, button));
    first->addStretch(1);
    column->addLayout(first);
    for (const auto& cause : moment.causes) {
        // Each cause has its own layout, so its apps line sits closer to its title (1) than the
        // causes sit to one another (3).
        auto* c = new QVBoxLayout;
        c->setSpacing(1);
        c->addWidget(
            makeWrappedLabel(title(cause), ViewFonts::style(St::callout), NamedColor::primary, button));
        if (DR::Moments::showsAppsLine(cause))
            c->addWidget(makeWrappedLabel(appsLine(cause), ViewFonts::style(St::caption, std::nullopt, true),
                                          NamedColor::secondary, button));
        column->addLayout(c);
    }
    h->addLayout(column, 1);
    auto* chevron = new QVBoxLayout;
    chevron->setContentsMargins(0, 4, 0, 0);
    chevron->addWidget(new SymbolView("chevron.right", NamedColor::tertiary, 10, button));
    chevron->addStretch(1);
    h->addLayout(chevron);
    // Mouse events pass through the children to the button, so a click on a label or the chevron
    // counts as a click on the row. The loop reaches just the widgets that exist by now, so new
    // ones must be added above it.
    for (auto* child : button->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The click comes long after this method returned, and moment refers into moments_, which a
    // later read replaces; the copied number stays valid.
    const double start = moment.start;
    connect(button, &QPushButton::clicked, this, [this, start] {
        // Calling an empty std::function would throw.
        if (open_) open_(start);
    });
    return button;
}

}  // namespace korvista
