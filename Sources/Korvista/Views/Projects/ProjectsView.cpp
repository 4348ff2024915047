/*
 * Shows the projects found by the pipeline as cards with one row per dev server, and the remaining
 * open ports in a foldable box below. The constructor, the Rescan button and a successful stop ask
 * the pipeline for a scan; when its published result changes, rebuild throws the body away and
 * makes it anew from that result. The header labels and the toast sit outside the body, so they
 * survive a rebuild, and showOtherPorts_ carries the box's open state across. Rows and cards
 * therefore keep copies of what their buttons need, not references into the result.
 */
#include "Korvista/Views/Projects/ProjectsView.hpp"

#include <unistd.h>

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/Projects/ProjectsRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "WidgetUI/Symbols.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace PR = ProjectsRules;

namespace {

// Formats a style sheet colour. The alpha comes from the argument alone and the colour's own is
// ignored: red 0, green 128, blue 255 with 0.12 gives "rgba(0,128,255,0.12)".
QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

}  // namespace

// Builds the fixed parts once: header, toast and an empty body for rebuild to fill. The pipeline
// and the desktop actions are kept by reference and must outlive the page.
ProjectsView::ProjectsView(PipelineServices& pipeline, DesktopActions& desktop, QWidget* parent)
    : QScrollArea(parent), pipeline_(pipeline), desktop_(desktop), home_(Paths::home().string()) {
    auto* column = pageColumn(this);
    // Read after pageColumn has set up the scroll area, since this widget is the parent of the
    // header and toast parts.
    QWidget* content = widget();

    auto* header = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = makeLabel("", ViewFonts::style(St::title2, W::semibold), NamedColor::primary, content);
    subtitle_ = makeLabel("", ViewFonts::style(St::body), NamedColor::secondary, content);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);
    auto* rescan = new QPushButton(QStringLiteral("Rescan"), content);
    rescan->setIcon(QIcon(Symbols::pixmap("arrow.clockwise", 14, ViewPalette::current().text)));
    connect(rescan, &QPushButton::clicked, this, [this] { pipeline_.scanProjects(); });
    header->addWidget(rescan, 0, Qt::AlignTop);
    column->addLayout(header);

    // Placed in the column rather than in body_, because rebuild clears body_ and a stop is
    // followed by a rescan that would otherwise take its message away.
    toast_ = new QFrame(content);
    auto* toastRow = new QHBoxLayout(toast_);
    toastRow->setContentsMargins(10, 10, 10, 10);
    toastSymbol_ = new SymbolView("checkmark.circle.fill", NamedColor::green, 16, toast_);
    toastRow->addWidget(toastSymbol_);
    toastText_ = makeLabel("", ViewFonts::style(St::body), NamedColor::primary, toast_);
    toastText_->setWordWrap(true);
    toastRow->addWidget(toastText_, 1);
    toast_->hide();
    column->addWidget(toast_);

    body_ = new QVBoxLayout;
    body_->setSpacing(ViewScale::di(16));
    column->addLayout(body_);
    column->addStretch(1);

    connect(&pipeline_.projects, &PublishedSignal::changed, this, [this] { rebuild(); });
    pipeline_.scanProjects();
    // The signal only reports later changes, so this first call draws what the pipeline holds
    // already.
    rebuild();
}

// There is one toast, so a new message overwrites the one on show. It does not hide itself: stop
// starts the timer for that, and only after a success, so a failure stays until a later stop
// replaces or hides it.
void ProjectsView::showToast(const PR::Toast& toast) {
    const auto& pal = ViewPalette::current();
    const NamedColor tint = toast.failed ? NamedColor::orange : NamedColor::green;
    toastSymbol_->setSymbol(toast.failed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill");
    toastSymbol_->setTint(tint);
    toastText_->setText(plain(toast.text));
    // The background is the symbol's own tint at a tenth of its strength, so orange marks a
    // failure and green a success in both places.
    toast_->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border-radius: 10px; }").arg(rgba(pal.named(tint), 0.10)));
    toast_->show();
}

// Asks first and changes nothing when the user declines. The result is shown either way, but only
// a successful stop goes on to rescan and to time the toast.
void ProjectsView::stop(const DevServer& server) {
    if (!askConfirmation(PR::stopConfirmation(server), this)) return;
    const bool stopped = ProjectScanner::stop(server);
    showToast(PR::stopToast(server, stopped));
    if (!stopped) return;
    QPointer<ProjectsView> self(this);
    PipelineServices* services = &pipeline_;
    // The timer's context is the pipeline, not the page, so the rescan still happens if the page
    // is destroyed in the meantime. The hide timer below belongs to the page and goes with it.
    QTimer::singleShot(static_cast<int>(PR::rescanAfterStopSeconds * 1000), services,
                       [services] { services->scanProjects(); });
    // Removes whatever the toast shows by then, a later stop's text too.
    QTimer::singleShot(static_cast<int>(PR::toastSeconds * 1000), this, [self] {
        if (self) self->toast_->hide();
    });
}

// Lays out one server from left to right: port links, command and status, memory and CPU, and the
// Stop button. The status is worked out here and stays as it is until the next rebuild.
QWidget* ProjectsView::serverRow(const DevServer& server, QWidget* parent) {
    // Read once, so the status text and its tint are judged at the same moment.
    const double t = Clock::system().now();
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(12);

    auto* ports = new QVBoxLayout;
    ports->setSpacing(3);
    const auto& pal = ViewPalette::current();
    for (const int port : PR::linkedPorts(server)) {
        auto* link = new QToolButton(row);
        link->setText(QString::number(port));
        link->setFont(ViewFonts::style(St::callout, W::semibold, false, true));
        link->setCursor(Qt::PointingHandCursor);
        // Captured by value in the click handler, which runs long after this loop has ended.
        const QString address = QString::fromStdString(PR::portAddress(port));
        link->setToolTip(escapedToolTip("Open " + PR::portAddress(port)));
        link->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; background: %2; border: none; "
                           "border-radius: 6px; padding: 2px 7px; }")
                .arg(pal.named(NamedColor::blue).name(), rgba(pal.named(NamedColor::blue), 0.12)));
        connect(link, &QToolButton::clicked, row, [address] { QDesktopServices::openUrl(QUrl(address)); });
        ports->addWidget(link, 0, Qt::AlignHCenter);
    }
    // A layout has no width of its own, so the ports go into a widget that can be fixed. The
    // commands then start at the same place in each row, however many digits a port has: 66 at
    // scale 1, 99 at scale 1.5.
    auto* portsBox = new QWidget(row);
    portsBox->setLayout(ports);
    portsBox->setFixedWidth(static_cast<int>(66 * ViewScale::uiScale()));
    h->addWidget(portsBox);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        makeLabel(PR::command(server), ViewFonts::style(St::body, W::medium), NamedColor::primary, row));
    texts->addWidget(
        makeLabel(PR::statusText(server, t), ViewFonts::style(St::caption), PR::statusTint(server, t), row));
    h->addLayout(texts, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    figures->addWidget(makeLabel(Format::memory(server.memory),
                                 ViewFonts::style(St::body, std::nullopt, true), NamedColor::primary, row),
                       0, Qt::AlignRight);
    figures->addWidget(
        makeLabel(Format::percent(server.cpuPercent, 1) + " CPU",
                  ViewFonts::style(St::caption, std::nullopt, true), NamedColor::secondary, row),
        0, Qt::AlignRight);
    h->addLayout(figures);

    auto* stopButton = new QPushButton(QStringLiteral("Stop…"), row);
    // The handler holds a copy of the server, because the reference passed in points into a scan
    // result that the next scan may replace.
    connect(stopButton, &QPushButton::clicked, this, [this, server] { stop(server); });
    h->addWidget(stopButton);
    return row;
}

// Recreates the whole body from the latest result instead of updating single rows. The header
// counts servers over all projects, not the projects themselves.
void ProjectsView::rebuild() {
    const auto& result = pipeline_.projects();
    const auto servers = PR::servers(result.projects);
    title_->setText(QString::fromStdString(PR::headerTitle(servers.size())));
    subtitle_->setText(QString::fromStdString(
        PR::headerSubtitle(servers.size(), PR::idleCount(servers, Clock::system().now()))));
    // Must come before anything is added, or the new cards would stand below the old ones.
    clearLayout(body_);
    QWidget* content = widget();
    // Only the projects decide this. The box of other ports can still follow below the empty
    // state.
    if (result.projects.empty())
        body_->addWidget(emptyState("hammer", PR::emptyTitle, PR::emptyDescription, content));
    for (const auto& project : result.projects) {
        auto* card = new Card(content);
        auto* head = new QHBoxLayout;
        head->setSpacing(8);
        head->addWidget(new SymbolView("folder.fill", NamedColor::blue, 16, card));
        head->addWidget(makeLabel(project.name, ViewFonts::style(St::headline), NamedColor::primary, card));
        auto* root = makeLabel("", ViewFonts::style(St::caption), NamedColor::secondary, card);
        const QString rootText = QString::fromStdString(PR::rootText(project.root, home_));
        // Cut in the middle so that both the start of the path and the project's folder stay
        // readable; the tooltip has the full path, without the shortening done by rootText.
        root->setText(root->fontMetrics().elidedText(rootText, Qt::ElideMiddle, ViewScale::di(420)));
        root->setToolTip(escapedToolTip(project.root));
        head->addWidget(root, 1);
        auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), card);
        reveal->setFlat(true);
        reveal->setFont(ViewFonts::style(St::caption));
        reveal->setCursor(Qt::PointingHandCursor);
        // A copy for the click handler, since `project` is a reference into the pipeline's result.
        const auto path = project.root;
        connect(reveal, &QPushButton::clicked, this, [this, path] { revealInFileManager(desktop_, path); });
        head->addWidget(reveal);
        card->body()->addLayout(head);
        for (std::size_t i = 0; i < project.servers.size(); ++i) {
            card->body()->addWidget(serverRow(project.servers[i], card));
            // Leaves out the divider after the last server, which is recognised by its pid:
            // servers with pids 10, 20 and 30 get dividers after 10 and 20.
            if (project.servers[i].pid == project.servers.back().pid) continue;
            card->body()->addWidget(divider(card, 0.4));
        }
        body_->addWidget(card);
    }
    if (!result.otherPorts.empty()) body_->addWidget(otherPorts(result.otherPorts, content));
}

// The rows are made even while the box is folded, so opening it only shows a widget and needs no
// rebuild or scan.
QWidget* ProjectsView::otherPorts(const std::vector<OpenPort>& ports, QWidget* parent) {
    auto* box = new QFrame(parent);
    const auto& pal = ViewPalette::current();
    // The name limits the style to this frame. QLabel derives from QFrame, so a plain QFrame
    // selector would also give the labels inside a background and round corners.
    box->setObjectName("otherPorts");
    box->setStyleSheet(
        QStringLiteral("QFrame#otherPorts { background: %1; border-radius: 14px; }")
            .arg(rgba(pal.named(NamedColor::quaternary), pal.named(NamedColor::quaternary).alphaF())));
    auto* v = new QVBoxLayout(box);
    const int pad = ViewScale::di(16);
    v->setContentsMargins(pad, pad, pad, pad);
    v->setSpacing(4);
    auto* toggle = new QToolButton(box);
    toggle->setText(QString::fromStdString(PR::otherPortsTitle(ports.size())));
    toggle->setFont(ViewFonts::style(St::headline));
    toggle->setCheckable(true);
    // Set before the handler is connected, so restoring the state does not run it.
    toggle->setChecked(showOtherPorts_);
    toggle->setArrowType(showOtherPorts_ ? Qt::DownArrow : Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    v->addWidget(toggle);
    auto* list = new QWidget(box);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 6, 0, 0);
    rows->setSpacing(4);
    for (const auto& port : ports) {
        auto* h = new QHBoxLayout;
        auto* number = makeLabel(std::to_string(port.port), ViewFonts::style(St::callout, W::medium, true),
                                 NamedColor::primary, list);
        // A fixed width makes the port numbers a column, so the process names line up.
        number->setFixedWidth(static_cast<int>(60 * ViewScale::uiScale()));
        h->addWidget(number);
        h->addWidget(makeLabel(port.processName, ViewFonts::style(St::callout), NamedColor::primary, list),
                     1);
        h->addWidget(makeLabel(port.address, ViewFonts::style(St::caption), NamedColor::secondary, list));
        rows->addLayout(h);
    }
    list->setVisible(showOtherPorts_);
    v->addWidget(list);
    // Remembers the state for the next rebuild, which makes a new box. The captured pointers stay
    // valid while the handler can run: `toggle` is the sender, and `list` is a child of the same
    // box.
    connect(toggle, &QToolButton::toggled, this, [this, toggle, list](bool on) {
        showOtherPorts_ = on;
        toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        list->setVisible(on);
    });
    return box;
}

// Registers a factory, so the page and its first scan come only when the registry calls it. The
// lambda holds both services by reference, so they must live as long as it can be called.
void registerProjectsView(PageRegistry& pages, PipelineServices& pipeline, DesktopActions& desktop) {
    pages.registerPage("projects", [&pipeline, &desktop](QWidget* parent) {
        return new ProjectsView(pipeline, desktop, parent);
    });
}

}  // namespace korvista
