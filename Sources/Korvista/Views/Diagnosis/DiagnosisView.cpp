/*
 * Turns what the monitor, the startup list, the crash store and two background reads know into a
 * verdict, and draws it as a tinted block with one card per finding. Showing the page starts
 * appeared(), which waits for a crash scan and then calls run(): one build at once, a second when
 * the slower reads are back. A finding's button leads to perform(), which opens a page, restarts
 * the machine or quits an app. The verdict's widgets are thrown away and redrawn with each build,
 * while the cards below them are made once. Background work comes back through the main thread's
 * event loop, where a QPointer tells whether the page still exists.
 */
#include "Korvista/Views/Diagnosis/DiagnosisView.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SearchIndexService.hpp"
#include "Korvista/App/SessionActions.hpp"
#include "Korvista/App/StartupItemsService.hpp"
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Diagnosis/AppStopsCard.hpp"
#include "Korvista/Views/Diagnosis/CheckUpViews.hpp"
#include "Korvista/Views/Diagnosis/CrashStore.hpp"
#include "Korvista/Views/Diagnosis/CrashesCard.hpp"
#include "Korvista/Views/Diagnosis/GPUViews.hpp"
#include "Korvista/Views/Diagnosis/ICloudCard.hpp"
#include "Korvista/Views/Diagnosis/SlowMomentsCard.hpp"
#include "Korvista/Views/Diagnosis/SpotlightCard.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Windows/X11Windows.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace DR = DiagnosisRules;

// One finding: its symbol, title, detail and evidence, and its fix button.
class FindingCard final : public Card {
public:
    // Symbol on the left, texts in the stretching middle, button on the right. The card keeps no
    // state and never updates: the next verdict replaces it. The caller works out `offer`, which
    // decides whether the button can be pressed and which note stands under the texts.
    FindingCard(const Diagnosis::Finding& finding, const DR::QuitOffer& offer,
                std::function<void(const Diagnosis::Action&)> perform, QWidget* parent)
        : Card(parent) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        const auto style = DR::severityStyle(finding.severity);
        // Only the height of this font is used, so the symbol grows with the text size.
        const QFont symbolFont = ViewFonts::style(St::title3);
        row->addWidget(new SymbolView(style.symbol, style.color, QFontMetrics(symbolFont).height(), this), 0,
                       Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        column->addWidget(
            makeWrappedLabel(finding.title, ViewFonts::style(St::headline), NamedColor::primary, this));
        column->addWidget(
            makeWrappedLabel(finding.detail, ViewFonts::style(St::body), NamedColor::secondary, this));
        // Without evidence no inner layout is added; an empty one could still cost the column its
        // spacing.
        if (!finding.evidence.empty()) {
            auto* evidence = new QVBoxLayout;
            evidence->setSpacing(2);
            evidence->setContentsMargins(0, 2, 0, 0);
            for (const auto& line : finding.evidence)
                evidence->addWidget(makeWrappedLabel(DR::evidenceLine(line),
                                                     ViewFonts::style(St::callout, std::nullopt, true),
                                                     NamedColor::primary, this));
            column->addLayout(evidence);
        }
        if (offer.note)
            column->addWidget(
                makeWrappedLabel(*offer.note, ViewFonts::style(St::callout), NamedColor::secondary, this));
        row->addLayout(column, 1);
        if (finding.action) {
            auto* button = new QPushButton(plain(DR::actionTitle(*finding.action)), this);
            button->setCursor(Qt::PointingHandCursor);
            button->setEnabled(offer.enabled);
            // Copied, because `finding` refers into the page's diagnosis, which the next build
            // replaces; the click handler must not depend on it.
            const Diagnosis::Action action = *finding.action;
            connect(button, &QPushButton::clicked, this, [perform, action] { perform(action); });
            row->addWidget(button, 0, Qt::AlignTop);
        }
        body()->addLayout(row);
    }
};

}  // namespace

// Fills the replaceable hooks with their defaults, then stacks three parts in one column: the
// spinner, the verdict and the cards. No diagnosis is built here; that begins with the first show
// event. Tests swap the hooks after construction, so the code below calls them through the members
// each time.
DiagnosisView::DiagnosisView(PipelineServices& pipeline, StartupItemsService& startup,
                             SearchIndexService& searchIndex, MonitorReader& monitor,
                             PageRequest& pageRequest, BackgroundQueue& background, CrashStore& crashes,
                             QWidget* parent)
    : QScrollArea(parent),
      pipeline_(pipeline),
      startup_(startup),
      searchIndex_(searchIndex),
      monitor_(monitor),
      pageRequest_(pageRequest),
      background_(background),
      crashes_(crashes) {
    ask = [this](const AppListRules::Confirmation& question) { return askConfirmation(question, this); };
    restart = [this] {
        // Deletes itself once the restart has reported back, whatever the result. The page as
        // parent covers the case that the page goes first.
        auto* actions = new SessionActions(
            [this](std::function<void()> work) { background_.async(std::move(work)); }, this);
        actions->restart([actions](SessionActions::Restarter) { actions->deleteLater(); });
    };
    openPowerSettings = [this] {
        SessionActions::openPowerSettings([this](std::function<void()> work) { background_.async(work); });
    };
    quit = [](const AppGroup& app) { return ProcessActions::quit(app, false); };
    ownUID = platform::ownUserId();
    asksWindows = platform::x11Session();
    tell = [this](const std::string& title, const std::string& text) {
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok, this);
        // Names and messages come from outside the page; as plain text, a "<" in them is shown and
        // not read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // A pid alone is not enough, since the system hands out old numbers again; the start time
    // tells the old process from a new one.
    alive = [](const ProcessSample& p) {
        return ProcessActions::System::system().isSame(p.pid, p.startTime, p.hasDetails);
    };

    // The length goes along with the pointer, so the title need not end in a null character.
    setWindowTitle(QString::fromUtf8(DR::pageTitle.data(), static_cast<int>(DR::pageTitle.size())));
    auto* column = pageColumn(this);
    auto* content = column->parentWidget();

    waiting_ = new QWidget(content);
    waiting_->setMinimumHeight(200);
    auto* w = new QVBoxLayout(waiting_);
    w->addStretch(1);
    auto* spinner = new QProgressBar(waiting_);
    // A range of 0 to 0 makes Qt show a busy bar without a percentage, as the length of the wait
    // is not known.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(160);
    spinner->setTextVisible(false);
    w->addWidget(spinner, 0, Qt::AlignHCenter);
    w->addWidget(makeLabel(std::string(DR::waitingText), ViewFonts::style(St::callout), NamedColor::secondary,
                           waiting_),
                 0, Qt::AlignHCenter);
    w->addStretch(1);
    column->addWidget(waiting_);

    verdict_ = new QWidget(content);
    verdictLayout_ = new QVBoxLayout(verdict_);
    verdictLayout_->setContentsMargins(0, 0, 0, 0);
    verdictLayout_->setSpacing(ViewScale::di(16));
    column->addWidget(verdict_);

    // The cards under the verdict: they exist from the start and load on their own.
    auto* cards = cards_ = new QWidget(content);
    auto* c = new QVBoxLayout(cards);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(ViewScale::di(16));
    // The order of these calls is the order on the screen.
    c->addWidget(new SpotlightCard(searchIndex_, monitor_, background_, cards));
    c->addWidget(new ICloudCard(monitor_, background_, cards));
    c->addWidget(new CrashesCard(background_, crashes_, cards));
    c->addWidget(new SlowMomentsCard(
        pipeline_, background_,
        [this](double date) {
            // Only the page and the date are set; the other two fields of the target stay empty.
            pageRequest_.set(PageRequest::Target{"history", std::nullopt, date, std::nullopt});
        },
        cards));
    c->addWidget(new AppStopsCard(pipeline_, background_, cards));
    // Hidden until the first verdict is there; showDiagnosis() reveals them.
    cards->setVisible(false);
    column->addWidget(cards);
    // Takes up the spare height, so that a short page stays at the top.
    column->addStretch(1);
    // There is no diagnosis yet, so this puts the page in its waiting state.
    showDiagnosis();
}

DiagnosisView::~DiagnosisView() = default;

// Qt can also send this when a minimised window comes back, which then starts a new check as well.
void DiagnosisView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    appeared();
}

// Chains an optional wait, a crash scan and run(). Each appearance takes a new number, and a chain
// whose number is no longer the current one stops. If the page is shown twice during the wait, the
// counter goes from 1 to 2: the first chain finds 2 instead of 1 and ends, so only the second
// builds a verdict. Hiding the page does not change the number, so a chain already under way still
// finishes.
void DiagnosisView::appeared() {
    const std::uint64_t appearance = ++appearance_;
    startup_.scanUnlessKnown();
    QPointer<DiagnosisView> self(this);
    const auto afterCrashes = [self, appearance] {
        if (!self || self->appearance_ != appearance) return;
        // The crash store outlives the page and holds this callback during the scan, so both the
        // page and the number are checked again when it runs.
        self->crashes_.refresh([self, appearance] {
            if (self && self->appearance_ == appearance) self->run();
        });
    };
    // A monitor that has just started gets a few seconds of samples before the rules look at them.
    if (monitor_.history().cpu.values().size() <= DR::freshSamples)
        QTimer::singleShot(static_cast<int>(DR::freshWait * 1000), this, afterCrashes);
    else
        afterCrashes();
}

// Collects the inputs, replaces the diagnosis and redraws, all before it returns. The cloud
// drive's status and the power mode are whatever the last background read left, so both are empty
// in a page's first build.
void DiagnosisView::buildDiagnosis() {
    DR::Gathered g;
    g.snapshot = monitor_.snapshot();
    // Passed by address and not copied; the pointer is needed only until this function ends.
    g.history = &monitor_.history();
    g.startupScannedAt = startup_.list().scannedAt;
    g.startupItems = startup_.list().items;
    g.projects = pipeline_.projects().projects;
    g.now = Clock::system().now();
    g.slowUSB = USBLinkCheck::slowStorage();
    g.crashSummaries = crashes_.summaries();
    g.iCloud = iCloud_;
    g.lowPowerMode = lowPowerMode_;
    // Taking the set out empties the member, so the processes just quit are left out of exactly
    // one build. After that only `alive` decides.
    const auto quitting = std::exchange(quitting_, {});
    // Refers to the local set, so it must not be called after this function returns. With no
    // `alive` set, each process outside the set counts as running.
    g.alive = [this, &quitting](const ProcessSample& p) {
        return !quitting.contains({p.pid, p.startTime}) && (!alive || alive(p));
    };
    diagnosis_ = Diagnostician::diagnose(DR::input(g));
    showDiagnosis();
}

// The first build answers at once with the values already known. The second follows when the cloud
// drive and the power mode have been read off the main thread, and may change the verdict.
void DiagnosisView::run() {
    buildDiagnosis();
    QPointer<DiagnosisView> self(this);
    // The worker only carries the pointer along and never looks at it; the page is checked on the
    // main thread, where widgets are destroyed.
    background_.async([self] {
        const ICloudStatus status = ICloudStatus::read();
        const bool lowPower = Diagnostician::readLowPowerMode();
        // Posted to the application object because the page may be gone by then; the queued
        // connection runs it in the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status, lowPower] {
                if (!self) return;
                // Both values are stored before the build, so that one redraw shows them together.
                self->iCloud_ = status;
                self->lowPowerMode_ = lowPower;
                self->buildDiagnosis();
            },
            Qt::QueuedConnection);
    });
}

// Carries out a finding's fix. Actions that lead to another page are answered first, and the
// switch handles the rest.
void DiagnosisView::perform(const Diagnosis::Action& action) {
    using K = Diagnosis::Action::Kind;
    if (const auto page = DR::actionPage(action)) {
        pageRequest_.set(*page);
        return;
    }
    switch (action.kind) {
        case K::restartMac:
            if (ask(DR::restartQuestion())) restart();
            return;
        case K::openBatterySettings: openPowerSettings(); return;
        case K::quitApp: {
            // Looked up again by id, since the finding may come from an older snapshot than the
            // current one.
            const auto& apps = monitor_.snapshot().apps;
            const auto it =
                std::find_if(apps.begin(), apps.end(), [&](const AppGroup& g) { return g.id == action.id; });
            if (it == apps.end()) return;  // the app has quit meanwhile
            // A copy, because the question may stay open for a long time, and a new snapshot in
            // the meantime could leave the iterator dangling.
            const AppGroup app = *it;
            if (!ask(DR::quitQuestion(app, ownUID, asksWindows))) return;
            if (const auto outcome = quit(app); !outcome.done) {
                // Another user's processes, or ones the system refuses to signal: say so rather than nothing.
                tell(std::string(AppListRules::quitFailedTitle), outcome.message);
                return;
            }
            // The findings about it go now; the later check sees whether it really ended.
            for (const auto& p : app.processes) quitting_.insert({p.pid, p.startTime});
            // Must come after the inserts above: this build consumes the set, and without the
            // entries it would still show the app's findings.
            buildDiagnosis();
            QPointer<DiagnosisView> self(this);
            // The delay is in seconds and the timer takes milliseconds, so 3 s become 3000. The
            // set is empty by then, so an app that is still running can get its findings back.
            QTimer::singleShot(static_cast<int>(DR::quitRebuildDelay * 1000), this, [self] {
                if (self) self->run();
            });
            return;
        }
        // Kinds without a case of their own do nothing.
        default: return;
    }
}

// findChildren() walks the widgets in the order they were added to their parents, not by their
// place on the screen. The texts come out top to bottom only as long as showDiagnosis() and
// FindingCard create them in that order. Labels without text are skipped, buttons are not.
std::vector<std::string> DiagnosisView::verdictTextsForTests() const {
    std::vector<std::string> out;
    for (const QObject* o : verdict_->findChildren<QObject*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(o); label && !label->text().isEmpty())
            out.push_back(label->text().toStdString());
        else if (const auto* b = qobject_cast<const QPushButton*>(o))
            out.push_back(b->text().toStdString());
    }
    return out;
}

// Draws the page from `diagnosis_` alone. Without one, only the spinner shows.
void DiagnosisView::showDiagnosis() {
    waiting_->setVisible(!diagnosis_);
    cards_->setVisible(diagnosis_.has_value());
    // Comes before the early return, so no old verdict can stay behind when there is no diagnosis.
    clearLayout(verdictLayout_);
    if (!diagnosis_) return;
    const Diagnosis& d = *diagnosis_;
    const auto style = DR::severityStyle(d.severity);

    auto* block = new QFrame(verdict_);
    // The style sheet below selects by this name, so the tint and the round corners stay on the
    // frame and do not pass to the labels inside it.
    block->setObjectName(QStringLiteral("verdict"));
    QColor tint = ViewPalette::current().named(style.color);
    // The alpha has to survive the trip through text: 0.08 of 255 is about 20, so the HexArgb name
    // starts with #14. The usual six-digit name would drop it and give a solid block.
    tint.setAlphaF(0.08);
    block->setStyleSheet(QStringLiteral("QFrame#verdict { background: %1; border-radius: 16px; }")
                             .arg(tint.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(block);
    const int pad = ViewScale::di(20);
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(16);
    row->addWidget(new SymbolView(style.symbol, style.color, 44, block), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(
        makeWrappedLabel(d.headline, ViewFonts::style(St::title2, W::semibold), NamedColor::primary, block));
    column->addWidget(makeWrappedLabel(d.summary, ViewFonts::style(St::body), NamedColor::secondary, block));
    auto* checked = new QHBoxLayout;
    checked->setSpacing(8);
    checked->addWidget(
        makeLabel(DR::checkedLine(d.date), ViewFonts::style(St::caption), NamedColor::tertiary, block));
    auto* again = makeLinkButton("Check again", ViewFonts::style(St::caption), block);
    connect(again, &QPushButton::clicked, this, [this] { run(); });
    checked->addWidget(again);
    checked->addStretch(1);
    column->addLayout(checked);
    row->addLayout(column, 1);
    verdictLayout_->addWidget(block);

    const auto& apps = monitor_.snapshot().apps;
    for (const auto& finding : d.findings) {
        // A finding without an action gets an empty offer; it has no button that the offer could
        // enable.
        const auto offer = finding.action ? DR::quitOffer(*finding.action, apps, ownUID, platform::userName)
                                          : DR::QuitOffer{};
        verdictLayout_->addWidget(new FindingCard(
            finding, offer, [this](const Diagnosis::Action& a) { perform(a); }, verdict_));
    }
}

// Registers functions that make the widgets when a page or card is wanted. They hold the services
// by reference, so the services must outlive the registry's use of them.
void registerDiagnosisViews(PageRegistry& pages, PipelineServices& pipeline, DiagnosisServices& diagnosis,
                            StartupItemsService& startup, SearchIndexService& searchIndex,
                            MonitorReader& monitor, Defaults& defaults, PageRequest& pageRequest,
                            BackgroundQueue& background) {
    // One store for the process: the page's verdict and its crashes card read the same summaries.
    auto crashes = std::make_shared<std::unique_ptr<CrashStore>>();
    // The shared pointer makes the lambda copyable, which a unique pointer would not, and lets
    // each copy see the same slot.
    pages.registerPage("diagnosis",
                       [&pipeline, &startup, &searchIndex, &monitor, &pageRequest, &background,
                        crashes](QWidget* parent) -> QWidget* {
                           // Made when the page is first opened; later pages get the same store
                           // with the summaries it already has.
                           if (!*crashes)
                               *crashes =
                                   std::make_unique<CrashStore>([&background](std::function<void()> work) {
                                       background.async(std::move(work));
                                   });
                           return new DiagnosisView(pipeline, startup, searchIndex, monitor, pageRequest,
                                                    background, **crashes, parent);
                       });
    // The three card makers ignore the snapshot they are given and hand the cards the diagnosis
    // services instead.
    pages.registerCard(
        "CheckUpCard",
        [&diagnosis, &defaults, &pageRequest](const SystemSnapshot&, QWidget* parent) -> QWidget* {
            return new CheckUpCard(diagnosis, defaults, pageRequest, parent);
        });
    pages.registerCard("GPUCauseCard", [&diagnosis](const SystemSnapshot&, QWidget* parent) -> QWidget* {
        return new GPUCauseCard(diagnosis, parent);
    });
    pages.registerCard("DisplaysCard", [&diagnosis](const SystemSnapshot&, QWidget* parent) -> QWidget* {
        return new DisplaysCard(diagnosis, parent);
    });
}

}  // namespace korvista
