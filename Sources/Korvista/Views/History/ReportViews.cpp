// The Weekly Report, Alerts and Automations pages.

#include "Korvista/Views/History/ReportViews.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "Korvista/App/InstalledApps.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/History/ReportRules.hpp"
#include "Korvista/Views/Components/ChoiceMenu.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/History/HistoryViews.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Events/FreezeSample.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Windows/X11Windows.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace RR = ReportRules;

namespace {

// Read with true as the fallback, so the notification counts as on until the user has switched it
// off.
constexpr std::string_view kWeeklyReportEnabled = "weeklyReportEnabled";

// A reading has shown that the kernel measures no memory pressure (before the first one, nothing is known).
bool pressureMissing(const MonitorReader& monitor) {
    // The count is checked first because an absent pressure value before the first sample says
    // nothing about the kernel.
    return monitor.sampleCount() > 0 && !monitor.snapshot().memory.pressure;
}

QString dayText(double date) {
    return QLocale().toString(dateTimeOf(date).date(), QLocale::ShortFormat);
}

// A stepper: the label with the value, and − and + buttons that step within the bounds.
QWidget* stepper(const RR::Stepper& s, std::function<void(double)> set, QWidget* parent) {
    // The row never updates itself: label, enabled states and both target values are fixed while
    // it is built. After `set` has stored a value, the caller has to build a new stepper, or a
    // second click would send the same value again.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(makeLabel(s.label, ViewFonts::style(St::callout), NamedColor::primary, row));
    auto* down = new QToolButton(row);
    down->setText(QStringLiteral("\u2212"));
    // At a bound the matching button is disabled, so with bounds 1 and 10 a value of 1 leaves only
    // the plus button usable.
    down->setEnabled(s.value > s.lo);
    auto* up = new QToolButton(row);
    up->setText(QStringLiteral("+"));
    up->setEnabled(s.value < s.hi);
    // s.down() is evaluated here, not at the click, and the lambda keeps the result. With `row` as
    // the context object the connection ends when the row is deleted.
    QObject::connect(down, &QToolButton::clicked, row, [set, v = s.down()] { set(v); });
    QObject::connect(up, &QToolButton::clicked, row, [set, v = s.up()] { set(v); });
    h->addWidget(down);
    h->addWidget(up);
    return row;
}

// A segmented choice of two, at least `width` wide (none when 0) and as wide as its titles need.
QWidget* segmented(const std::vector<QString>& titles, int checked, int width,
                   std::function<void(int)> chosen, QWidget* parent,
                   std::optional<QFont> font = std::nullopt) {
    auto* box = new QWidget(parent);
    if (width > 0) box->setMinimumWidth(width);
    // Fixed in both directions keeps the buttons together at their natural size; otherwise the
    // surrounding layout could stretch them over the free width.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    // A button group is exclusive by default, so checking one segment unchecks the other. The ids
    // are the positions in `titles`, and `chosen` receives them.
    auto* group = new QButtonGroup(box);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* b = new QPushButton(titles[i], box);
        if (font) b->setFont(*font);
        b->setCheckable(true);
        b->setChecked(static_cast<int>(i) == checked);
        group->addButton(b, static_cast<int>(i));
        h->addWidget(b);
    }
    // idClicked comes from user clicks and not from setChecked, so marking the initial segment
    // above never calls `chosen`. It does fire for a click on the segment that is already checked.
    QObject::connect(group, &QButtonGroup::idClicked, box,
                     [chosen = std::move(chosen)](int id) { chosen(id); });
    styleSegments(box);
    return box;
}

}  // namespace

// --- Weekly report.

WeeklyReportView::WeeklyReportView(PipelineServices& pipeline, MonitorReader& monitor, Defaults& defaults,
                                   const PageRegistry& pages, QWidget* parent)
    : QScrollArea(parent), pipeline_(pipeline), monitor_(monitor), defaults_(defaults), pages_(pages) {
    auto* column = titledPage(this, "Weekly Report");
    auto* content = column->parentWidget();
    // createCard may give no card, in which case the page goes without one. The card gets the
    // snapshot of this moment and stands outside body_, so rebuild() does not touch it.
    if (auto* card = pages_.createCard("CheckUpCard", monitor_.snapshot(), content)) column->addWidget(card);
    auto* row = new QHBoxLayout;
    row->addWidget(segmented(
        {QStringLiteral("Last week"), QStringLiteral("This week so far")}, 0,
        static_cast<int>(260 * ViewScale::uiScale()),
        [this](int id) {
            // Segment 0 is last week and segment 1 the running week. current_ must be set before
            // load(), which passes it on with the request.
            current_ = id == 1;
            load();
        },
        content));
    row->addStretch(1);
    auto* notify = new QCheckBox(QStringLiteral("Monday notification"), content);
    notify->setFont(ViewFonts::style(St::callout));
    // The stored state is set before the signal is connected, so opening the page writes nothing
    // to the defaults.
    notify->setChecked(defaults_.getBool(kWeeklyReportEnabled, true));
    connect(notify, &QCheckBox::toggled, this,
            [this](bool on) { defaults_.setBool(kWeeklyReportEnabled, on); });
    row->addWidget(notify);
    column->addLayout(row);
    // Only this inner layout is emptied by rebuild(). The title, the switch and the checkbox lie
    // outside it and keep their state when a new report arrives.
    body_ = new QVBoxLayout;
    body_->setSpacing(ViewScale::di(16));
    column->addLayout(body_);
    column->addStretch(1);
    // With no report yet, rebuild() puts up the busy bar, which stays until the reply to load()
    // replaces it.
    rebuild();
    load();
}

void WeeklyReportView::load() {
    // Each request takes the next number and its reply carries it back. If last week was asked for
    // as 5 and a click on the switch makes it 6, the reply with 5 no longer matches. The old
    // report stays on screen meanwhile, because report_ is not reset here.
    const auto generation = ++generation_;
    // The page may be deleted while the request runs. QPointer then turns null, and the reply must
    // test it before it reads any member.
    QPointer<WeeklyReportView> self(this);
    pipeline_.weeklyReport(current_, [self, generation](WeeklyReport report) {
        // A report of an earlier position of the switch that arrives late is dropped.
        if (!self || generation != self->generation_) return;
        self->report_ = std::move(report);
        self->rebuild();
        emit self->loaded();
    });
}

void WeeklyReportView::rebuild() {
    // The body is always built anew from report_, so nothing in it has to be updated in place and
    // no pointers to its widgets are kept.
    clearLayout(body_);
    auto* host = widget();
    const double scale = ViewScale::uiScale();
    if (!report_) {
        auto* busy = new QProgressBar(host);
        // A range of 0 to 0 makes Qt show a moving bar without a percentage, as the progress of
        // the request is not known.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(static_cast<int>(200 * scale));
        auto* box = new QWidget(host);
        box->setMinimumHeight(static_cast<int>(200 * scale));
        auto* v = new QVBoxLayout(box);
        v->addWidget(busy, 0, Qt::AlignCenter);
        body_->addWidget(box);
        return;
    }
    const auto& r = *report_;
    body_->addWidget(
        makeLabel((dayText(r.start) + QStringLiteral(" \u2013 ") + dayText(RR::lastDay(r))).toStdString(),
                  ViewFonts::style(St::title2, W::semibold), NamedColor::primary, host));
    // An empty energy ranking stands for a week without data: the tiles and the other rankings are
    // left out as well, even if the report has figures for them.
    if (r.topEnergy.empty()) {
        auto* empty = new QWidget(host);
        auto* v = new QVBoxLayout(empty);
        v->setSpacing(8);
        v->addWidget(new SymbolView("calendar", NamedColor::secondary, static_cast<int>(36 * scale), empty),
                     0, Qt::AlignHCenter);
        auto* t = makeLabel("Not enough history yet", ViewFonts::style(St::title3, W::semibold),
                            NamedColor::primary, empty);
        t->setAlignment(Qt::AlignCenter);
        v->addWidget(t);
        auto* d = makeWrappedLabel("The report fills up while Korvista runs. Check back after a few days.",
                                   ViewFonts::style(St::body), NamedColor::secondary, empty);
        d->setAlignment(Qt::AlignCenter);
        v->addWidget(d);
        body_->addWidget(empty);
        return;
    }
    // The four tiles.
    auto* tilesBox = new QWidget(host);
    auto* tiles = new AdaptiveGridLayout(170 * scale, 100000, ViewScale::di(12), tilesBox);
    for (const auto& t : RR::weeklyTiles(r)) {
        auto* tile = figureTile(t.title, NamedColor::secondary, t.value, tilesBox);
        // The change is optional. Where there is one, it becomes a third line under the caption
        // and the figure; a tile without one simply ends there.
        if (t.change)
            tile->layout()->addWidget(makeLabel(t.change->text, ViewFonts::style(St::caption),
                                                t.change->orange ? NamedColor::orange : NamedColor::secondary,
                                                tile));
        tiles->addWidget(tile);
    }
    body_->addWidget(tilesBox);

    // The card appears only when it has rows, so its heading never stands over nothing.
    if (!r.biggestIncreases.empty()) {
        auto* card = new Card(host);
        card->body()->addWidget(new CardHeader("Needed a lot more energy than the week before",
                                               "arrow.up.right", NamedColor::orange, std::nullopt,
                                               std::nullopt, card));
        for (const auto& c : r.biggestIncreases) {
            auto* h = new QHBoxLayout;
            h->addWidget(historyAppIcon(c.appID, c.bundlePath, static_cast<int>(18 * scale), card));
            h->addWidget(makeWrappedLabel(c.name, ViewFonts::style(St::body), NamedColor::primary, card), 1);
            h->addWidget(makeLabel(RR::increaseText(c), ViewFonts::style(St::body, std::nullopt, true),
                                   NamedColor::secondary, card));
            card->body()->addLayout(h);
        }
        body_->addWidget(card);
    }

    auto* rankingsBox = new QWidget(host);
    auto* rankings = new AdaptiveGridLayout(300 * scale, 100000, ViewScale::di(14), rankingsBox);
    for (const auto& ranking : RR::rankingCards(r)) {
        auto* card = new Card(rankingsBox);
        card->body()->addWidget(
            new CardHeader(ranking.title, ranking.symbol, ranking.tint, std::nullopt, std::nullopt, card));
        if (!ranking.note.empty())
            card->body()->addWidget(
                makeWrappedLabel(ranking.note, ViewFonts::style(St::callout), NamedColor::secondary, card));
        // Counts the rows within one card. It is raised before use, so the first row reads 1, and
        // every card starts over.
        int n = 0;
        for (const auto& [app, figure] : ranking.rows) {
            auto* h = new QHBoxLayout;
            h->setSpacing(8);
            auto* number = makeLabel(std::to_string(++n), ViewFonts::style(St::caption, std::nullopt, true),
                                     NamedColor::tertiary, card);
            // One width for all numbers keeps the icons and names of the rows in line.
            number->setFixedWidth(static_cast<int>(14 * scale));
            number->setAlignment(Qt::AlignCenter);
            h->addWidget(number);
            h->addWidget(historyAppIcon(app.appID, app.bundlePath, static_cast<int>(18 * scale), card));
            auto* name = makeLabel(app.name, ViewFonts::style(St::callout), NamedColor::primary, card);
            // A label that does not wrap otherwise asks for the width of its whole text. With a
            // minimum of 1 a long name is cut off instead of widening the card and pushing the
            // figure out.
            name->setMinimumWidth(1);
            h->addWidget(name, 1);
            h->addWidget(makeLabel(figure, ViewFonts::style(St::callout, std::nullopt, true),
                                   NamedColor::secondary, card));
            card->body()->addLayout(h);
        }
        rankings->addWidget(card);
    }
    body_->addWidget(rankingsBox);
}

// --- Alerts.

AlertsView::AlertsView(PipelineServices& pipeline, MonitorReader& monitor, QWidget* parent)
    : QWidget(parent), pipeline_(pipeline), monitor_(monitor) {
    auto* outer = new QVBoxLayout(this);
    const int pad = ViewScale::di(20);
    outer->setContentsMargins(pad, pad, pad, pad);
    outer->setSpacing(ViewScale::di(12));
    auto* top = new QHBoxLayout;
    top->addWidget(makeLabel("Alerts", ViewFonts::style(St::title2, W::semibold), NamedColor::primary, this));
    top->addStretch(1);
    // Kept as a member because rebuildList() enables or disables it, so it must exist before the
    // first call at the end of this constructor.
    clear_ = new QPushButton(QIcon(Symbols::pixmap("trash", 14, ViewPalette::current().text)),
                             QStringLiteral("Clear"), this);
    connect(clear_, &QPushButton::clicked, this, [this] { pipeline_.clearAlerts(); });
    top->addWidget(clear_);
    outer->addLayout(top);

    // split_ is kept for resizeEvent(), which turns the panes from side by side to stacked and
    // back.
    auto* split = split_ = new QSplitter(Qt::Horizontal, this);
    auto* listArea = new QScrollArea(split);
    listArea->setWidgetResizable(true);
    listArea->setFrameShape(QFrame::NoFrame);
    // 380 points by preference (the split gives it three fifths), yet narrower in the narrowest window, where
    // the list beside the 300-point form would otherwise be cut.
    listArea->setMinimumWidth(static_cast<int>(240 * ViewScale::uiScale()));
    auto* listContent = new QWidget;
    list_ = new QVBoxLayout(listContent);
    list_->setContentsMargins(0, 0, 12, 0);
    listArea->setWidget(listContent);
    auto* formArea = new QScrollArea(split);
    formArea->setWidgetResizable(true);
    formArea->setFrameShape(QFrame::NoFrame);
    // This width and the list's are not only limits for the user's dragging: resizeEvent() adds
    // them up to decide when the panes no longer fit side by side.
    formArea->setMinimumWidth(static_cast<int>(300 * ViewScale::uiScale()));
    auto* formContent = new QWidget;
    form_ = new QVBoxLayout(formContent);
    form_->setContentsMargins(12, 0, 0, 0);
    formArea->setWidget(formContent);
    split->addWidget(listArea);
    split->addWidget(formArea);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    outer->addWidget(split, 1);

    connect(&pipeline_.alerts, &PublishedSignal::changed, this, [this] { rebuildList(); });
    // The list depends on the settings too, since its "Ignore app" buttons are disabled for apps
    // already ignored. New alerts, in contrast, leave the form alone.
    connect(&pipeline_.alertSettings, &PublishedSignal::changed, this, [this] {
        rebuildList();
        rebuildForm();
    });
    // Snapshots keep coming, so the form is rebuilt only when the answer differs from the one
    // rebuildForm() last stored. Rebuilding on each of them would replace the controls while the
    // user is working with them.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] {
        if (pressureMissing(monitor_) != pressureMissing_) rebuildForm();
    });
    rebuildList();
    rebuildForm();
}

void AlertsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sums the least width the horizontal arrangement needs: the handle, all margins and the
    // minimum width of each pane. With panes of 240 and 300, 20 of margin on either side and a
    // handle of 5 the sum is 585, so a width of 584 stacks the panes and 585 keeps them side by
    // side.
    int sideBySide = split_->handleWidth() + contentsMargins().left() + contentsMargins().right();
    if (const QLayout* outer = layout())
        sideBySide += outer->contentsMargins().left() + outer->contentsMargins().right();
    for (int i = 0; i < split_->count(); ++i) sideBySide += split_->widget(i)->minimumWidth();
    const auto orientation = width() < sideBySide ? Qt::Vertical : Qt::Horizontal;
    // Changing the orientation lays the splitter out again, so it is set only when it really
    // flips, not on every step of a resize.
    if (split_->orientation() != orientation) split_->setOrientation(orientation);
}

// Rows are never patched: any change of the alerts or the settings throws them away and builds
// them again. The relative times are worked out here as well, so they stand still until the next
// rebuild.
void AlertsView::rebuildList() {
    clearLayout(list_);
    const auto& alerts = pipeline_.alerts();
    clear_->setEnabled(!alerts.empty());
    auto* host = list_->parentWidget();
    const double scale = ViewScale::uiScale();
    if (alerts.empty()) {
        auto* empty = new QWidget(host);
        auto* v = new QVBoxLayout(empty);
        v->addStretch(1);
        v->addWidget(new SymbolView("bell.slash", NamedColor::secondary, static_cast<int>(32 * scale), empty),
                     0, Qt::AlignHCenter);
        auto* t =
            makeLabel("No alerts", ViewFonts::style(St::title3, W::semibold), NamedColor::primary, empty);
        t->setAlignment(Qt::AlignCenter);
        v->addWidget(t);
        auto* d = makeWrappedLabel(
            "You get a notification when an app hogs the CPU, keeps growing in memory, or hammers the "
            "disk or network.",
            ViewFonts::style(St::body), NamedColor::secondary, empty);
        d->setAlignment(Qt::AlignCenter);
        v->addWidget(d);
        v->addStretch(1);
        // The stretch gives the placeholder the full height of the list, and the two stretches
        // inside it then centre its text vertically.
        list_->addWidget(empty, 1);
        return;
    }
    const auto& ignored = pipeline_.alertSettings().ignoredApps;
    const std::string freezes = FreezeSample::folder().string();
    // Seconds since the epoch as a double, to be compared with the alerts' dates. It is taken once
    // so that all rows are measured against the same moment.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& a : alerts) {
        auto* row = new QWidget(host);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        h->setSpacing(10);
        auto* symbol =
            new SymbolView(RR::symbol(a.kind), NamedColor::orange, static_cast<int>(16 * scale), row);
        symbol->setFixedWidth(static_cast<int>(20 * scale));
        h->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(
            makeWrappedLabel(a.title, ViewFonts::style(St::body, W::medium), NamedColor::primary, row));
        texts->addWidget(
            makeWrappedLabel(a.detail, ViewFonts::style(St::callout), NamedColor::secondary, row));
        texts->addWidget(makeLabel(DateText::relative(a.date, now), ViewFonts::style(St::caption),
                                   NamedColor::tertiary, row));
        h->addLayout(texts, 1);
        // The button appears only if opensReport() accepts the path against the freeze folder. The
        // dereference below relies on its saying yes only when a path is set.
        if (RR::opensReport(a.reportPath, freezes)) {
            auto* stacks = new QPushButton(QStringLiteral("Show Call Stacks"), row);
            stacks->setToolTip(
                QStringLiteral("The report Korvista recorded while the app was frozen, stored in "
                               "~/.local/state/Korvista/Logs/Freezes"));
            // Copied, because the click comes later, when the alert this loop refers to may have
            // left the pipeline's list.
            const auto path = *a.reportPath;
            connect(stacks, &QPushButton::clicked, this,
                    [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))); });
            h->addWidget(stacks, 0, Qt::AlignTop);
        }
        // An alert that names no app has nothing to ignore and gets no button.
        if (a.appID) {
            auto* ignore = new QPushButton(QStringLiteral("Ignore app"), row);
            ignore->setFlat(true);
            ignore->setFont(ViewFonts::style(St::caption));
            // For an app already ignored the button stays visible but disabled. A click on it
            // changes the settings, and their signal rebuilds the list into this state.
            ignore->setEnabled(ignored.count(*a.appID) == 0);
            const auto id = *a.appID;
            connect(ignore, &QPushButton::clicked, this, [this, id] { pipeline_.ignore(id); });
            h->addWidget(ignore, 0, Qt::AlignTop);
        }
        list_->addWidget(row);
    }
    list_->addStretch(1);
}

// Builds the form from one copy of the settings, and the handlers keep that copy. Each edit sends
// back the whole set with a single field changed, so the form has to be rebuilt after every
// change. From an outdated form, raising the CPU limit and then the memory limit would put the old
// CPU limit back. The constructor's connection to alertSettings takes care of this.
void AlertsView::rebuildForm() {
    clearLayout(form_);
    auto* host = form_->parentWidget();
    const auto settings = pipeline_.alertSettings();
    const auto set = [this](AlertSettings s) { pipeline_.setAlertSettings(std::move(s)); };
    // Returns the new card so that the caller can fill it. An empty header gives a card without a
    // heading, as for the master switch.
    const auto section = [&](const std::string& header) {
        auto* card = new Card(host);
        if (!header.empty())
            card->body()->addWidget(
                makeLabel(header, ViewFonts::style(St::headline), NamedColor::primary, card));
        form_->addWidget(card);
        return card;
    };
    const auto toggle = [&](Card* card, const std::string& label, bool on,
                            std::function<void(bool)> changed) {
        auto* box = new QCheckBox(QString::fromStdString(label), card);
        // Set before the connection is made, or filling the form would itself count as an edit and
        // store the settings.
        box->setChecked(on);
        connect(box, &QCheckBox::toggled, this, [changed = std::move(changed)](bool v) { changed(v); });
        card->body()->addWidget(box);
    };
    // alertStepper() reads the field for display and withField() writes it back, so a new limit
    // needs an AlertField known to both.
    const auto step = [&](Card* card, RR::AlertField field) {
        card->body()->addWidget(stepper(
            RR::alertStepper(settings, field),
            [settings, field, set](double v) { set(RR::withField(settings, field, v)); }, card));
    };
    auto* master = section("");
    toggle(master, "Alerts", settings.enabled, [settings, set](bool on) {
        auto s = settings;
        s.enabled = on;
        set(s);
    });
    auto* cpu = section("CPU");
    step(cpu, RR::AlertField::cpuPercent);
    step(cpu, RR::AlertField::cpuMinutes);
    auto* memory = section("Memory");
    step(memory, RR::AlertField::memoryGrowthGB);
    step(memory, RR::AlertField::memoryWindowMinutes);
    auto* io = section("Disk and network");
    step(io, RR::AlertField::diskMBps);
    step(io, RR::AlertField::networkMBps);
    step(io, RR::AlertField::ioMinutes);
    auto* system = section("System");
    toggle(system, "Low memory, full disk, overheating", settings.systemAlerts, [settings, set](bool on) {
        auto s = settings;
        s.systemAlerts = on;
        set(s);
    });
    // Stored before the note is chosen: the form shows this value, and the snapshot handler
    // compares with it to see whether the form is out of date.
    pressureMissing_ = pressureMissing(monitor_);
    if (const auto note = RR::systemAlertsNote(pressureMissing_))
        system->body()->addWidget(
            makeWrappedLabel(*note, ViewFonts::style(St::callout), NamedColor::orange, system));
    step(system, RR::AlertField::cooldownMinutes);
    // The section exists only while something is ignored, so removing the last app makes it vanish
    // with the next rebuild.
    if (!settings.ignoredApps.empty()) {
        auto* card = section("Ignored apps");
        auto& entries = InstalledApps::entries();
        const auto apps = RR::ignoredApps(settings.ignoredApps,
                                          [&entries](const std::string& id) -> std::optional<std::string> {
                                              // An ignored app's id is matched against the paths
                                              // of the installed entries to find a readable name.
                                              // Without a match the lookup returns nullopt and
                                              // leaves the fallback to ignoredApps().
                                              for (const auto& e : entries.all())
                                                  if (e.path == id) return e.name;
                                              return std::nullopt;
                                          });
        for (const auto& app : apps) {
            auto* h = new QHBoxLayout;
            auto* name = makeLabel(app.name, ViewFonts::style(St::body), NamedColor::primary, card);
            name->setMinimumWidth(1);
            h->addWidget(name, 1);
            auto* remove = new QPushButton(QStringLiteral("Remove"), card);
            remove->setFlat(true);
            const auto id = app.id;
            connect(remove, &QPushButton::clicked, this, [settings, set, id] {
                auto s = settings;
                // Works on the captured copy of the settings, so only this id is dropped and every
                // limit goes back as it was shown.
                s.ignoredApps.erase(id);
                set(s);
            });
            h->addWidget(remove);
            card->body()->addLayout(h);
        }
    }
    form_->addStretch(1);
}

// --- Automations.

AutomationsView::AutomationsView(PipelineServices& pipeline, MonitorReader& monitor, QWidget* parent)
    : QScrollArea(parent), pipeline_(pipeline), monitor_(monitor) {
    auto* column = titledPage(this, "Automations");
    auto* content = column->parentWidget();
    column->addWidget(
        makeWrappedLabel("Rules that act for you. Each rule either asks first with a notification button, or "
                         "\u2014 only if you switch it to automatic \u2014 acts on its own.",
                         ViewFonts::style(St::body), NamedColor::secondary, content));
    // The title and the introduction stay; rebuild() empties only this part.
    body_ = new QVBoxLayout;
    body_->setSpacing(ViewScale::di(16));
    column->addLayout(body_);
    column->addStretch(1);
    // The page shows all three lists, the rules, the waiting requests and the log, so a change in
    // any of them rebuilds the body.
    connect(&pipeline_.automationRules, &PublishedSignal::changed, this, [this] { rebuild(); });
    connect(&pipeline_.pendingAutomations, &PublishedSignal::changed, this, [this] { rebuild(); });
    connect(&pipeline_.automationLog, &PublishedSignal::changed, this, [this] { rebuild(); });
    // Rebuilds only when the pressure state flips. A rebuild on every sample would also replace
    // the "Add Rule" menu, even while it is open.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] {
        if (pressureMissing(monitor_) != pressureMissing_) rebuild();
    });
    // Read once per page: what the session rests on changes with the session, not with each sample.
    pipeline_.refreshSessionHolders();
    rebuild();
}

// Every edit of the rules on this page ends here, whether a rule is added, changed, confirmed or
// deleted, and always with the complete list. Rebuilding right away renews the values that the
// steppers and the mode switches hold.
void AutomationsView::setRules(std::vector<AutomationRule> rules) {
    pipeline_.setAutomationRules(std::move(rules));
    rebuild();
}

// Asks before a rule may act on its own. The message depends on the rule and on whether this is an
// X11 session. Only a yes changes the stored rules; after a no, the switch, which the click has
// already moved, must be drawn again.
void AutomationsView::askAutomatic(const AutomationRule& rule) {
    if (askConfirmation(
            AppListRules::confirmation("Let this rule act without asking?",
                                       RR::confirmMessage(rule, platform::x11Session()), "Run Automatically"),
            this))
        setRules(RR::confirmAutomatic(pipeline_.automationRules(), rule.id));
    else
        rebuild();  // the picker shows the stored mode again
}

// Builds up to three cards in a fixed order: requests that wait for an answer, the rules, and the
// recent log. The first and the last are left out when empty. The rules card is always there,
// because it holds the "Add Rule" button.
void AutomationsView::rebuild() {
    clearLayout(body_);
    auto* host = widget();
    const auto& pending = pipeline_.pendingAutomations();
    if (!pending.empty()) {
        auto* card = new Card(host);
        card->body()->addWidget(new CardHeader("Waiting for your OK", "hand.raised", NamedColor::orange,
                                               std::nullopt, std::nullopt, card));
        for (const auto& m : pending) {
            auto* h = new QHBoxLayout;
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(makeLabel(m.rule.summary(), ViewFonts::style(St::body, W::medium),
                                       NamedColor::primary, card));
            // Holds a text if this user cannot carry out the action. It is then added after the
            // reason, and the row offers "Not now" but no "Do it".
            const auto cannot = RR::cannotDo(m, platform::ownUserId());
            texts->addWidget(makeWrappedLabel(cannot ? m.reason + " " + *cannot : m.reason,
                                              ViewFonts::style(St::callout), NamedColor::secondary, card));
            h->addLayout(texts, 1);
            // The buttons keep the id rather than the request, since the list of waiting requests
            // may have changed by the time of the click.
            const auto id = m.id();
            auto* later = new QPushButton(QStringLiteral("Not now"), card);
            connect(later, &QPushButton::clicked, this, [this, id] { pipeline_.dismiss(id); });
            h->addWidget(later);
            if (!cannot) {
                auto* doIt = new QPushButton(QStringLiteral("Do it"), card);
                doIt->setDefault(true);
                connect(doIt, &QPushButton::clicked, this, [this, id] { pipeline_.approve(id); });
                h->addWidget(doIt);
            }
            card->body()->addLayout(h);
        }
        body_->addWidget(card);
    }

    auto* rulesCard = new Card(host);
    auto* head = new QHBoxLayout;
    head->addWidget(makeLabel("Rules", ViewFonts::style(St::headline), NamedColor::primary, rulesCard));
    head->addStretch(1);
    auto* add = new QToolButton(rulesCard);
    add->setText(QStringLiteral("Add Rule"));
    add->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new ChoiceMenu(add);
    const auto addRule = [this](AutomationRule rule) {
        // The list is read at the moment of the choice, so rules changed while the menu was open
        // are kept.
        auto rules = pipeline_.automationRules();
        rules.push_back(std::move(rule));
        setRules(std::move(rules));
    };
    // Filled again when the menu opens, from the latest snapshot: the battery rule where a battery is, and
    // the programs this user may quit.
    auto* memoryMenu = new ChoiceMenu(QStringLiteral("Quit an app that uses too much memory"), menu);
    auto* busyMenu = new ChoiceMenu(QStringLiteral("Quit an app that stays busy"), menu);
    const auto fill = [this, menu, memoryMenu, busyMenu, addRule] {
        // clear() deletes the actions a menu owns, along with their connections. The two submenus
        // survive it, as their entries belong to the submenus themselves, and they are added again
        // below.
        menu->clear();
        memoryMenu->clear();
        busyMenu->clear();
        const auto& snapshot = monitor_.snapshot();
        for (const auto& [kind, title] : RR::plainTemplates(snapshot.battery.has_value())) {
            // A copy under a name of its own, because before C++20 a lambda cannot capture a
            // structured binding.
            const auto chosen = kind;
            menu->addAction(QString::fromStdString(title), this,
                            [addRule, chosen] { addRule(RR::fromTemplate(chosen)); });
        }
        menu->addSeparator();
        menu->addMenu(memoryMenu);
        menu->addMenu(busyMenu);
        const auto uid = platform::ownUserId();
        const auto session = RR::sessionProcesses(snapshot.apps, pipeline_.sessionHolders());
        // The lambda captures the whole app by value, and fromTemplate() gets a pointer to that
        // copy. It therefore stays valid when a later sample has replaced the snapshot before the
        // user chooses.
        for (const auto& app : RR::topApps(snapshot.apps, RR::AppOrder::largest, uid, session))
            memoryMenu->addAction(plain(app.name), this, [addRule, app] {
                addRule(RR::fromTemplate(RR::Template::appMemory, &app));
            });
        for (const auto& app : RR::topApps(snapshot.apps, RR::AppOrder::busiest, uid, session))
            busyMenu->addAction(plain(app.name), this,
                                [addRule, app] { addRule(RR::fromTemplate(RR::Template::appBusy, &app)); });
    };
    fill();
    // Slots run in the order they were connected: the menu is filled first, and only then are the
    // session holders asked for again. What that request brings serves the next filling, not the
    // one just done.
    connect(menu, &QMenu::aboutToShow, this, fill);
    connect(menu, &QMenu::aboutToShow, this, [this] { pipeline_.refreshSessionHolders(); });
    add->setMenu(menu);
    head->addWidget(add);
    rulesCard->body()->addLayout(head);
    const auto& rules = pipeline_.automationRules();
    // Stored once for all rows. The notes below use it, and the snapshot handler compares with it.
    pressureMissing_ = pressureMissing(monitor_);
    if (rules.empty())
        rulesCard->body()->addWidget(
            makeWrappedLabel("No rules yet. Add one to let Korvista take care of the usual suspects.",
                             ViewFonts::style(St::body), NamedColor::secondary, rulesCard));
    for (const auto& rule : rules) {
        // The handlers find the rule by this id, not by its position, which shifts when a rule
        // above it is deleted.
        const std::string id = rule.id;
        // Every change writes the whole rule back into the list, which is stored at once.
        const auto write = [this, id](const std::function<void(AutomationRule&)>& change) {
            // Starts from the list as it is at the time of the edit, so changes to other rules
            // survive. If the rule is gone by then, nothing matches and the list goes back
            // unchanged.
            auto list = pipeline_.automationRules();
            for (auto& r : list)
                if (r.id == id) {
                    change(r);
                    break;
                }
            setRules(std::move(list));
        };
        auto* row = new QWidget(rulesCard);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        h->setSpacing(12);
        auto* enabled = new QCheckBox(row);
        // Set before connecting, as otherwise every rebuild would trigger a write, and the write a
        // further rebuild.
        enabled->setChecked(rule.enabled);
        connect(enabled, &QCheckBox::toggled, this,
                [write](bool on) { write([on](AutomationRule& r) { r.enabled = on; }); });
        h->addWidget(enabled);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        texts->addWidget(makeWrappedLabel(rule.summary(), ViewFonts::style(St::body, W::medium),
                                          NamedColor::primary, row));
        // Tells the user that a rule cannot fire here, for example when it may depend on a memory
        // pressure reading the kernel does not give. The rule itself stays in the list and can be
        // edited.
        if (const auto note = RR::cannotFireNote(rule, pressureMissing_))
            texts->addWidget(makeWrappedLabel(*note, ViewFonts::style(St::callout), NamedColor::orange, row));
        auto* controls = new QHBoxLayout;
        controls->setSpacing(14);
        // A rule has as many steppers as its kind calls for. The index is all that ties a stepper
        // to its value, so withStepper() must count them in the same order as ruleSteppers().
        const auto steppers = RR::ruleSteppers(rule);
        for (std::size_t i = 0; i < steppers.size(); ++i)
            controls->addWidget(stepper(
                steppers[i],
                [write, i](double v) { write([i, v](AutomationRule& r) { r = RR::withStepper(r, i, v); }); },
                row));
        // Only rules that allow both modes get the switch.
        if (RR::offersMode(rule)) {
            const bool automatic = rule.mode == AutomationRule::Mode::automatic;
            // Sized to fit, in the controls' smaller text, so the row fits the narrowest window.
            controls->addWidget(segmented(
                {QStringLiteral("Ask first"), QStringLiteral("Automatically")}, automatic ? 1 : 0, 0,
                [this, write, rule](int id) {
                    // Going back to asking is stored at once. A click on "Automatically" when the
                    // rule is already automatic does nothing, so the question does not come up a
                    // second time.
                    if (id == 0) write([](AutomationRule& r) { r.mode = AutomationRule::Mode::ask; });
                    // Automatic only through the confirmation.
                    else if (rule.mode != AutomationRule::Mode::automatic)
                        askAutomatic(rule);
                },
                row, ViewFonts::style(St::callout)));
        }
        controls->addStretch(1);
        texts->addLayout(controls);
        h->addLayout(texts, 1);
        auto* remove = new QToolButton(row);
        remove->setIcon(QIcon(Symbols::pixmap("trash", 14, ViewPalette::current().named(NamedColor::red))));
        remove->setAutoRaise(true);
        remove->setToolTip(QStringLiteral("Delete"));
        // Deletes without asking. The list is read at the click, so only the rule with this id is
        // taken out of its current state.
        connect(remove, &QToolButton::clicked, this,
                [this, id] { setRules(RR::removeRule(pipeline_.automationRules(), id)); });
        h->addWidget(remove);
        // The effect dims the whole row but blocks no input, so a rule that is off can still be
        // adjusted, switched on or deleted.
        if (!rule.enabled) {
            auto* effect = new QGraphicsOpacityEffect(row);
            effect->setOpacity(0.5);
            row->setGraphicsEffect(effect);
        }
        rulesCard->body()->addWidget(row);
        auto* divider = new QFrame(rulesCard);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: rgba(127,127,127,100);"));
        rulesCard->body()->addWidget(divider);
    }
    body_->addWidget(rulesCard);

    const auto& log = pipeline_.automationLog();
    // Without entries the card is left out. The log's signal triggers a rebuild, so it appears
    // with the first one.
    if (!log.empty()) {
        auto* card = new Card(host);
        card->body()->addWidget(
            new CardHeader("Recently", "clock", NamedColor::secondary, std::nullopt, std::nullopt, card));
        // The time texts are made relative to the current date at this moment and change only with
        // the next rebuild.
        for (const auto& line : RR::recentLines(log, currentDate())) {
            auto* h = new QHBoxLayout;
            h->addWidget(makeLabel(line.when, ViewFonts::style(St::callout, std::nullopt, true),
                                   NamedColor::secondary, card),
                         0, Qt::AlignTop);
            h->addWidget(
                makeWrappedLabel(line.text, ViewFonts::style(St::callout), NamedColor::primary, card), 1);
            card->body()->addLayout(h);
        }
        body_->addWidget(card);
    }
}

}  // namespace korvista
