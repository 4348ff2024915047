/*
 * Builds the page of recorded sessions: a recorder card, the list, and the detail of the selected
 * session, optionally next to a second one. reload() reads the whole list off the main thread and
 * rebuilds list and detail; refreshRunning() rereads only the sessions without an end and hands
 * fresh samples to the open detail through update(). The counters reloadsAsked_ and reloadsDone_,
 * with refreshing_ and refreshAgain_, decide which results still count and when a refresh has to
 * wait. Starting, stopping, renaming and deleting go to the pipeline, and the page redraws on its
 * recording and sessions signals.
 */
#include "Korvista/Views/History/SessionsView.hpp"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/OffMain.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/History/HistoryViews.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/SessionExport.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace SR = SessionRules;

namespace {

// One clock for session lengths, summaries, the running line and the JSON export, so that a
// session without an end is measured the same way in each of them.
double now() {
    return Clock::system().now();
}

// The date abbreviated, then the time of day: without seconds, or with them (and no time zone).
QString dateText(double date, bool seconds) {
    const QDateTime t = dateTimeOf(date);
    const QLocale locale;
    QString time = timeOfDay(date);
    if (seconds) {
        QString format = locale.timeFormat(QLocale::LongFormat);
        // The long format carries the time zone as a run of t. It goes together with the blanks
        // before it, so "HH:mm:ss t" becomes "HH:mm:ss" without a trailing space.
        format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
        time = locale.toString(t.time(), format);
    }
    return locale.toString(t.date(), QLocale::ShortFormat) + QStringLiteral(" ") + time;
}

// A right-aligned figure cell of fixed width. Rows are separate layouts, not one grid, so their
// figures line up only because the same width is passed for the same column. The width is scaled
// and then cut to whole pixels: 70 at a scale of 1.25 gives 87.
QLabel* column(const std::string& text, int width, QWidget* parent, const QFont& font,
               NamedColor color = NamedColor::secondary) {
    auto* label = makeLabel(text, font, color, parent);
    label->setFixedWidth(static_cast<int>(width * ViewScale::uiScale()));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A session row: click to select; its checkbox ticks it for comparison.
class SessionRow final : public QFrame {
public:
    // The row keeps no selection of its own. Selected and ticked states are given once, here, and
    // a change reaches the screen when the list is rebuilt with new rows.
    SessionRow(const RecordingSession& s, bool selected, bool comparing, std::function<void()> select,
               std::function<void()> toggleCompare, QWidget* parent)
        : QFrame(parent), select_(std::move(select)) {
        setObjectName("sessionRow");
        if (selected) {
            auto accent = ViewPalette::current().named(NamedColor::blue);
            // The selector names this object, so the tint stays on the row and is not inherited by
            // the labels and the checkbox inside it. An alpha of 31 out of 255 is about 12
            // percent.
            setStyleSheet(
                QStringLiteral("QFrame#sessionRow { background: rgba(%1,%2,%3,31); border-radius: 6px; }")
                    .arg(accent.red())
                    .arg(accent.green())
                    .arg(accent.blue()));
        }
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(8, 5, 8, 5);
        h->setSpacing(12);
        auto* tick = new QCheckBox(this);
        tick->setChecked(comparing);
        // The rules decide from the session and its selected state whether it may be ticked.
        tick->setEnabled(SR::canTick(s, selected));
        tick->setToolTip(QStringLiteral("Compare with the selected session"));
        // clicked is sent for the user's action and not for setChecked(), so filling in the state
        // of a rebuilt row cannot toggle the comparison.
        QObject::connect(tick, &QCheckBox::clicked, this,
                         [toggleCompare = std::move(toggleCompare)] { toggleCompare(); });
        h->addWidget(tick);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        // A session without an end is still recording and gets the red dot.
        if (!s.ended) line->addWidget(new ColorDot(ViewPalette::current().named(NamedColor::red), 7, this));
        line->addWidget(makeLabel(
            s.name, ViewFonts::style(St::body, selected ? std::optional(W::semibold) : std::nullopt),
            NamedColor::primary, this));
        line->addStretch(1);
        texts->addLayout(line);
        texts->addWidget(
            makeLabel(dateText(s.started, false).toStdString() + " \u00b7 " + SR::lengthText(s, now()),
                      ViewFonts::style(St::caption), NamedColor::secondary, this));
        h->addLayout(texts, 1);
        const QFont figures = ViewFonts::style(St::callout, std::nullopt, true);
        h->addWidget(column(SR::averageText(s), 80, this, figures));
        h->addWidget(column(SR::peakMemoryText(s), 80, this, figures));
        h->addWidget(column(SR::energyText(s.energyWh), 70, this, figures));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release, and only inside the row, so a press can still be called off by dragging
        // out before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) select_();
    }

private:
    std::function<void()> select_;
};

}  // namespace

// --- The detail.

SessionDetail::SessionDetail(PipelineServices& pipeline, BackgroundQueue& background,
                             RecordingSession session, std::optional<RecordingSession> other, QWidget* parent)
    : QWidget(parent),
      pipeline_(pipeline),
      background_(background),
      session_(std::move(session)),
      other_(std::move(other)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    // What the background read brings back in one piece, so that the view takes over samples and
    // apps together and is built once for them.
    struct Loaded {
        std::vector<SessionSample> samples, otherSamples;
        std::vector<SessionApp> apps;
    };
    HistoryReader& history = pipeline_.history().reader();
    // The ids are copied because the read runs off the main thread and must not touch members of
    // this widget. It gets only these values and the history reader.
    const auto id = session_.id;
    const auto otherID = other_ ? std::optional(other_->id) : std::nullopt;
    // Built once before the read, so the title and the summaries, which need only the sessions
    // themselves, show at once. Charts and apps follow when the result arrives.
    build();
    loadOffMain(
        background_, this,
        [&history, id, otherID] {
            Loaded l;
            l.samples = history.sessionSamples(id);
            l.apps = history.sessionApps(id);
            if (otherID) l.otherSamples = history.sessionSamples(*otherID);
            return l;
        },
        [](SessionDetail& view, Loaded l) {
            // Once update() has run, its samples come from a later request than this first read,
            // which must not put the earlier ones back.
            if (view.updates_ > 0) return;
            view.samples_ = std::move(l.samples);
            view.otherSamples_ = std::move(l.otherSamples);
            view.apps_ = std::move(l.apps);
            view.loaded_ = true;
            view.build();
        });
}

// Takes a fresh state of the same session while it records. The count goes up first, which tells
// the constructor's pending read that newer samples are in. The compared session and the apps stay
// as they are.
void SessionDetail::update(RecordingSession session, std::vector<SessionSample> samples) {
    ++updates_;
    session_ = std::move(session);
    samples_ = std::move(samples);
    loaded_ = true;
    build();
    emit loadedChanged();
}

// Draws everything anew from the members, so it can be called at any time and as often as needed:
// before the read, after it and after each update. Widgets from an earlier call are gone
// afterwards, so no pointer to one may be kept across it.
void SessionDetail::build() {
    clearLayout(column_);
    const double scale = ViewScale::uiScale();
    auto* card = new Card(this);
    card->body()->addWidget(new CardHeader(session_.name, "waveform.path.ecg", NamedColor::red,
                                           dateText(session_.started, true).toStdString(), std::nullopt,
                                           card));
    if (!session_.ended)
        card->body()->addWidget(makeLabel(std::string(SR::recordingNote), ViewFonts::style(St::caption),
                                          NamedColor::secondary, card));
    // The summary columns.
    auto* summaries = new QHBoxLayout;
    summaries->setSpacing(24);
    // One column of figures for a session. With a reference, the lines may carry a difference,
    // which is shown after the value; without one there are plain values.
    const auto summaryColumn = [&](const RecordingSession& s, const std::optional<std::string>& heading,
                                   const std::optional<RecordingSession>& reference) {
        auto* box = new QWidget(card);
        box->setFixedWidth(static_cast<int>(300 * scale));
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        if (heading)
            v->addWidget(
                makeLabel(*heading, ViewFonts::style(St::caption, W::semibold), NamedColor::secondary, box));
        for (const auto& line : SR::summary(s, reference, now())) {
            auto* h = new QHBoxLayout;
            h->addWidget(makeLabel(line.label, ViewFonts::style(St::callout), NamedColor::secondary, box));
            h->addStretch(1);
            h->addWidget(makeLabel(line.value, ViewFonts::style(St::callout, std::nullopt, true),
                                   NamedColor::primary, box));
            if (line.delta)
                h->addWidget(makeLabel(line.delta->text, ViewFonts::style(St::caption, std::nullopt, true),
                                       line.delta->color, box));
            v->addLayout(h);
        }
        summaries->addWidget(box, 0, Qt::AlignTop);
    };
    // The heading appears only when there are two columns to tell apart. The differences stand in
    // the second column alone, with the selected session as the reference.
    summaryColumn(session_, other_ ? std::optional<std::string>("This session") : std::nullopt, std::nullopt);
    if (other_) summaryColumn(*other_, SR::comparedTitle(other_->name), session_);
    summaries->addStretch(1);
    card->body()->addLayout(summaries);

    // The charts over the seconds since each session's start.
    for (const auto chart : SR::charts(samples_)) {
        card->body()->addWidget(makeLabel(SR::chartHeading(chart), ViewFonts::style(St::caption, W::semibold),
                                          NamedColor::secondary, card));
        auto* plot = new PlotChart(card);
        plot->setFixedHeight(static_cast<int>(110 * scale));
        ChartRules::Plot p;
        // Counted from each session's own start, two recordings made on different days lie over
        // each other from the left edge instead of far apart.
        p.xAxis = ChartRules::XAxis::seconds;
        p.xTitle = "seconds since start";
        p.series.push_back({"this", SR::series(chart, samples_, session_.started), NamedColor::red, 1});
        if (other_)
            p.series.push_back(
                {"other", SR::series(chart, otherSamples_, other_->started), NamedColor::gray, 0.7});
        // Both series share one axis that ends at the later last point: sessions of 42 and 90
        // seconds give 0 to 90, and the shorter line stops early. Starting at 1 keeps the range
        // from having no width when there are no points or just one at 0.
        double longest = 1;
        for (const auto& s : p.series)
            for (const auto& [x, y] : s.points) longest = std::max(longest, x);
        p.x = {0, longest};
        // The plot is moved away here, so the range has to be worked out from its series before
        // this call.
        plot->setPlot(std::move(p), &SR::axisValue);
        card->body()->addWidget(plot);
    }

    // Export, rename, delete: not while the session still records.
    auto* buttons = new QHBoxLayout;
    auto* csv = new QPushButton(QIcon(Symbols::pixmap("tablecells", 14, ViewPalette::current().text)),
                                QStringLiteral("Export CSV\u2026"), card);
    auto* json = new QPushButton(QIcon(Symbols::pixmap("curlybraces", 14, ViewPalette::current().text)),
                                 QStringLiteral("Export JSON\u2026"), card);
    auto* rename = new QPushButton(QStringLiteral("Rename\u2026"), card);
    auto* remove = new QPushButton(QStringLiteral("Delete\u2026"), card);
    connect(csv, &QPushButton::clicked, this, [this] { exportAsked(true); });
    connect(json, &QPushButton::clicked, this, [this] { exportAsked(false); });
    connect(rename, &QPushButton::clicked, this, [this] { renameAsked(); });
    connect(remove, &QPushButton::clicked, this, [this] { deleteAsked(); });
    for (auto* b : {csv, json}) buttons->addWidget(b);
    buttons->addStretch(1);
    for (auto* b : {rename, remove}) buttons->addWidget(b);
    // An end is what marks a session as finished. When the recording stops, a later build() with
    // the ended session enables the buttons.
    for (auto* b : {csv, json, rename, remove}) b->setEnabled(session_.ended.has_value());
    card->body()->addLayout(buttons);
    column_->addWidget(card);

    // Empty both before the first read is in and when no apps were stored. Either way the card is
    // left out rather than shown with headings alone.
    if (apps_.empty()) return;
    auto* appsCard = new Card(this);
    appsCard->body()->addWidget(new CardHeader("Apps during this session", "square.stack.3d.up",
                                               NamedColor::blue, std::nullopt, std::nullopt, appsCard));
    const QFont caption = ViewFonts::style(St::caption);
    // The widths 70, 80, 100 and 70 are repeated in the rows below and must be changed in both
    // places, or the figures move away from their headings.
    auto* head = new QHBoxLayout;
    head->addWidget(makeLabel("App", caption, NamedColor::secondary, appsCard), 1);
    head->addWidget(column("\u2300 CPU", 70, appsCard, caption));
    head->addWidget(column("Peak CPU", 80, appsCard, caption));
    head->addWidget(column("Peak memory", 100, appsCard, caption));
    head->addWidget(column("Energy", 70, appsCard, caption));
    appsCard->body()->addLayout(head);
    const QFont figures = ViewFonts::style(St::callout, std::nullopt, true);
    for (const auto& row : SR::appRows(apps_)) {
        auto* h = new QHBoxLayout;
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        names->addWidget(makeLabel(row.name, figures, NamedColor::primary, appsCard));
        // The second line under the name is present only for rows where the rules supply one.
        if (row.mostly)
            names->addWidget(
                makeLabel(*row.mostly, ViewFonts::style(St::caption2), NamedColor::secondary, appsCard));
        h->addLayout(names, 1);
        h->addWidget(column(row.averageCPU, 70, appsCard, figures, NamedColor::primary));
        h->addWidget(column(row.peakCPU, 80, appsCard, figures, NamedColor::primary));
        h->addWidget(column(row.peakMemory, 100, appsCard, figures, NamedColor::primary));
        h->addWidget(column(row.energy, 70, appsCard, figures, NamedColor::primary));
        appsCard->body()->addLayout(h);
    }
    column_->addWidget(appsCard);
}

// Writes the samples as loaded, without reading the history again, and shows no dialog itself.
// Returns nothing on success, otherwise a sentence for the user. The CSV holds the samples against
// the session's start; the JSON also takes the session and its apps. The reason for a failed write
// comes from errno, so no other call may be put between the write and the message.
std::optional<std::string> SessionDetail::exportTo(const std::string& path, bool csv) const {
    std::string bytes;
    if (csv) {
        bytes = SessionExport::csv(samples_, session_.started);
    } else {
        try {
            bytes = SessionExport::json(session_, samples_, apps_, now());
        } catch (const std::exception&) {
            // A figure that is not finite: no document, and no empty file in place of the chosen one.
            return "The session could not be exported: it holds a figure that is not a number.";
        }
    }
    // Replaced whole, readable by others like any saved document.
    if (!platform::writeFileAtomically(path, bytes, 0644))
        return "The session could not be exported: " + std::string(std::strerror(errno));
    return std::nullopt;
}

void SessionDetail::exportAsked(bool csv) {
    const QString path =
        QFileDialog::getSaveFileName(this, csv ? QStringLiteral("Export CSV") : QStringLiteral("Export JSON"),
                                     QString::fromStdString(SR::exportName(session_.name, csv)),
                                     csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("JSON (*.json)"));
    // An empty path means the dialog was cancelled, which is not an error and gets no message.
    if (path.isEmpty()) return;
    if (const auto error = exportTo(path.toStdString(), csv)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Export"), QString::fromStdString(*error),
                        QMessageBox::Ok, this);
        // The text can contain a message from the system. As plain text it is shown literally,
        // where the default would guess whether it is rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

// Cancelling and a name the rules turn down both end without a change. session_ is not touched
// here: the pipeline owns the change, and the page reads the list again on its sessions signal.
void SessionDetail::renameAsked() {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(this, QStringLiteral("Rename session"), QStringLiteral("Name"),
                              QLineEdit::Normal, QString::fromStdString(session_.name), &ok);
    if (!ok) return;
    const auto name = SR::renamed(typed.toStdString());
    if (!name) return;
    pipeline_.renameSession(session_.id, *name);
}

// Nothing is removed unless the question is answered with yes. The row and this detail are not
// taken down here; that is left to the page's reload.
void SessionDetail::deleteAsked() {
    if (!askConfirmation(AppListRules::confirmation(SR::deleteTitle(session_.name),
                                                    "Its measurements are removed from Korvista's history. "
                                                    "Export it first if you want to keep a copy.",
                                                    "Delete Session"),
                         this))
        return;
    pipeline_.deleteSession(session_.id);
}

// --- The page.

SessionsView::SessionsView(PipelineServices& pipeline, MonitorReader& monitor, SamplingControl& sampling,
                           BackgroundQueue& background, QWidget* parent)
    : QScrollArea(parent),
      pipeline_(pipeline),
      monitor_(monitor),
      sampling_(sampling),
      background_(background) {
    auto* column = titledPage(this, "Sessions");
    // The three layouts stay for the life of the page and only their contents are replaced. They
    // must exist before rebuildRecorder() and reload() run at the end of the constructor, because
    // those fill them.
    recorder_ = new QVBoxLayout;
    column->addLayout(recorder_);
    list_ = new QVBoxLayout;
    column->addLayout(list_);
    detailBox_ = new QVBoxLayout;
    column->addLayout(detailBox_);
    column->addStretch(1);

    connect(&pipeline_.recording, &PublishedSignal::changed, this, [this] { rebuildRecorder(); });
    connect(&pipeline_.sessions, &PublishedSignal::changed, this, [this] { reload(); });
    // Each snapshot's session sample is queued to the history before the snapshot reaches this thread.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] { refreshRunning(); });
    // The running line of a recording follows the clock.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] {
        // Only while recording, when the card has no name field. Without this test the idle card
        // would be rebuilt each second too, and a name being typed would be lost with its field.
        if (pipeline_.recording()) rebuildRecorder();
    });
    tick_.start();
    rebuildRecorder();
    reload();
}

// Reached from the button and from Return in the name field. name_ is tested again after the call
// because a rebuild of the card for the new recording sets it to null.
void SessionsView::start() {
    pipeline_.startRecording(name_ ? name_->text().toStdString() : std::string());
    if (name_) name_->clear();
}

void SessionsView::rebuildRecorder() {
    clearLayout(recorder_);
    auto* card = new Card(this);
    const auto& recording = pipeline_.recording();
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QColor red = ViewPalette::current().named(NamedColor::red);
    // The old field went with the old card, so the pointer is reset before either branch. It is
    // set again only in the idle card, which is why other methods must test it.
    name_ = nullptr;
    if (!recording) {
        row->addWidget(new SymbolView("record.circle", NamedColor::red,
                                      static_cast<int>(22 * ViewScale::uiScale()), card));
        name_ = new QLineEdit(card);
        name_->setPlaceholderText(QString::fromStdString(SR::namePlaceholder()));
        connect(name_, &QLineEdit::returnPressed, this, [this] { start(); });
        row->addWidget(name_, 1);
        auto* button = makeProminentButton("Start Recording", "record.circle.fill", NamedColor::red, card);
        connect(button, &QPushButton::clicked, this, [this] { start(); });
        row->addWidget(button);
        card->body()->addLayout(row);
        card->body()->addWidget(makeLabel(SR::recorderHint(sampling_.interval()),
                                          ViewFonts::style(St::caption), NamedColor::secondary, card));
    } else {
        row->addWidget(new ColorDot(red, 12, card));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(
            makeLabel(recording->name, ViewFonts::style(St::headline), NamedColor::primary, card));
        // Until a first sample has been taken the snapshot holds no measured figures, so the
        // running line then gets the duration alone.
        const auto& snapshot = monitor_.snapshot();
        texts->addWidget(makeLabel(
            SR::runningLine(recording->duration(now()),
                            monitor_.sampleCount() > 0 ? std::optional(SR::RunningFigures{
                                                             snapshot.cpu.total(), snapshot.memory.used()})
                                                       : std::nullopt),
            ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary, card));
        // Compares the interval of the last snapshot with the one in effect and adds a line only
        // when the rules have something to say about it.
        if (const auto note = SR::paceNote(snapshot.interval, sampling_.effectiveInterval()))
            texts->addWidget(makeLabel(*note, ViewFonts::style(St::caption), NamedColor::orange, card));
        row->addLayout(texts, 1);
        auto* stop = new QPushButton(QIcon(Symbols::pixmap("stop.fill", 14, red)),
                                     QStringLiteral("Stop Recording"), card);
        connect(stop, &QPushButton::clicked, this, [this] { pipeline_.stopRecording(); });
        row->addWidget(stop);
        card->body()->addLayout(row);
    }
    recorder_->addWidget(card);
}

// Each call takes the next number, and only the latest one may deliver. If reloads 4 and 5 are
// both under way, the result of 4 finds 5 asked and is dropped; the result of 5 sets reloadsDone_
// to 5. While the two numbers differ, refreshRunning() holds back.
void SessionsView::reload() {
    HistoryReader& history = pipeline_.history().reader();
    const std::int64_t asked = ++reloadsAsked_;
    loadOffMain(
        background_, this,
        [&history] {
            std::pair<std::vector<RecordingSession>, std::int64_t> read;
            // The reader also returns a count through the pointer, which the list later turns into
            // its note about sessions left out.
            read.first = history.sessions(&read.second);
            return read;
        },
        [asked](SessionsView& view, std::pair<std::vector<RecordingSession>, std::int64_t> read) {
            if (asked != view.reloadsAsked_) return;
            view.reloadsDone_ = asked;
            view.sessions_ = std::move(read.first);
            view.leftOutSessions_ = read.second;
            // Fits the selection to the new list before anything is drawn, since both the list and
            // the detail are built from it.
            view.selection_ = SR::reload(view.sessions_, view.selection_);
            view.rebuildList();
            view.rebuildDetail();
            // The flag is cleared before the call, not after it, so that refreshRunning() can set
            // it again if it has to wait once more.
            if (std::exchange(view.refreshAgain_, false)) view.refreshRunning();
        });
}

// Refreshes are skipped while the page is hidden, so showing it catches up at once instead of
// waiting for the next snapshot.
void SessionsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    refreshRunning();
}

// Brings the sessions that still record up to date without reading the whole list. At most one
// such read is under way, and requests made meanwhile collapse into a single repeat: three
// snapshots during a slow read cause one more refresh, not three.
void SessionsView::refreshRunning() {
    if (!isVisible()) return;
    if (refreshing_ || reloadsDone_ != reloadsAsked_) {  // read once the read in flight is in
        refreshAgain_ = true;
        return;
    }
    std::vector<std::int64_t> running;
    for (const auto& s : sessions_)
        if (!s.ended) running.push_back(s.id);
    // With nothing recording there is nothing to read, which makes most snapshots cost no history
    // access.
    if (running.empty()) return;
    // The detail's samples too when it shows one of them.
    std::optional<std::int64_t> shown;
    // Samples are read only for a session that is both running and open in the detail, because
    // finished ones no longer grow.
    if (detail_ && std::find(running.begin(), running.end(), detail_->sessionID()) != running.end())
        shown = detail_->sessionID();
    struct Read {
        std::vector<RecordingSession> sessions;
        std::vector<SessionSample> samples;
    };
    refreshing_ = true;
    HistoryReader& history = pipeline_.history().reader();
    // Remembers which list this read belongs to, so its result can be recognised as outdated if a
    // reload is asked for before it arrives.
    const std::int64_t reloads = reloadsAsked_;
    loadOffMain(
        background_, this,
        [&history, running, shown] {
            Read read;
            for (const auto id : running)
                if (auto s = history.session(id)) read.sessions.push_back(std::move(*s));
            if (shown) read.samples = history.sessionSamples(*shown);
            return read;
        },
        [reloads, shown](SessionsView& view, Read read) {
            // Cleared before the test below and for an outdated result too; otherwise no later
            // refresh could ever start.
            view.refreshing_ = false;
            if (reloads == view.reloadsAsked_) {  // else a reload since has the newer list
                for (auto& fresh : read.sessions)
                    for (auto& s : view.sessions_)
                        if (s.id == fresh.id) s = fresh;
                // By now the fresh entries have replaced those with the same id. A session the
                // history no longer returned keeps its old entry until the next reload.
                view.rebuildList();
                // The selection can have changed during the read, so the open detail is checked
                // again. It is updated in place instead of being replaced, which keeps the apps
                // and the compared samples it has loaded.
                if (shown && view.detail_ && view.detail_->sessionID() == *shown)
                    for (const auto& s : view.sessions_)
                        if (s.id == *shown) view.detail_->update(s, std::move(read.samples));
            }
            if (std::exchange(view.refreshAgain_, false)) view.refreshRunning();
        });
}

void SessionsView::rebuildList() {
    clearLayout(list_);
    auto* card = new Card(this);
    // Used on both ways out, since sessions can have been left out even when none remain to be
    // listed.
    const auto leftOut = [&] {
        const auto note = SR::leftOutNote(sessions_, leftOutSessions_);
        if (note.empty()) return;
        auto* label = makeLabel(note, ViewFonts::style(St::caption), NamedColor::orange, card);
        label->setWordWrap(true);
        card->body()->addWidget(label);
    };
    if (sessions_.empty()) {
        auto* text = makeLabel(std::string(SR::noSessionsText), ViewFonts::style(St::body),
                               NamedColor::secondary, card);
        text->setWordWrap(true);
        card->body()->addWidget(text);
        leftOut();
        list_->addWidget(card);
        return;
    }
    card->body()->addWidget(new CardHeader("Recorded sessions", "list.bullet.rectangle", NamedColor::red,
                                           std::nullopt, std::nullopt, card));
    for (const auto& s : sessions_) {
        // The callbacks outlive this loop and the list may be replaced before a click, so they
        // hold the id and not a reference to the session.
        const auto id = s.id;
        card->body()->addWidget(new SessionRow(
            s, selection_.selected == id, selection_.compare == id,
            [this, id] {
                // Selecting changes the marks in the list and the content below it, so both are
                // rebuilt, after the new selection is in place.
                selection_ = SR::select(selection_, id);
                rebuildList();
                rebuildDetail();
            },
            [this, id] {
                selection_ = SR::toggleCompare(selection_, id);
                rebuildList();
                rebuildDetail();
            },
            card));
    }
    card->body()->addWidget(makeLabel("Click a session to see it; tick a second one to compare.",
                                      ViewFonts::style(St::caption), NamedColor::tertiary, card));
    leftOut();
    list_->addWidget(card);
}

void SessionsView::rebuildDetail() {
    // Points into sessions_ and is good only within this call. The detail gets its own copy.
    const RecordingSession* selected = nullptr;
    for (const auto& s : sessions_)
        if (selection_.selected == s.id) selected = &s;
    const std::string key =
        selected ? SR::detailKey(selected->id, selection_.compare, pipeline_.sessions()) : std::string();
    // With the same key and the detail present or absent as it should be, the widget stays, so a
    // reload that changes nothing here does not make it read its samples again. With nothing
    // selected before and after, the key is empty both times and the call ends here as well.
    if (key == detailKey_ && (detail_ != nullptr) == (selected != nullptr)) return;
    detailKey_ = key;
    clearLayout(detailBox_);
    // Clearing the layout disposes of the old detail, and refreshRunning() looks at this pointer,
    // so it must be null before the early return below.
    detail_ = nullptr;
    if (!selected) return;
    detail_ = new SessionDetail(pipeline_, background_, *selected, SR::compared(sessions_, selection_), this);
    detailBox_->addWidget(detail_);
}

}  // namespace korvista
