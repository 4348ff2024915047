/*
 * Fills the dialog for one process in stages, starting from a stack page with a busy bar. The
 * constructor queues the read in the background, and its result is posted back to setDetails,
 * which stores it, builds the sections and then starts the host name lookup. Live figures take
 * their own path: the monitor's snapshotChanged signal calls refreshLive, which does nothing until
 * build has made its section. Host names arrive last and are written into the existing connection
 * labels, found again by object name. Both background jobs hold the dialog through a QPointer and
 * use it only in the posted call, because it may be gone by then.
 */
#include "Korvista/Views/Processes/ProcessInspectorView.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace IR = InspectorRules;

// Wrapping is on by default, so a caller that needs a single line, such as a connection's remote
// side, has to turn it off again.
QLabel* valueLabel(const std::string& text, const QFont& font, NamedColor color = NamedColor::primary) {
    auto* label = makeLabel(text, font, color);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// The name column has the same scaled width in each row, so values line up across sections: 110 at
// scale 1, 165 at scale 1.5. Both labels sit at the top, which keeps the name beside the first
// line of a wrapped value.
QWidget* row(const std::string& label, const std::string& value) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    const QFont callout = ViewFonts::style(St::callout);
    auto* name = makeLabel(label, callout, NamedColor::secondary);
    name->setFixedWidth(static_cast<int>(110 * ViewScale::uiScale()));
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    h->addWidget(name, 0, Qt::AlignTop);
    h->addWidget(valueLabel(value, callout), 1, Qt::AlignTop);
    return w;
}

// Returns the section widget and points `content` at its layout, where the caller adds rows. The
// title takes index 0 of that layout, and refreshLive relies on this when it clears the rows from
// index 1 on.
QWidget* section(const std::string& title, QVBoxLayout*& content) {
    auto* w = new QWidget;
    content = new QVBoxLayout(w);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);
    content->addWidget(makeLabel(title, ViewFonts::style(St::headline)));
    return w;
}

// Both conditions matter: there may be no sample at all, or one whose details were not filled in,
// and the section stays hidden in either case.
bool liveSectionShown(const std::optional<ProcessSample>& live) {
    return live && live->hasDetails;
}

}  // namespace

// The monitor, defaults and queue are kept as references, so they must outlive the dialog. Only
// the busy page exists when this returns; the sections wait for setDetails.
ProcessInspectorView::ProcessInspectorView(MonitorReader& monitor, Defaults& defaults,
                                           BackgroundQueue& background, std::int32_t pid, std::string name,
                                           QWidget* parent, ProcessInspector::Environment environment)
    : QDialog(parent),
      monitor_(monitor),
      defaults_(defaults),
      background_(background),
      pid_(pid),
      name_(std::move(name)) {
    setWindowTitle(QString::fromStdString(name_));
    setFixedSize(620, 560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* titleBar = new QWidget(this);
    auto* title = new QHBoxLayout(titleBar);
    title->setContentsMargins(16, 16, 16, 16);
    title->addWidget(makeLabel(name_, ViewFonts::style(St::title3, W::semibold)));
    title->addWidget(
        makeLabel("pid " + std::to_string(pid_), ViewFonts::style(St::body), NamedColor::secondary));
    title->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), titleBar);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    title->addWidget(done);
    outer->addWidget(titleBar);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);

    stack_ = new QStackedWidget(this);
    auto* loading = new QWidget;
    auto* center = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar;
    // An empty range turns the bar into a busy indicator, since the read reports no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    center->addStretch(1);
    center->addWidget(spinner, 0, Qt::AlignCenter);
    center->addStretch(1);
    stack_->addWidget(loading);
    outer->addWidget(stack_, 1);

    // One read per opening, detached from the sheet: a result that comes after it closed goes nowhere.
    QPointer<ProcessInspectorView> self(this);
    // The job captures the `pid` argument by value and touches no member of the dialog. `self` is
    // only carried along here and tested in the posted call.
    background_.async([self, pid, environment = std::move(environment)] {
        auto details = ProcessInspector::details(pid, environment);
        // The application object is the receiver because it does not depend on the dialog's
        // lifetime, and the queued connection runs the call in that object's thread, where widgets
        // may be touched.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, details = std::move(details)]() mutable {
                if (self) self->setDetails(std::move(details));
            },
            Qt::QueuedConnection);
    });

    connect(&monitor_, &MonitorReader::snapshotChanged, this, &ProcessInspectorView::refreshLive);
}

// The order matters: build dereferences details_, and resolve reads the connections from it.
void ProcessInspectorView::setDetails(ProcessDetails details) {
    details_ = std::move(details);
    build();
    resolve();
}

// Needs details_ to be set. Makes the sections on a new scroll page, then switches the stack to
// it.
void ProcessInspectorView::build() {
    const ProcessDetails& d = *details_;
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(16, 16, 16, 16);
    sections_->setSpacing(14);

    // Each call to section below points `body` at the new section's layout, so rows added
    // afterwards land in the section made last.
    QVBoxLayout* body = nullptr;
    sections_->addWidget(section("Identity", body));
    const auto identity = IR::identityRows(d);
    // Executable and user first, then the start, then folder and command line.
    for (std::size_t i = 0; i < identity.size(); ++i) {
        // The start time goes in front of the third identity row. With four rows the order is row
        // 0, row 1, Started, row 2, row 3.
        if (i == 2 && d.startTime) {
            // Qt takes milliseconds here, so a start of 1000 seconds since the epoch becomes
            // 1000000; the cast drops what is left below a millisecond.
            const auto date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*d.startTime * 1000));
            body->addWidget(row("Started", QLocale().toString(date, QLocale::ShortFormat).toStdString()));
        }
        body->addWidget(row(identity[i].label, identity[i].value));
    }
    // With exactly two identity rows the loop never reaches index 2, so the start is appended here
    // instead.
    if (identity.size() == 2 && d.startTime) {
        const auto date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*d.startTime * 1000));
        body->addWidget(row("Started", QLocale().toString(date, QLocale::ShortFormat).toStdString()));
    }

    // From here on liveSection_ is not null, so the direct call to refreshLive fills the section
    // at once instead of waiting for the next snapshot.
    liveSection_ = section("Right now", liveRows_);
    sections_->addWidget(liveSection_);
    refreshLive();

    if (const auto rows = IR::packageRows(d.package); !rows.empty()) {
        sections_->addWidget(section("Package", body));
        for (const auto& r : rows) body->addWidget(row(r.label, r.value));
    }
    if (!d.parentChain.empty()) {
        sections_->addWidget(section("Started by", body));
        body->addWidget(valueLabel(IR::chainText(d.parentChain), ViewFonts::style(St::callout)));
    }

    sections_->addWidget(section(IR::connectionsTitle(d.connections.size()), body));
    resolveBox_ = new QCheckBox(QString::fromStdString(std::string(IR::lookUpHostNames)));
    resolveBox_->setFont(ViewFonts::style(St::caption));
    // Set before the signal is connected, so restoring the stored choice neither writes it back
    // nor starts a lookup; setDetails starts the first one.
    resolveBox_->setChecked(defaults_.getBool(IR::resolveHostNamesKey, false));
    connect(resolveBox_, &QCheckBox::toggled, this, [this](bool on) {
        // Stored first, because resolve reads the setting back from defaults_.
        defaults_.setBool(IR::resolveHostNamesKey, on);
        resolve();
    });
    body->addWidget(resolveBox_);
    if (d.connections.empty()) {
        body->addWidget(
            makeLabel(std::string(IR::noConnections), ViewFonts::style(St::callout), NamedColor::secondary));
    } else {
        for (const auto& c : d.connections) {
            auto* w = new QWidget;
            // The connection's id names its row so that resolve can find it later. The label
            // inside is named "remote" in each row, so it has to be searched for within its own
            // row.
            w->setObjectName(QString::fromStdString(c.id));
            auto* h = new QHBoxLayout(w);
            h->setContentsMargins(0, 0, 0, 0);
            auto* proto = makeLabel(c.proto, ViewFonts::style(St::caption, std::nullopt, false, true));
            proto->setFixedWidth(static_cast<int>(34 * ViewScale::uiScale()));
            h->addWidget(proto);
            auto* remote = valueLabel(IR::remoteText(c, hosts_), ViewFonts::style(St::callout));
            remote->setWordWrap(false);
            remote->setObjectName(QStringLiteral("remote"));
            h->addWidget(remote, 1);
            h->addWidget(makeLabel(c.state, ViewFonts::style(St::caption), NamedColor::secondary));
            body->addWidget(w);
        }
    }

    // The title counts all the open files, while the loop below lists no more than maxOpenFiles of
    // them.
    sections_->addWidget(section(IR::openFilesTitle(d.openFiles.size()), body));
    if (d.openFiles.empty()) {
        body->addWidget(
            makeLabel(std::string(IR::noOpenFiles), ViewFonts::style(St::callout), NamedColor::secondary));
    } else {
        const std::string home = Paths::home().string();
        const QFont mono = ViewFonts::style(St::caption, std::nullopt, false, true);
        const QFontMetrics fm(mono);
        for (std::size_t i = 0; i < d.openFiles.size() && i < ProcessInspector::maxOpenFiles; ++i) {
            const QString path = QString::fromStdString(IR::homeShortened(d.openFiles[i], home));
            auto* label = makeLabel("", mono);
            // Cutting in the middle keeps the start of the path and the file name visible. The
            // limit of 560 fits the 588 that the 620 wide dialog leaves between its two margins of
            // 16. The tooltip carries the uncut text.
            label->setText(fm.elidedText(path, Qt::ElideMiddle, 560));
            label->setToolTip(escapedToolTip(path.toStdString()));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body->addWidget(label);
        }
    }
    sections_->addStretch(1);
    scroll->setWidget(content);
    // The page must be in the stack before it can be made current. The busy page stays in the
    // stack behind it.
    stack_->addWidget(scroll);
    stack_->setCurrentWidget(scroll);
}

void ProcessInspectorView::refreshLive() {
    // Snapshots can arrive while the details are still being read, before build has made the
    // section.
    if (liveSection_ == nullptr) return;
    const auto live = IR::live(monitor_.snapshot(), pid_);
    // Visibility is set before the comparison below, so it follows the snapshot even when the rows
    // are unchanged.
    liveSection_->setVisible(liveSectionShown(live));
    const auto rows = IR::liveRows(live);
    // Rebuilt only when the rows change.
    std::string shape;
    // The two separators keep different rows from joining into the same text: label "ab" with
    // value "c" differs from label "a" with value "bc".
    for (const auto& r : rows) shape += r.label + '\x1f' + r.value + '\x1e';
    if (shape == liveShape_) return;
    liveShape_ = shape;
    // Index 0 is the section title and stays. Taking an item moves the later ones down, so index 1
    // is always the next row to remove.
    while (liveRows_->count() > 1) {
        QLayoutItem* item = liveRows_->takeAt(1);
        // A layout item does not own its widget, so the two are released separately.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const auto& r : rows) liveRows_->addWidget(row(r.label, r.value));
}

// Does nothing until details are present and the setting is on. The job gets its own copy of the
// remote addresses, so it never reads details_ from another thread.
void ProcessInspectorView::resolve() {
    if (!details_ || !defaults_.getBool(IR::resolveHostNamesKey, false)) return;
    std::vector<std::string> remotes;
    for (const auto& c : details_->connections) remotes.push_back(c.remote);
    QPointer<ProcessInspectorView> self(this);
    background_.async([self, remotes = std::move(remotes)] {
        auto names = HostNames::resolve(remotes);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, names = std::move(names)]() mutable {
                if (!self || !self->details_) return;
                // The whole map is replaced, then each label is written again from it. A
                // connection whose row or label is not found is skipped.
                self->hosts_ = std::move(names);
                // Names replace the addresses in place.
                for (const auto& c : self->details_->connections)
                    if (auto* w = self->findChild<QWidget*>(QString::fromStdString(c.id)))
                        if (auto* remote = w->findChild<QLabel*>(QStringLiteral("remote")))
                            setPlainText(remote, InspectorRules::remoteText(c, self->hosts_));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvista
