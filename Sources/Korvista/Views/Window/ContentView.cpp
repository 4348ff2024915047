/*
 * Builds the main window: a sidebar of pages beside a stack that shows one page at a time, under a
 * toolbar with the status line, the search and the export. A sidebar click, a page request and the
 * showing of the window all end in select, which stores the choice and calls rebuildPage, where
 * pages are made and dropped. The show, hide, minimise and close events set visible_, which tells
 * the sampling whether somebody looks. While it is false no page is kept, and new samples leave
 * the status line alone.
 */
#include "Korvista/Views/Window/ContentView.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Models/App/AccentChoice.hpp"
#include "Korvista/Views/Components/ChoiceMenu.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Overview/MetricDetailView.hpp"
#include "Korvista/Views/Overview/OverviewView.hpp"
#include "Korvista/Views/Sharing/ShareCard.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;

// Asked anew at each use, so a repaint after a switch between light and dark takes the new
// colours.
const ViewPalette& pal() {
    return ViewPalette::current();
}

// The narrowest window, in points of the chosen text size: a larger text lays the same pages out wider.
QSize narrowestMainWindow() {
    return {static_cast<int>(MainWindowRules::minimumWidth * ViewScale::uiScale()),
            static_cast<int>(MainWindowRules::minimumHeight * ViewScale::uiScale())};
}

// A page of a later subsystem before it is registered: its title and symbol, nothing made up.
QWidget* plainPage(const SidebarItem& item, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    // Kept when the item is not in the list of pages.
    std::string symbol = "questionmark.square.dashed";
    for (const auto& p : SidebarItem::pages())
        if (p.item == item) symbol = p.icon;
    column->addWidget(new SymbolView(symbol, NamedColor::secondary, 40, page), 0, Qt::AlignHCenter);
    column->addWidget(
        makeLabel(item.title(), ViewFonts::style(St::title2, W::semibold), NamedColor::secondary, page), 0,
        Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Decides for visiblePages whether there is something to show on battery matters, so the rows can
// change when an accessory comes or goes.
bool hasBatteryOrAccessory(const MonitorReader& monitor, const PipelineServices& pipeline) {
    return monitor.snapshot().battery.has_value() || !pipeline.accessories().empty();
}

// Gathers all that the badge rules need in one value, the current time included, so refresh works
// out every badge from the same state.
SidebarPages::BadgeInputs badgeInputs(const MonitorReader& monitor, const PipelineServices& services) {
    const SystemSnapshot& s = monitor.snapshot();
    SidebarPages::BadgeInputs in;
    in.cpuPercent = s.cpu.user + s.cpu.system;
    in.memoryUsed = s.memory.app + s.memory.wired + s.memory.compressed;
    // Without a GPU reading the field stays as it was constructed, so that a missing figure is not
    // passed on as a measured one.
    if (s.gpu) in.gpuUtilization = s.gpu->utilization;
    in.cpuTemperature = s.sensors.cpuTemperature;
    for (const auto& project : services.projects().projects)
        in.devServers += static_cast<std::int64_t>(project.servers.size());
    for (const auto& alert : services.alerts()) in.alertDates.push_back(alert.date);
    in.pendingAutomations = static_cast<std::int64_t>(services.pendingAutomations().size());
    in.recording = services.recording().has_value();
    in.now = currentDate();
    // Before the first sample the figures above are no measurements; this lets the badge rules
    // tell the difference.
    in.measured = monitor.sampleCount() > 0;
    return in;
}

}  // namespace

// Sidebar

SidebarView::SidebarView(MonitorReader& monitor, PipelineServices& pipeline, Defaults& defaults,
                         QWidget* parent)
    : QWidget(parent),
      monitor_(monitor),
      pipeline_(pipeline),
      defaults_(defaults),
      selection_(SidebarItem::of(SidebarItem::Case::overview)),
      fonts_(makeFonts()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setMinimumWidth(static_cast<int>(190 * ViewScale::uiScale()));
    // It fills all it paints: what lies under it is not painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // May emit neededWidthChanged before anybody can be connected, so the owner has to read
    // neededWidth() once after construction, as ContentView does.
    refresh();
}

// The row metrics are kept with the fonts because the row heights, the symbol size and the room
// for the title all come from them. A change of scale has to renew them together.
SidebarView::Fonts SidebarView::makeFonts() {
    Fonts f;
    f.row = ViewFonts::size(13 * ViewScale::uiScale());
    f.header = ViewFonts::style(St::caption, W::semibold);
    f.badge = ViewFonts::style(St::caption, std::nullopt, true);
    const QFontMetrics row(f.row);
    f.rowHeight = row.height();
    f.rowAscent = row.ascent();
    f.headerHeight = QFontMetrics(f.header).height();
    return f;
}

// The rows are laid out from top to bottom, so the lower edge of the last one is the full height.
// The 400 serves while there are no rows.
QSize SidebarView::sizeHint() const {
    return {std::max(static_cast<int>(210 * ViewScale::uiScale()), needed_),
            entries_.empty() ? 400 : entries_.back().top + entries_.back().height};
}

// Changes only what is painted and does not emit selected, so ContentView::select can call it
// without being called back.
void SidebarView::setSelection(const SidebarItem& item) {
    selection_ = item;
    update();
}

void SidebarView::applyTextSize() {
    fonts_ = makeFonts();
    // The cached widths belong to the old fonts and their keys hold no font size, so they have to
    // go before refresh measures again. Empty entries make refresh measure every row, and a needed
    // width of 0 lets the result come out smaller than before.
    advances_.clear();
    entries_.clear();
    needed_ = 0;
    setMinimumWidth(static_cast<int>(190 * ViewScale::uiScale()));
    refresh();
    updateGeometry();
    // Emitted even when narrower: a smaller text gives back the room a larger one took.
    emit neededWidthChanged(needed_);
}

// The kind letter keeps the fonts apart in the key: 'r' for rows, 'h' for headers, 'b' for badges,
// so "CPU" as a row title is stored as "rCPU". Text in another font needs a letter of its own, or
// it would get a width measured in the wrong one. The cache is emptied whole at 512 texts, which
// bounds its memory.
int SidebarView::advance(const QFont& font, char kind, const std::string& text) const {
    // The badges repeat their few texts ("40%") sample after sample; shaping one is what costs.
    if (advances_.size() >= 512) advances_.clear();
    std::string key = kind + text;
    auto it = advances_.find(key);
    if (it == advances_.end())
        it = advances_
                 .emplace(std::move(key), QFontMetrics(font).horizontalAdvance(QString::fromStdString(text)))
                 .first;
    return it->second;
}

// The 14 is padding around the text. A row without a badge takes nothing, so its title gets that
// room.
int SidebarView::badgeWidth(const Entry& e) const {
    return e.badge ? advance(fonts_.badge, 'b', e.badge->text) + 14 : 0;
}

// The reverse of titleRect: the width of the sidebar at which the title just fits. With an ascent
// of 12, a title of 70 and a badge of 40 it gives 40 + 15 + 70 + 40 + 1 = 166, and titleRect at
// 166 leaves 166 - 16 - 24 - 15 - 40 = 71. A change of paddings has to be made in both. A header
// is painted into the width less 28, hence its figure.
int SidebarView::widthOf(const Entry& e) {
    ++measured_;
    if (e.header) return 28 + advance(fonts_.header, 'h', e.text);
    return 40 + fonts_.rowAscent + 3 + advance(fonts_.row, 'r', e.page.title) + badgeWidth(e) + 1;
}

// Builds the complete list of rows anew and compares it with the one shown, then does as little as
// the difference allows: nothing, a repaint of single rows, or a new layout.
void SidebarView::refresh() {
    const std::string hidden = defaults_.getString(SidebarPages::hiddenPagesKey, "");
    const bool battery = hasBatteryOrAccessory(monitor_, pipeline_);
    const auto inputs = badgeInputs(monitor_, pipeline_);
    std::vector<Entry> entries;
    // The top of the next row. With a row height of 16 the first row of an unnamed section starts
    // at 10 and the second at 36; a header is set 8 lower than the row before it ends.
    int y = 10;
    for (const auto& section : SidebarPages::sections()) {
        const auto pages = SidebarPages::visiblePages(section, hidden, battery);
        if (!section.empty()) {
            Entry e;
            e.header = true;
            e.text = section;
            e.top = y + 8;
            e.height = fonts_.headerHeight + 6;
            y = e.top + e.height;
            entries.push_back(std::move(e));
        }
        for (const auto& page : pages) {
            Entry e;
            e.page = page;
            e.badge = SidebarPages::badge(page.item, inputs);
            e.top = y;
            e.height = fonts_.rowHeight + 10;
            y += e.height;
            entries.push_back(std::move(e));
        }
    }
    // Most samples change no badge: nothing is measured or painted again.
    if (entries == entries_) return;
    // Compares all but the badges, so that a change of badge alone can take the cheap way below.
    // The loop stops at the first difference.
    bool sameRows = entries.size() == entries_.size();
    for (std::size_t i = 0; sameRows && i < entries.size(); ++i) {
        const Entry& a = entries[i];
        const Entry& b = entries_[i];
        sameRows = a.header == b.header && a.text == b.text && a.page == b.page && a.top == b.top &&
                   a.height == b.height;
    }
    // Wide enough for every row: the symbol, the title whole and the badge, with the paddings paint uses.
    // Only the rows whose text changed are measured, as the width kept already fits the others.
    int needed = needed_;
    // sameRows is tested first because only then have both lists the same length, and entries_[i]
    // is sure to exist.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!sameRows || entries[i].badge != entries_[i].badge)
            needed = std::max(needed, widthOf(entries[i]));
    // The width only grows here: a badge that goes from "100%" to "9%" does not pull the sidebar
    // in and out. Only applyTextSize starts again from 0.
    if (needed > needed_) {
        needed_ = needed;
        setMinimumWidth(std::max(static_cast<int>(190 * ViewScale::uiScale()), needed_));
        updateGeometry();
        emit neededWidthChanged(needed_);
    }
    // When only badges changed (the CPU figure every sample), only those rows are painted again.
    if (sameRows) {
        // Has to run while entries_ still holds the old badges. update only schedules the
        // painting, so paintEvent reads the new rows that are moved in next.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].badge != entries_[i].badge) update(rowRect(entries[i]));
        entries_ = std::move(entries);
        return;
    }
    entries_ = std::move(entries);
    // y is now the lower edge of the last row, and 10 are added as above the first. The minimum
    // makes the scroll area scroll when the window is too low, instead of squeezing the rows.
    setMinimumHeight(y + 10);
    update();
}

// Spans the whole width, so that a repaint of one row covers its selection, title and badge
// together.
QRect SidebarView::rowRect(const Entry& e) const {
    return {0, e.top, width(), e.height};
}

// Leaves free 10 of padding, the symbol and a gap of 8 on the left, and 6 plus the badge on the
// right.
QRectF SidebarView::titleRect(const Entry& e) const {
    const QRectF r(8, e.top + 1, width() - 16, e.height - 2);
    const int icon = fonts_.rowAscent + 3;
    return {r.left() + 18 + icon, r.top(), r.width() - 24 - icon - badgeWidth(e), r.height()};
}

// Tells which titles paintEvent would shorten at the present width, by the same measure and the
// same rectangle it uses.
std::vector<std::string> SidebarView::cutTitles() const {
    std::vector<std::string> cut;
    for (const auto& e : entries_)
        if (!e.header && advance(fonts_.row, 'r', e.page.title) > titleRect(e).width())
            cut.push_back(e.page.title);
    return cut;
}

std::vector<std::string> SidebarView::shownKeysForTests() const {
    std::vector<std::string> keys;
    for (const auto& e : entries_)
        if (!e.header) keys.push_back(e.page.key);
    return keys;
}

std::optional<SidebarPages::Badge> SidebarView::badgeOfForTests(const std::string& key) const {
    for (const auto& e : entries_)
        if (!e.header && e.page.key == key) return e.badge;
    return std::nullopt;
}

void SidebarView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    // With WA_OpaquePaintEvent Qt clears nothing beforehand, so the whole exposed area has to be
    // filled before a row is drawn on it.
    p.fillRect(dirty, pal().sidebar);
    const QFont& rowFont = fonts_.row;
    const QFont& headerFont = fonts_.header;
    const QFont& badgeFont = fonts_.badge;
    for (const auto& e : entries_) {
        // When only one badge changed, the exposed area is that one row and the others are passed
        // over.
        if (!dirty.intersects(rowRect(e))) continue;
        if (e.header) {
            p.setFont(headerFont);
            p.setPen(pal().named(NamedColor::secondary));
            p.drawText(QRect(18, e.top, width() - 28, e.height), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromStdString(e.text));
            continue;
        }
        const QRectF r(8, e.top + 1, width() - 16, e.height - 2);
        const bool selected = e.page.item == selection_;
        if (selected) {
            QPainterPath path;
            path.addRoundedRect(r, 6, 6);
            p.fillPath(path, pal().selection);
        }
        const QColor text = selected ? QColor(Qt::white) : pal().text;
        const int icon = fonts_.rowAscent + 3;
        const QPixmap symbol =
            Symbols::pixmap(e.page.icon, icon, selected ? QColor(Qt::white) : pal().named(NamedColor::blue));
        p.drawPixmap(QRectF(r.left() + 10, r.center().y() - icon / 2.0, icon, icon), symbol,
                     QRectF(symbol.rect()));
        const QRectF titleRect = this->titleRect(e);
        p.setFont(rowFont);
        p.setPen(text);
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(rowFont).elidedText(QString::fromStdString(e.page.title), Qt::ElideRight,
                                                    static_cast<int>(titleRect.width())));
        if (e.badge) {
            p.setFont(badgeFont);
            // On the selection a badge is nearly white even if it has a colour of its own, which
            // might not stand out against the fill.
            QColor color = selected ? QColor(255, 255, 255, 220) : pal().named(NamedColor::secondary);
            if (e.badge->color && !selected) color = pal().named(*e.badge->color);
            p.setPen(color);
            p.drawText(QRectF(r.left(), r.top(), r.width() - 10, r.height()),
                       Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(e.badge->text));
        }
    }
}

void SidebarView::mousePressEvent(QMouseEvent* e) {
    const int y = static_cast<int>(e->position().y());
    // The lower edge is left out, so a press on the line between two rows belongs to the lower
    // one. Headers and the space around the rows select nothing.
    for (const auto& entry : entries_)
        if (!entry.header && y >= entry.top && y < entry.top + entry.height) {
            // Returns right after the signal: a slot may cause a refresh, which replaces the
            // entries this loop runs over.
            emit selected(entry.page.item);
            return;
        }
}

// ContentView

ContentView::ContentView(Environment env, QWidget* parent) : QMainWindow(parent), env_(std::move(env)) {
    KORVISTA_ASSERT_MAIN_THREAD();
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QString::fromStdString(std::string(MainWindowRules::windowTitle)));
    // Kept to tell later whether a change of settings touched the scale or the density, as only
    // then the window is laid out again.
    scale_ = ViewScale::uiScale();
    density_ = ViewScale::density();
    setMinimumSize(narrowestMainWindow());
    resize(1100, 760);

    auto* splitter = new QSplitter(this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    auto* sidebarScroll = new QScrollArea(splitter);
    sidebarScroll->setWidgetResizable(true);
    sidebarScroll->setFrameShape(QFrame::NoFrame);
    sidebarScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_ = new SidebarView(env_.monitor, env_.pipeline, env_.defaults);
    sidebarScroll->setWidget(sidebar_);
    // The sidebar widens (never scrolls sideways) until every page's name reads whole.
    const auto fitSidebar = [sidebarScroll](int needed) {
        // Room for the vertical scroll bar is added, so that it does not take width from the rows
        // when it shows: 230 needed and a bar of 14 give 244.
        const int bar = sidebarScroll->verticalScrollBar()->sizeHint().width();
        sidebarScroll->setMinimumWidth(std::max(static_cast<int>(190 * ViewScale::uiScale()), needed + bar));
    };
    fitSidebar(sidebar_->neededWidth());
    // The scroll area is the context of the connection, so the lambda, which holds a plain pointer
    // to it, is not called after it is gone.
    connect(sidebar_, &SidebarView::neededWidthChanged, sidebarScroll, fitSidebar);
    QPalette sp = sidebarScroll->palette();
    sp.setColor(QPalette::Window, pal().sidebar);
    sidebarScroll->setPalette(sp);
    detail_ = new QStackedWidget(splitter);
    QPalette dp = detail_->palette();
    dp.setColor(QPalette::Window, pal().window);
    detail_->setPalette(dp);
    // A child widget paints no background by itself, so without this the colour set above would
    // not show.
    detail_->setAutoFillBackground(true);
    splitter->addWidget(sidebarScroll);
    splitter->addWidget(detail_);
    // Only the page gets a stretch, so it takes the extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes(
        {std::max(static_cast<int>(210 * ViewScale::uiScale()), sidebarScroll->minimumWidth()), 890});
    setCentralWidget(splitter);
    connect(sidebar_, &SidebarView::selected, this, [this](const SidebarItem& item) { select(item); });

    auto* bar = addToolBar(QStringLiteral("Toolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    status_ = new QLabel(bar);
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(ViewFonts::style(St::caption));
    setLabelColor(status_, pal().named(NamedColor::secondary));
    status_->setContentsMargins(8, 0, 8, 0);
    bar->addWidget(status_);
    auto* spacer = new QWidget(bar);
    // The expanding spacer pushes the search field and the buttons to the right end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    search_ = new QLineEdit(bar);
    search_->setPlaceholderText(QStringLiteral("Search apps and processes"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(220);
    // In a toolbar a widget is shown and hidden through its action, so rebuildPage needs this one
    // and not the field itself.
    searchAction_ = bar->addWidget(search_);
    // The cast gives null for a page of another type and when there is no page, and the text then
    // goes nowhere.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (auto* metric = qobject_cast<MetricDetailView*>(page_)) metric->setSearchText(text.toStdString());
    });
    auto* exportButton = new QToolButton(bar);
    exportButton->setIcon(
        QIcon(Symbols::pixmap("square.and.arrow.up", 18, pal().named(NamedColor::secondary))));
    exportButton->setText(QStringLiteral("Export"));
    exportButton->setToolTip(
        QString::fromUtf8(MainWindowRules::exportTooltip.data(),
                          static_cast<qsizetype>(MainWindowRules::exportTooltip.size())));
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new ChoiceMenu(exportButton);
    menu->addAction(QStringLiteral("Save Share Card (Light)"), this, [this] { exportCard(false); });
    menu->addAction(QStringLiteral("Save Share Card (Dark)"), this, [this] { exportCard(true); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Copy Dashboard"), this, [this] {
        // Calling an empty std::function throws, so a command that was not provided does nothing
        // here.
        if (env_.copyDashboard) env_.copyDashboard();
    });
    exportButton->setMenu(menu);
    bar->addWidget(exportButton);
    auto* settings =
        bar->addAction(QIcon(Symbols::pixmap("gearshape", 18, pal().named(NamedColor::secondary))),
                       QStringLiteral("Settings"));
    settings->setToolTip(QStringLiteral("Settings (Ctrl+,)"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(settings, &QAction::triggered, this, [this] {
        if (env_.openSettings) env_.openSettings(std::nullopt);
    });

    connect(&env_.pageRequest, &PageRequest::changed, this, &ContentView::applyRequest);
    // Hidden, the status line and the badges wait for the window to show again.
    connect(&env_.monitor, &MonitorReader::snapshotChanged, this, [this] {
        if (visible_) refreshChrome();
    });
    // The Window pane's changes show at once; the accent is read with them.
    connect(&env_.appSignals, &AppSignals::mainWindowSettingsChanged, this, [this] {
        ViewScale::load(env_.defaults);
        applyAccent();
        if (ViewScale::uiScale() != scale_ || ViewScale::density() != density_) {
            applyTextSize();
        } else {
            sidebar_->refresh();
            sidebar_->update();
        }
        // Keeps the page shown unless applyTextSize has just reset pageItem_, so other settings do
        // not cost the user the page's state.
        rebuildPage();
    });
    connect(&env_.appSignals, &AppSignals::panelSettingsChanged, this, &ContentView::applyAccent);
    applyAccent();
    auto& pipeline = env_.pipeline;
    // These feed the badges or decide on the battery page, and they can change between two
    // samples, so they refresh the sidebar themselves.
    for (const PublishedSignal* value : std::initializer_list<const PublishedSignal*>{
             &pipeline.alerts, &pipeline.projects, &pipeline.pendingAutomations, &pipeline.recording,
             &pipeline.accessories})
        connect(value, &PublishedSignal::changed, sidebar_, &SidebarView::refresh);
    refreshChrome();
}

ContentView::~ContentView() = default;

QString ContentView::statusText() const {
    return status_->text();
}

void ContentView::exportCard(bool dark) {
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save Share Card"), QString::fromStdString(ShareCard::suggestedPath(now, dark)),
        QStringLiteral("PNG image (*.png)"));
    // An empty path means the dialog was cancelled, which is no failure and gives no warning.
    // saveCard runs only when there is a path.
    if (path.isEmpty() || saveCard(dark, path.toStdString())) return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Could not save the share card"),
                    QStringLiteral("Nothing was written to %1. Choose a folder you can write to.").arg(path),
                    QMessageBox::Ok, this);
    box.exec();
}

bool ContentView::saveCard(bool dark, const std::string& path) {
    // A save and nothing more: the user chose the folder, and no file manager needs to run for it.
    return ShareCard::exportTo(env_.monitor.snapshot(), dark, path);
}

void ContentView::select(const std::optional<SidebarItem>& item) {
    // Changed first, because the stored key, the sidebar and rebuildPage all take the choice from
    // here. Going through this method keeps the three in step.
    selection_.select(item);
    env_.defaults.setString(MainWindowRules::sidebarSelectionKey, selection_.storedKey());
    sidebar_->setSelection(selection_.current());
    rebuildPage();
}

// Chooses the page when the window is shown, from the start page setting, the page stored last and
// a waiting request.
void ContentView::appear() {
    const Defaults& defaults = env_.defaults;
    const bool used = selection_.appear(defaults.getString(SidebarPages::startPageKey, ""),
                                        defaults.getString(MainWindowRules::sidebarSelectionKey, "overview"),
                                        env_.pageRequest.page());
    // A request that was taken is cleared, or the next showing would go to its page again.
    if (used) env_.pageRequest.set(std::nullopt);
    select(selection_.selection());
}

void ContentView::applyRequest() {
    const auto requested = env_.pageRequest.page();
    // Clearing the request may lead back here through the changed signal. There is no page in it
    // then, which ends the round.
    if (!requested) return;
    selection_.request(requested);
    env_.pageRequest.set(std::nullopt);
    select(selection_.selection());
}

// Brings the stack in line with visible_ and the selection: no page while hidden, otherwise a page
// for the selected item. A call when nothing has changed does nothing, so callers need not check
// first.
void ContentView::rebuildPage() {
    const SidebarItem item = selection_.current();
    if (!visible_) {
        // Nobody looks: no page is built or refreshed.
        if (page_ != nullptr) {
            detail_->removeWidget(page_);
            page_->deleteLater();
            page_ = nullptr;
            pageItem_.reset();
        }
        return;
    }
    // The same item keeps its page with its scroll position and search text. An empty pageItem_
    // gets past this and forces a new page, which applyTextSize relies on.
    if (page_ != nullptr && pageItem_ && *pageItem_ == item) return;
    if (page_ != nullptr) {
        detail_->removeWidget(page_);
        // Deleted later, not at once, because the call may come from the page itself: the
        // overview's pageRequested leads here through select while the overview's code is still
        // running.
        page_->deleteLater();
        page_ = nullptr;
    }
    // page_ is null by now, so the textChanged this sends reaches neither the old page nor the new
    // one.
    search_->clear();
    // Only a MetricDetailView takes the search text, so the field is hidden on the other pages.
    searchAction_->setVisible(item.kind == SidebarItem::Case::metric);
    QWidget* page = nullptr;
    switch (item.kind) {
        case SidebarItem::Case::overview: {
            auto* overview = new OverviewView(env_.pipeline, env_.desktop, env_.monitor, env_.defaults,
                                              env_.pages, env_.background, detail_);
            connect(overview, &OverviewView::pageRequested, this,
                    [this](const QString& key) { select(SidebarItem::from(key.toStdString())); });
            page = overview;
            break;
        }
        case SidebarItem::Case::metric:
            page = new MetricDetailView(env_.desktop, env_.monitor, env_.sampling, env_.defaults,
                                        env_.pageRequest, env_.pages, env_.background, item.metric, detail_);
            break;
        default:
            page = env_.pages.createPage(item.key(), detail_);
            // createPage gives null when it has no page for the key, and a page with just the
            // title and symbol stands in.
            if (page == nullptr) page = plainPage(item, detail_);
            break;
    }
    // Set together, as the early return above takes pageItem_ for the item that page_ shows.
    page_ = page;
    pageItem_ = item;
    detail_->addWidget(page_);
    detail_->setCurrentWidget(page_);
}

void ContentView::applyAccent() {
    // A chosen accent tints the selection and the controls; the system choice keeps the look's own.
    QPalette pal = QApplication::palette();
    // The palette starts from the application's and not from the window's own, so a return to the
    // system choice drops the accent set before.
    if (const auto accent = korvista::accentColor(env_.defaults.getString(accentColorKey, "system")))
        pal.setColor(QPalette::Highlight, ViewPalette::current().named(*accent));
    setPalette(pal);
}

void ContentView::applyTextSize() {
    scale_ = ViewScale::uiScale();
    density_ = ViewScale::density();
    // A window narrower than the new minimum grows to it.
    setMinimumSize(narrowestMainWindow());
    status_->setFont(ViewFonts::style(St::caption));
    // The status line's room is measured again in the new font, smaller included.
    status_->setMinimumSize(0, 0);
    // The minimum and the maximum now differ, which makes refreshChrome fix the size again
    // whatever the text is, and the minimum of 0 lets the label become narrower.
    status_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    refreshChrome();
    sidebar_->applyTextSize();
    // The page shown was built at the old size: the next rebuildPage builds it anew.
    pageItem_.reset();
}

void ContentView::refreshChrome() {
    const SystemSnapshot& s = env_.monitor.snapshot();
    status_->setText(QString::fromStdString(
        MainWindowRules::statusLine(s.processCount, s.uptime, env_.monitor.sampleCount() > 0)));
    // The count changes nearly every sample; at a fixed size the label's new text does not lay the toolbar
    // out again. It grows when a text needs more room and keeps it: the room after the text is empty.
    const QSize hint = status_->sizeHint();
    // With a width of 120 kept, a text that needs 116 changes nothing and one that needs 125 sets
    // 125. The last test holds for a label that has no fixed size yet, as at the first call.
    if (hint.width() > status_->minimumWidth() || hint.height() != status_->minimumHeight() ||
        status_->minimumSize() != status_->maximumSize())
        status_->setFixedSize(std::max(hint.width(), status_->minimumWidth()), hint.height());
    sidebar_->refresh();
}

void ContentView::reportVisibility(bool visible) {
    const bool was = visible_;
    // The report is not taken as it is: in snapshot mode the window counts as seen even when it is
    // off screen.
    visible_ = MainWindowRules::reportedVisibility(visible, env_.snapshotMode);
    env_.sampling.setWindowVisible(visible_);
    // Samples that came while the window was hidden did not touch the status line, so it is
    // brought up to date on the way back.
    if (visible_ && !was) refreshChrome();
    rebuildPage();
}

void ContentView::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // A spontaneous event comes from the window system, as when a minimised window is restored,
    // and must not move the user to the start page. If the window was hidden, visible_ is still
    // false here, so appear only sets the selection and the page is built once, by
    // reportVisibility.
    if (!e->spontaneous()) appear();
    reportVisibility(!isMinimized());
}

void ContentView::hideEvent(QHideEvent* e) {
    QMainWindow::hideEvent(e);
    reportVisibility(false);
}

void ContentView::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Maximising arrives here too; the visibility is then the same and rebuildPage returns early.
    if (e->type() == QEvent::WindowStateChange) reportVisibility(isVisible() && !isMinimized());
}

void ContentView::closeEvent(QCloseEvent* e) {
    QMainWindow::closeEvent(e);
    // Closing hides the window; the application keeps running in the tray.
    visible_ = false;
    // With visible_ already false, rebuildPage drops the page, and the next showing builds a new
    // one.
    env_.sampling.setWindowVisible(false);
    rebuildPage();
}

}  // namespace korvista
