/*
 * Lists the apps with their disk use, and moves ticked folders or a whole app to the Trash. Almost
 * every change goes through rebuild(), which drops the body widget and builds the cards anew from
 * the storage service and the shared AppsTabState; only progress reports within a running scan
 * update widgets in place. Ticks, opened rows and the last outcome live in that state object, so
 * they survive a rebuild. Both destructive paths ask first, then hand locations to
 * StorageScanner::moveToTrash, report the moved paths to the storage service and emit
 * resultChanged, which leads back to rebuild().
 */
#include "Korvista/Views/Storage/AppsTab.hpp"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace AR = AppsRules;
using namespace StorageWidgets;

// One standardized form of the home folder for both callers, the uninstall check and the text of a
// location's path, so that the two work from the same string.
std::string home() {
    return standardizedPath(Paths::home()).string();
}

// Qt gives an empty string when the application has set no desktop file name. It becomes nullopt
// here, so canUninstall() never receives an empty string as an id.
std::optional<std::string> ownDesktopID() {
    const QString id = QGuiApplication::desktopFileName();
    if (id.isEmpty()) return std::nullopt;
    return id.toStdString();
}

}  // namespace

AppsTab::AppsTab(StorageServices& storage, DesktopActions& desktop, MonitorReader& monitor,
                 AppsTabState& state, QWidget* parent)
    : QWidget(parent), storage_(storage), desktop_(desktop), monitor_(monitor), state_(state) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    connect(&storage_.storage, &PublishedSignal::changed, this, &AppsTab::rebuild);
    connect(&storage_.storageProgress, &PublishedSignal::changed, this, &AppsTab::refreshProgress);
    // The signal comes from the state object and not from this tab, so an uninstall started by an
    // earlier tab on the same state still refreshes this one.
    connect(&state_, &AppsTabState::resultChanged, this, &AppsTab::rebuild);
    rebuild();
}

void AppsTab::refreshProgress() {
    const auto& progress = storage_.storageProgress();
    // Only a start or an end changes the card; the reports in between move the bar.
    if (progress.has_value() != scanning_ || progress_ == nullptr) {
        rebuild();
        return;
    }
    // The progress surely holds a value here: scanCard() creates the bar only while it sets
    // scanning_ to true, so an existing bar together with equal flags means a running scan.
    progress_->setValue(static_cast<int>(progress->first * 1000));
    progressItem_->setText(plain(progress->second.empty() ? " " : progress->second));
}

void AppsTab::rebuild() {
    if (body_ != nullptr) {
        column_->removeWidget(body_);
        // The old body is hidden now but deleted from the event loop, because rebuild() often runs
        // inside a handler of one of its children, such as the click on an app row or on "Select
        // none". Deleting it at once would destroy the sender in the middle of its signal.
        body_->hide();
        body_->deleteLater();
    }
    // Both pointers lead into the old body. They are cleared before scanCard() runs, which sets
    // them again only during a scan; otherwise refreshProgress() would write to widgets that are
    // about to be deleted.
    progress_ = nullptr;
    progressItem_ = nullptr;
    body_ = new QWidget(this);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ViewScale::di(16));
    layout->addWidget(scanCard());
    // The banner is made from the state on each rebuild and stays until a later outcome replaces
    // it, since nothing in this class clears the result.
    if (state_.result)
        layout->addWidget(
            new ResultBanner(*state_.result, body_, state_.refused ? NamedColor::red : NamedColor::green));
    if (!storage_.storage().empty()) {
        layout->addWidget(selectionRow());
        layout->addWidget(listCard());
    }
    column_->addWidget(body_);
}

QWidget* AppsTab::scanCard() {
    auto& services = storage_;
    auto* card = new Card(body_);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new FittedLabel(AR::scanText(services.storageScannedAt(), services.storage()), St::callout,
                                   NamedColor::secondary, card),
                   1);
    const auto& progress = services.storageProgress();
    // Remembers which of its two forms the card has now, so that refreshProgress() can tell the
    // start or end of a scan from a report in between.
    scanning_ = progress.has_value();
    if (progress) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(4);
        progress_ = new QProgressBar(card);
        // The fraction is shown in steps of a thousandth: 0.425 becomes the value 425.
        progress_->setRange(0, 1000);
        progress_->setValue(static_cast<int>(progress->first * 1000));
        progress_->setTextVisible(false);
        progress_->setFixedSize(180, 6);
        stack->addWidget(progress_, 0, Qt::AlignRight);
        progressItem_ = new ElidedLabel(progress->second.empty() ? " " : progress->second,
                                        ViewFonts::style(St::caption), NamedColor::secondary, card);
        // The fixed width keeps the card's layout still while items with names of different
        // lengths pass by.
        progressItem_->setFixedWidth(180);
        progressItem_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        stack->addWidget(progressItem_, 0, Qt::AlignRight);
        row->addLayout(stack);
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] {
            // The scanner is fetched at the moment of the click and checked, so a click that finds
            // none does nothing.
            if (const auto& scanner = storage_.storageScanner()) scanner->cancel();
        });
        row->addWidget(stop);
    } else {
        auto* scan = button(AR::scanButton(services.storageScannedAt()), card);
        scan->setDefault(true);
        connect(scan, &QPushButton::clicked, this, [this] { storage_.scanStorage(); });
        row->addWidget(scan);
    }
    card->body()->addLayout(row);
    return card;
}

QWidget* AppsTab::selectionRow() {
    auto* holder = new QWidget(body_);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* all = button("Select all caches", holder);
    connect(all, &QPushButton::clicked, this, &AppsTab::selectAllCaches);
    row->addWidget(all);
    auto* none = button("Select none", holder);
    // The enabled states and the total are worked out once per build. They stay right because each
    // change this class makes to the ticks ends in a rebuild.
    none->setEnabled(!state_.selected.empty());
    connect(none, &QPushButton::clicked, this, &AppsTab::selectNone);
    row->addWidget(none);
    row->addStretch(1);
    // The ticks are only paths. They are matched with the current list to get the locations whose
    // sizes the button adds up.
    const auto chosen = AR::selectedLocations(storage_.storage(), state_.selected);
    auto* move = button(AR::moveButton(AR::totalBytes(chosen)), holder);
    move->setEnabled(!state_.selected.empty());
    connect(move, &QPushButton::clicked, this, &AppsTab::askTrash);
    row->addWidget(move);
    return holder;
}

QWidget* AppsTab::listCard() {
    const auto& apps = storage_.storage();
    auto* card = new Card(body_);
    card->body()->setSpacing(0);
    // One top value serves the whole list, so the bars of different apps can be compared with each
    // other.
    const uint64_t top = AR::barTop(apps);
    for (const auto& app : apps) {
        card->body()->addWidget(appRow(app, top, card));
        // The locations of an opened app go straight into the same card below its row, ahead of
        // the divider that ends the app.
        if (state_.expanded.count(app.id) != 0)
            for (const auto& location : app.locations) card->body()->addWidget(locationRow(location, card));
        card->body()->addWidget(divider(card, 0.4));
    }
    return card;
}

QWidget* AppsTab::appRow(const AppDiskUsage& app, uint64_t top, QWidget* parent) {
    auto* holder = new ClickableRow(parent);
    holder->setObjectName(QStringLiteral("appRow"));
    holder->setProperty("appID", QString::fromStdString(app.id));
    holder->setCursor(Qt::PointingHandCursor);
    // The handler runs long after this call, so it holds its own copy of the id and not a
    // reference into the storage list, which a later scan may replace.
    const std::string id = app.id;
    holder->onClick = [this, id] { toggleExpanded(id); };
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);
    auto* chevron = new SymbolView("chevron.right", NamedColor::tertiary, 10, holder);
    chevron->setFixedSize(10, 10);
    if (state_.expanded.count(app.id) != 0) chevron->setRotation(90);
    row->addWidget(fixedBox(chevron, 12, holder));
    if (app.bundlePath) {
        // The app's own icon comes from its desktop entry.
        row->addWidget(new AppIconView(
            AppGroup(app.id, app.name, AppGroup::Kind::app, app.id, app.bundleID, std::nullopt, {}), 24,
            holder));
    } else {
        // An entry without a bundle path gets a generic box, held to the same 24 as the app icon
        // so that the names line up.
        auto* box = new SymbolView("shippingbox", NamedColor::brown, 20, holder);
        row->addWidget(fixedBox(box, 24, holder));
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(new ElidedLabel(app.name, ViewFonts::style(St::body, W::medium), NamedColor::primary,
                                     holder, Qt::ElideRight));
    const auto second = AR::secondLine(app);
    names->addWidget(makeLabel(second.text, ViewFonts::style(St::caption),
                               second.green ? NamedColor::green : NamedColor::secondary, holder));
    row->addLayout(names, 1);
    // The rules also get this application's own desktop id and the home folder. An app they turn
    // down has no button at all, rather than a disabled one.
    if (AR::canUninstall(app, ownDesktopID(), home())) {
        auto* uninstall = new QPushButton(QStringLiteral("Uninstall\u2026"), holder);
        uninstall->setFlat(true);
        uninstall->setFont(ViewFonts::style(St::callout));
        uninstall->setCursor(Qt::PointingHandCursor);
        uninstall->setToolTip(escapedToolTip(AR::uninstallHelp(app.name)));
        // The whole app is captured by value, because the list it came from may have changed by
        // the time the button is clicked or the question answered.
        connect(uninstall, &QPushButton::clicked, this, [this, app] { askUninstall(app); });
        row->addWidget(uninstall);
    }
    auto* bar = new UsageBar(AR::barFraction(app.totalBytes(), top), NamedColor::orange, holder);
    bar->setFixedSize(120, 5);
    row->addWidget(bar);
    auto* size = makeLabel(Format::storage(app.totalBytes()), ViewFonts::style(St::body, std::nullopt, true),
                           NamedColor::primary, holder);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The same scaled width is used in locationRow(), which keeps all sizes in one column at the
    // right edge.
    size->setFixedWidth(ViewScale::di(80));
    row->addWidget(size);
    return holder;
}

QWidget* AppsTab::locationRow(const StorageLocation& location, QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("locationRow"));
    holder->setProperty("path", QString::fromStdString(location.path));
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    // 22 is the 12 of the chevron's box plus the 10 of spacing in appRow(), which puts the tick or
    // the lock below the app's icon.
    row->addSpacing(22);
    // Only a location with this flag gets a box, so the list offers no way to tick any other;
    // those show a lock whose tool tip gives the reason.
    if (location.isSafeToClean) {
        auto* box = new QCheckBox(holder);
        // The box is set before its signal is connected, so that filling it in from the state is
        // not taken for a tick by the user.
        box->setChecked(state_.selected.count(location.path) != 0);
        box->setAccessibleName(QString::fromStdString(AR::kindText(location.kind)));
        const std::string path = location.path;
        connect(box, &QCheckBox::toggled, this, [this, path](bool on) { setTicked(path, on); });
        row->addWidget(box);
    } else {
        auto* lock = new SymbolView("lock", NamedColor::tertiary, 12, holder);
        lock->setToolTip(escapedToolTip(AR::lockHelp));
        row->addWidget(fixedBox(lock, 14, holder));
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(
        makeLabel(AR::kindText(location.kind), ViewFonts::style(St::callout), NamedColor::primary, holder));
    names->addWidget(new ElidedLabel(AR::locationPath(location.path, home()), ViewFonts::style(St::caption2),
                                     NamedColor::tertiary, holder));
    row->addLayout(names, 1);
    auto* reveal = symbolButton("magnifyingglass", "Show in File Manager", holder);
    const std::string path = location.path;
    connect(reveal, &QToolButton::clicked, this, [this, path] { revealInFileManager(desktop_, path); });
    row->addWidget(reveal);
    auto* size = makeLabel(Format::storage(location.bytes), ViewFonts::style(St::body, std::nullopt, true),
                           NamedColor::secondary, holder);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    size->setFixedWidth(ViewScale::di(80));
    row->addWidget(size);
    return holder;
}

void AppsTab::toggleExpanded(const std::string& id) {
    // erase() returns how many ids it removed: 1 means the app was open and is now closed, 0 means
    // it was closed and has to be added.
    if (state_.expanded.erase(id) == 0) state_.expanded.insert(id);
    rebuild();
}

void AppsTab::setTicked(const std::string& path, bool ticked) {
    // True only when the set really changed: insert().second is false for a path already there,
    // and erase() returns 0 for one that is absent. A repeated call therefore causes no rebuild.
    const bool changed = ticked ? state_.selected.insert(path).second : state_.selected.erase(path) != 0;
    // Rebuilt later: the box that sent the change is still in its handler.
    if (changed) QTimer::singleShot(0, this, &AppsTab::rebuild);
}

void AppsTab::selectAllCaches() {
    // Replaces the ticks rather than adding to them, so a path that allCaches() does not return
    // loses its tick.
    state_.selected = AR::allCaches(storage_.storage());
    rebuild();
}

void AppsTab::selectNone() {
    state_.selected.clear();
    rebuild();
}

void AppsTab::askTrash() {
    // This selection only supplies the numbers in the question. trash() works it out again, so
    // what moves is the selection at the time of the answer.
    const auto chosen = AR::selectedLocations(storage_.storage(), state_.selected);
    if (askConfirmation(
            AppListRules::confirmation(AR::confirmTitle(chosen.size()),
                                       AR::confirmMessage(AR::totalBytes(chosen)), "Move to Trash"),
            this))
        trash();
}

void AppsTab::trash() {
    const auto chosen = AR::selectedLocations(storage_.storage(), state_.selected);
    const auto outcome = StorageScanner::moveToTrash(chosen, storage_.trashGuard());
    const auto moved = AR::movedPaths(chosen, outcome);
    // Only the paths reported as moved lose their tick; a place that stayed behind remains ticked
    // and can be tried again.
    for (const auto& path : moved) state_.selected.erase(path);
    state_.result = AR::trashOutcome(outcome, chosen.size());
    state_.refused = AR::movedNothing(outcome, chosen.size());
    // The result and the refusal flag are stored before this call, and the signal comes last, so
    // that any rebuild from here on reads a complete outcome from the state.
    storage_.didTrash(moved);
    emit state_.resultChanged();
}

void AppsTab::askUninstall(const AppDiskUsage& app) {
    if (askConfirmation(
            AppListRules::confirmation(AR::uninstallTitle(app.name),
                                       AR::uninstallMessage(app, storage_.storage()), "Move to Trash"),
            this))
        uninstall(app);
}

void AppsTab::uninstall(const AppDiskUsage& app) {
    const ProcessActions::System& system =
        quitSystem_ != nullptr ? *quitSystem_ : ProcessActions::System::system();
    // This only asks the copies to quit. Whether they did is found out from a new snapshot after
    // the wait.
    for (const auto& copy : AR::runningCopies(app, monitor_.snapshot().apps))
        ProcessActions::quit(copy, false, system);
    // The page may go while the app quits: the confirmed uninstall still happens, its outcome is shown only
    // while the page's state lives.
    QPointer<AppsTabState> state(&state_);
    StorageServices* services = &storage_;
    MonitorReader* monitor = &monitor_;
    // The timer's context is the storage service and not the tab: it fires even after the tab is
    // gone, and Qt drops it if the service is destroyed first. The handler must therefore not use
    // this or any member; all it needs is captured as a pointer or a copy.
    QTimer::singleShot(quitWaitMs, services, [state, services, monitor, app] {
        std::string outcome;
        // Starts as a refusal, which is what the branch for an app that still runs leaves in
        // place, since nothing is moved there.
        bool refused = true;
        if (!AR::runningCopies(app, monitor->snapshot().apps).empty()) {
            outcome = AR::stillRunning(app.name);
        } else {
            // The app as the list holds it now: places moved meanwhile are not tried again.
            const auto& list = services->storage();
            const auto now =
                std::find_if(list.begin(), list.end(), [&](const AppDiskUsage& a) { return a.id == app.id; });
            // If the app has left the list during the wait, the copy captured at the start is used
            // instead.
            const auto locations = AR::uninstallLocations(now != list.end() ? *now : app, list);
            const auto result = StorageScanner::moveToTrash(locations, services->trashGuard());
            services->didTrash(AR::movedPaths(locations, result));
            outcome = AR::uninstallOutcome(app.name, result);
            refused = AR::movedNothing(result, locations.size());
        }
        if (!state) return;
        state->result = outcome;
        state->refused = refused;
        emit state->resultChanged();
    });
}

}  // namespace korvista
