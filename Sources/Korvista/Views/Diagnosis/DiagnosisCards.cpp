/*
 * Implements the Diagnosis page's cards and the store behind the crash list. Slow reads run as
 * background jobs, and their results are posted to the main thread, where they are stored and the
 * widgets are rebuilt from scratch. Jobs hold a QPointer to their card or store, so a result that
 * arrives after its receiver is gone is dropped. Crash scans and history reads are numbered so
 * that an older result cannot replace a newer one, while the indexing and cloud cards start their
 * next read by a timer once the last one is in. The list cards share the collapsing, clearing and
 * text lookup of RebuiltCard.
 */
#include "Korvista/Views/Diagnosis/DiagnosisCards.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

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
using W = AppFont::Weight;
namespace DR = DiagnosisRules;

// Runs `work` on the main thread while `receiver` exists.
template <typename T>
void onMain(QPointer<T> receiver, std::function<void(T&)> work) {
    // The call is posted to the application object, not to the receiver, which may already be gone
    // when a job finishes. The pointer is checked when the posted call runs, on the main thread
    // where widgets are destroyed, so the receiver cannot vanish between the check and the work.
    // The queued connection also means that work runs after onMain has returned, even for a caller
    // on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, work = std::move(work)] {
            if (receiver) work(*receiver);
        },
        Qt::QueuedConnection);
}

// A symbol beside a text, in one colour: the cards' all-clear and info labels.
QWidget* symbolLabel(const std::string& symbol, const std::string& text, const QFont& font, NamedColor color,
                     QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    // The symbol is as tall as one line of the font and aligned to the top, so it stays beside the
    // first line when the text wraps.
    h->addWidget(new SymbolView(symbol, color, QFontMetrics(font).height(), holder), 0, Qt::AlignTop);
    h->addWidget(makeWrappedLabel(text, font, color, holder), 1);
    return holder;
}

// A null icon gives the named symbol in the secondary colour, so callers can pass an empty QIcon
// for an unknown app.
QWidget* iconOrSymbol(const QIcon& icon, const std::string& symbol, int size, QWidget* parent) {
    if (icon.isNull()) return new SymbolView(symbol, NamedColor::secondary, size, parent);
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(size, size));
    // QIcon::pixmap may return less than the requested size, so the fixed size keeps the text
    // columns of all rows aligned.
    label->setFixedSize(size, size);
    return label;
}

}  // namespace

// --- CrashStore -------------------------------------------------------------------------------------------

CrashStore::CrashStore(std::function<void(std::function<void()>)> run, Scan scan)
    : run_(std::move(run)), scan_(std::move(scan)) {
    // A caller can supply its own scan; without one, the crash directories are read. The default
    // captures nothing, so it can run on another thread without touching the store.
    if (!scan_)
        scan_ = [] {
            const auto scan =
                CrashReports::scan(CrashReports::defaultDirectories(), Clock::system().now(), 30);
            return Result{CrashReports::summarize(scan.reports, Clock::system().now()),
                          JournalProblem::why(scan.coreDumps)};
        };
}

void CrashStore::refresh(std::function<void()> done) {
    // Numbers are given out when a scan starts, not when it ends. If scans 1 and 2 overlap and 2
    // finishes first, stored_ becomes 2, and scan 1 is then ignored because 1 > 2 is false.
    const std::uint64_t generation = ++started_;
    QPointer<CrashStore> self(this);
    // The job gets its own copy of the scan function and does not read the store's members, which
    // change on the main thread.
    run_([self, scan = scan_, generation, done = std::move(done)] {
        auto result = scan();
        onMain<CrashStore>(self, [generation, done, result = std::move(result)](CrashStore& store) {
            // A scan that began before the one stored last is older news.
            if (generation > store.stored_) {
                store.stored_ = generation;
                // The first result counts as a change even if it equals the initial empty one.
                // Otherwise a first scan that finds nothing would never tell the card to go from
                // not loaded to all clear.
                const bool changed = result != store.result_ || !store.loaded_;
                store.result_ = result;
                store.loaded_ = true;
                if (changed) emit store.changed();
            }
            // The callback also runs for a scan whose result was ignored, so a caller waiting on
            // it is not left hanging. It does not run if the store has been destroyed by then.
            if (done) done();
        });
    });
}

void CrashStore::show(const std::string& path, const std::function<void(std::function<void()>)>& run) {
    // rfind with position 0 matches only at the very start, so this is a prefix test. Paths
    // without the prefix are files and go to the desktop's default application; journal entries
    // have no file to open, so their text is fetched and shown in a window here.
    if (path.rfind("journal:", 0) != 0) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
        return;
    }
    // Fetching the text is left to the caller's runner, which can move it off the main thread. The
    // window is then made through a queued call, since widgets may only be created on the main
    // thread.
    run([path] {
        const auto text = CrashReports::reportText(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [text] {
                auto* window = new QPlainTextEdit;
                // The window has no parent and nothing keeps a pointer to it, so closing it is
                // what frees it.
                window->setAttribute(Qt::WA_DeleteOnClose);
                window->setReadOnly(true);
                window->setWindowTitle(QStringLiteral("Crash report"));
                window->setFont(ViewFonts::style(St::callout, std::nullopt, false, true));
                // A report without text still opens the window, with a message in place of the
                // report.
                window->setPlainText(QString::fromStdString(text.value_or("The report could not be read.")));
                window->resize(720, 560);
                window->show();
            },
            Qt::QueuedConnection);
    });
}

// --- RebuiltCard ------------------------------------------------------------------------------------------

std::vector<std::string> RebuiltCard::texts() const {
    std::vector<std::string> out;
    // Labels and buttons are gathered from all levels below the card. Empty labels, such as those
    // that hold only an icon, are skipped, but a button is added even if its text is empty, as
    // with the clickable rows of the slow moments.
    for (const QObject* o : findChildren<QObject*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(o); label && !label->text().isEmpty())
            out.push_back(label->text().toStdString());
        else if (const auto* b = qobject_cast<const QAbstractButton*>(o))
            out.push_back(b->text().toStdString());
    }
    return out;
}

QPushButton* RebuiltCard::buttonNamed(const std::string& text) const {
    // The first button with exactly this text wins, so for repeated titles such as "Show report"
    // it gives one of several. The pointer is good only until the next rebuild, and it is null
    // when nothing matches.
    for (auto* b : findChildren<QPushButton*>())
        if (b->text().toStdString() == text) return b;
    return nullptr;
}

void RebuiltCard::clear() {
    // Removes the widgets but not the state: showAll_ stays as it is, so an expanded list is still
    // expanded after new data arrives.
    clearLayout(body());
}

void RebuiltCard::addRows(std::size_t total, std::size_t collapsed,
                          const std::function<QWidget*(std::size_t)>& row,
                          const std::function<std::string(std::size_t, bool)>& toggleTitle) {
    // The row callback is called once for each shown index, before this method returns. It is not
    // kept, which is why callers can pass lambdas that capture locals by reference.
    const std::size_t shown = DR::shownCount(total, showAll_, collapsed);
    for (std::size_t i = 0; i < shown; ++i) {
        body()->addWidget(divider(this));
        body()->addWidget(row(i));
    }
    // Without the toggle, showAll_ keeps its value, so a list that shrinks and later grows again
    // comes back in the state the user last chose.
    if (!DR::offersShowAll(total, collapsed)) return;
    auto* more = makeLinkButton(toggleTitle(total, showAll_), ViewFonts::style(St::callout), this);
    connect(more, &QPushButton::clicked, this, [this] {
        showAll_ = !showAll_;
        // Not from inside the button's own click: rebuilding deletes it.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    body()->addWidget(more);
}

// --- AppStopsCard -----------------------------------------------------------------------------------------

AppStopsCard::AppStopsCard(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent)
    : RebuiltCard(parent), pipeline_(pipeline), background_(background) {
    // A new revision means the history may hold other stops, so they are read again. The rebuild
    // happens either way, because the card also shows state that can change without a new
    // revision: whether a check is running, when the last one ended and whether it failed. Until
    // the read is done, the rebuild shows the old groups.
    connect(&pipeline_.diagnosis, &PublishedSignal::changed, this, [this] {
        if (pipeline_.diagnosis().revision != revision_) load();
        rebuild();
    });
    load();
    rebuild();
}

void AppStopsCard::load() {
    // The revision is noted before the read starts, so further signals with the same revision do
    // not start another read.
    revision_ = pipeline_.diagnosis().revision;
    const std::uint64_t generation = ++started_;
    // The job uses this plain pointer on another thread, so the history store has to outlive every
    // job queued here.
    HistoryStore* history = &pipeline_.history();
    QPointer<AppStopsCard> self(this);
    background_.async([self, history, generation] {
        auto stops =
            history->appStops(Clock::system().now() - DR::Stops::window, HistoryStore::distantFuture);
        onMain<AppStopsCard>(self, [generation, stops = std::move(stops)](AppStopsCard& card) {
            // A read that began before the one shown is dropped, so a newer list is never replaced by an
            // older one.
            if (generation <= card.stored_) return;
            card.stored_ = generation;
            auto& entries = InstalledApps::entries();
            // The lambda supplies the name to show for each stop. It runs here on the main thread,
            // where the result can go straight into the members that rebuild() draws.
            card.groups_ = AppStops::grouped(stops, [&entries](const AppStop& stop) {
                return BackgroundDiagnosis::displayName(stop, entries);
            });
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
    // The failure stays empty after a good check; both the text in place of the list and the note
    // in the footer are drawn from this one value.
    const auto failure =
        state.stopsCheckFailed ? std::optional(DR::Stops::failure(state.stopsFailure)) : std::nullopt;
    // The failure is said once: in place of the list when the log was never read, else under it.
    bool failureSaid = false;
    if (const auto empty =
            DR::Stops::empty(loaded_, groups_.size(), state.stopsCheckedAt, state.checkingStops, failure)) {
        // The empty text may be the failure itself or some other message. Comparing the two tells
        // the footer whether it still has to show the failure.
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
    // The button is off while a check runs, so a second one cannot be asked for from here. It
    // comes back with the rebuild that follows the next changed signal.
    readNow->setEnabled(!state.checkingStops);
    connect(readNow, &QPushButton::clicked, this, [this] { pipeline_.checkStops(); });
    footer->addWidget(readNow);
    footer->addStretch(1);
    body()->addLayout(footer);
}

QWidget* AppStopsCard::row(const AppStops::Group& group, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    // The first stop stands for the whole group in the icon and the explanation, so a group must
    // never be empty.
    const AppStop& stop = group.stops.front();
    h->addWidget(iconOrSymbol(IconCache::icon(stop), DR::Stops::fallbackSymbol(stop.kind), 28, holder), 0,
                 Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(
        makeLabel(group.name, ViewFonts::style(St::body, W::semibold), NamedColor::primary, holder));
    column->addWidget(makeWrappedLabel(DR::Stops::summary(group), ViewFonts::style(St::callout),
                                       NamedColor::primary, holder));
    column->addWidget(makeLabel(DR::Stops::timesLine(group),
                                ViewFonts::style(St::caption, std::nullopt, true), NamedColor::secondary,
                                holder));
    column->addWidget(makeWrappedLabel(AppStops::explanation(stop), ViewFonts::style(St::caption),
                                       NamedColor::secondary, holder));
    h->addLayout(column, 1);
    return holder;
}

// --- CrashesCard ------------------------------------------------------------------------------------------

CrashesCard::CrashesCard(BackgroundQueue& background, CrashStore& store, QWidget* parent)
    : RebuiltCard(parent), background_(background), store_(store) {
    // The connection has the card as its context, so it ends when the card is destroyed even
    // though the store lives on.
    connect(&store_, &CrashStore::changed, this, [this] { rebuild(); });
    rebuild();
}

void CrashesCard::showEvent(QShowEvent* event) {
    RebuiltCard::showEvent(event);
    // The scan runs in the background, so the card first appears with the stored list and is
    // redrawn only if the result differs.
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
    // An unreadable journal rules out the all-clear, since crashes may be missing from the list.
    // Before the first scan is loaded the all-clear is held back too, as an empty list then only
    // means that nothing has been read.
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
    // Not every summary has a bundle identifier; the empty icon then makes iconOrSymbol fall back
    // to the dashed symbol.
    const QIcon icon = summary.bundleID ? IconCache::appIcon(*summary.bundleID) : QIcon();
    h->addWidget(iconOrSymbol(icon, "app.dashed", 28, holder), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(
        makeLabel(summary.appName, ViewFonts::style(St::body, W::semibold), NamedColor::primary, holder));
    const auto lines = DR::Crashes::lines(summary);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        column->addWidget(makeLabel(
            lines[i],
            last ? ViewFonts::style(St::caption) : ViewFonts::style(St::callout, std::nullopt, true),
            last ? NamedColor::secondary : NamedColor::primary, holder));
    }
    // The reason may be long, so it wraps, unlike the lines above it.
    column->addWidget(
        makeWrappedLabel(summary.lastReason, ViewFonts::style(St::caption), NamedColor::secondary, holder));
    h->addLayout(column, 1);
    auto* show = new QPushButton(QStringLiteral("Show report"), holder);
    show->setToolTip(QStringLiteral("Opens the newest report"));
    // Copied for the click handler, because a refresh can replace the summaries that this
    // reference points into.
    const std::string path = summary.latestReportPath;
    connect(show, &QPushButton::clicked, this, [this, path] {
        // The store decides whether the background queue is needed: it is used for journal
        // entries, while report files are opened directly.
        CrashStore::show(path, [this](std::function<void()> w) { background_.async(w); });
    });
    h->addWidget(show, 0, Qt::AlignTop);
    return holder;
}

// --- SlowMomentsCard --------------------------------------------------------------------------------------

SlowMomentsCard::SlowMomentsCard(PipelineServices& pipeline, BackgroundQueue& background,
                                 std::function<void(double)> open, QWidget* parent)
    : RebuiltCard(parent), pipeline_(pipeline), background_(background), open_(std::move(open)) {
    // Unlike the app stops card, this one shows nothing from the diagnosis state itself, so a
    // signal without a new revision needs no redraw. With a new one, the redraw comes when the
    // read is done.
    connect(&pipeline_.diagnosis, &PublishedSignal::changed, this, [this] {
        if (pipeline_.diagnosis().revision != revision_) load();
    });
    load();
    rebuild();
}

void SlowMomentsCard::load() {
    revision_ = pipeline_.diagnosis().revision;
    // Works as in AppStopsCard::load(): the number is taken at the start, so if read 3 is stored
    // before read 2 arrives, 2 <= 3 holds and read 2 is dropped.
    const std::uint64_t generation = ++started_;
    HistoryStore* history = &pipeline_.history();
    QPointer<SlowMomentsCard> self(this);
    background_.async([self, history, generation] {
        auto moments =
            history->slowMoments(Clock::system().now() - DR::Moments::window, HistoryStore::distantFuture);
        onMain<SlowMomentsCard>(self, [generation, moments = std::move(moments)](SlowMomentsCard& card) {
            if (generation <= card.stored_) return;  // an older read: the newer list stays
            card.stored_ = generation;
            card.moments_ = moments;
            card.loaded_ = true;
            card.rebuild();
        });
    });
}

void SlowMomentsCard::rebuild() {
    clear();
    body()->addWidget(new CardHeader(std::string(DR::Moments::title), "tortoise", NamedColor::orange,
                                     DR::Moments::trailing(loaded_), std::nullopt, this));
    body()->addWidget(makeWrappedLabel(std::string(DR::Moments::description), ViewFonts::style(St::callout),
                                       NamedColor::secondary, this));
    // The all-clear waits for the first finished read; before that, an empty list says nothing
    // about the computer.
    if (loaded_ && moments_.empty())
        body()->addWidget(symbolLabel("checkmark.circle.fill", std::string(DR::Moments::allClear),
                                      ViewFonts::style(St::body), NamedColor::green, this));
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
    // QPushButton works out its size from its own text and icon, which are empty here, so without
    // these overrides the row would collapse and cut off its labels. The layout is installed after
    // construction, hence the fallback to the base class while there is none.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
    // The causes are wrapped labels, whose height depends on the width. Passing this on lets a
    // narrow card give the row more height instead of clipping the text.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int w) const override {
        return layout() ? layout()->totalHeightForWidth(w) : QPushButton::heightForWidth(w);
    }
};

QWidget* SlowMomentsCard::row(const SlowMoment& moment, QWidget* parent) {
    auto* button = new MomentRow(parent);
    auto* h = new QHBoxLayout(button);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    const NamedColor color = DR::Moments::severityColor(moment.severity);
    auto* dotHolder = new QVBoxLayout;
    // The top margin moves the dot down beside the first line of text, and the stretch below keeps
    // it there when the row grows with its causes.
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
    // Mouse events pass through the labels and symbols to the button, so the whole row reacts as
    // one. The loop must come after the last child is made, since it reaches only widgets that
    // exist by then.
    for (auto* child : button->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the start time is copied, because moments_ is replaced by the next read while this row
    // may still be there.
    const double start = moment.start;
    connect(button, &QPushButton::clicked, this, [this, start] {
        if (open_) open_(start);
    });
    return button;
}

// --- SpotlightCard ----------------------------------------------------------------------------------------

SpotlightCard::SpotlightCard(SearchIndexService& searchIndex, MonitorReader& monitor,
                             BackgroundQueue& background, QWidget* parent)
    : QWidget(parent), searchIndex_(searchIndex), monitor_(monitor), background_(background) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setVisible(false);  // nothing before the first read
    // New snapshots redraw with the volumes of the last read, so the process figures follow the
    // monitor while the volumes are read at a slower pace of their own.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] { redraw(); });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { read(); });
    read();
}

void SpotlightCard::read() {
    // One read at a time: the flag is set here and cleared on the main thread when the result
    // arrives.
    if (reading_) return;
    reading_ = true;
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
            // The timer fires once and is started again only after a result is in, so the pause
            // counts from the end of a read and slow reads cannot pile up. QTimer takes
            // milliseconds, hence the factor: a pause of 2.5 seconds would become 2500.
            card.timer_.start(static_cast<int>(DR::Indexing::readPause * 1000));
        });
    });
}

SpotlightStatus SpotlightCard::status() const {
    SpotlightStatus s;
    s.volumes = volumes_.value_or(std::vector<SpotlightStatus::Volume>{});
    std::vector<ProcessSample> processes;
    // The snapshot groups processes by app, while the usage is worked out over one flat list, so
    // they are joined first.
    for (const auto& app : monitor_.snapshot().apps)
        processes.insert(processes.end(), app.processes.begin(), app.processes.end());
    const auto usage = SpotlightStatus::usage(processes);
    s.cpuPercent = usage.cpu;
    s.diskRate = usage.disk;
    s.processCount = usage.count;
    s.indexer = usage.indexer;
    // A running indexer counts as installed even if the check for it found nothing: with
    // installed_ false and two indexer processes, this is true.
    s.installed = installed_ || usage.count > 0;
    return s;
}

void SpotlightCard::redraw() {
    // Snapshots can arrive before the first read; the card then stays hidden instead of reporting
    // on volumes it does not know.
    if (!volumes_) return;
    const SpotlightStatus s = status();
    const bool indexing = s.isIndexing();
    // The order matters: lastBusy() compares the previous state with the new one, so wasIndexing_
    // may be overwritten only afterwards. Swapped, the two would always be equal and the end of
    // indexing would go unnoticed.
    lastBusy_ = DR::Indexing::lastBusy(wasIndexing_, indexing, lastBusy_, Clock::system().now());
    wasIndexing_ = indexing;
    rebuild(s);
}

std::vector<std::string> SpotlightCard::texts() const {
    std::vector<std::string> out;
    for (const auto* label : findChildren<QLabel*>())
        if (!label->text().isEmpty()) out.push_back(label->text().toStdString());
    return out;
}

// Draws one of two forms: a single status line, or the full card with figures and the rebuild
// button. The time of the last activity takes part in the choice, not just the current state.
// Everything is made anew, so no widget pointer may be kept across calls.
void SpotlightCard::rebuild(const SpotlightStatus& s) {
    clearLayout(layout());
    setVisible(true);
    if (!DR::Indexing::showsCard(s, lastBusy_, Clock::system().now())) {
        auto* line = new QWidget(this);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(4, 0, 4, 0);
        h->setSpacing(6);
        h->addWidget(new SymbolView("magnifyingglass.circle", NamedColor::secondary, 14, line));
        h->addWidget(makeLabel(DR::Indexing::statusLine(s), ViewFonts::style(St::callout),
                               NamedColor::secondary, line));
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
    rebuildButton->setEnabled(searchIndex_.canRebuild());
    connect(rebuildButton, &QPushButton::clicked, this, [this] {
        const auto command = SpotlightStatus::rebuildCommand();
        // Without a known rebuild command, the question is built with an empty indexer name.
        const auto question =
            DR::Indexing::rebuildConfirmation(command ? SpotlightStatus::indexerOf(*command) : std::string());
        if (!askConfirmation(question, this)) return;
        // The service answers later, when the card may be gone, so the callback checks a QPointer
        // before it touches any member.
        QPointer<SpotlightCard> self(this);
        searchIndex_.rebuild([self](bool ok, std::string message) {
            if (!self) return;
            if (ok) {
                self->rebuildStarted_ = true;
                self->redraw();
                return;
            }
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
            // Trailing spaces and line breaks are already removed, so an answer of only "\n" also
            // ends up here and the box is never blank.
            if (message.empty()) message = "Linux did not accept the command.";
            QMessageBox box(QMessageBox::Warning, QStringLiteral("The index was not rebuilt"), plain(message),
                            QMessageBox::Ok, self);
            // The message comes from outside the program; as plain text, any markup characters in
            // it are shown as they are and not interpreted.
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

// --- ICloudCard -------------------------------------------------------------------------------------------

ICloudCard::ICloudCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent)
    : RebuiltCard(parent), monitor_(monitor), background_(background) {
    // Hidden until a status has been read and rebuild() decides that it is worth showing.
    setVisible(false);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { read(); });
    read();
}

void ICloudCard::read() {
    QPointer<ICloudCard> self(this);
    background_.async([self] {
        auto status = ICloudStatus::read();
        onMain<ICloudCard>(self, [status](ICloudCard& card) {
            card.status_ = status;
            card.rebuild();
            // The pause is chosen anew after each read, from the daemons' activity in the current
            // snapshot and the status just read. As the timer starts only here, the reads form a
            // chain with one at a time and need no flag like the one in SpotlightCard.
            const double pause = DR::Cloud::pause(DR::Cloud::daemonsBusy(card.monitor_.snapshot()), status);
            card.timer_.start(static_cast<int>(pause * 1000));
        });
    });
}

void ICloudCard::rebuild() {
    clear();
    setVisible(DR::Cloud::shows(status_));
    // This return also guards the code below, which dereferences status_ and so relies on shows()
    // being false when there is no status.
    if (!DR::Cloud::shows(status_)) return;
    const bool stalled = status_->health == ICloudStatus::Health::stalled;
    body()->addWidget(new CardHeader(DR::Cloud::title(*status_), "icloud",
                                     stalled ? NamedColor::orange : NamedColor::blue, std::nullopt,
                                     std::nullopt, this));
    body()->addWidget(makeWrappedLabel(DR::Cloud::message(*status_), ViewFonts::style(St::callout),
                                       NamedColor::secondary, this));
}

}  // namespace korvista
