/*
 * Builds the Startup Items page and the Overview's privacy, backup and security cards out of what
 * the status services publish. The services hold the state: their change signals run a view's
 * refresh() or rebuild(), which empties a layout and fills it again from the current values, so no
 * row is updated in place. User actions go the other way, from a row's click through a
 * confirmation to the service, and an error that comes back is shown in a message box.
 * Constructors connect first and then draw once by hand, so a view has content before the first
 * signal. registerStatusViews() ties the page and two cards to the registry by name.
 */
#include "Korvista/Views/Status/StatusViews.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "Korvista/App/BackupService.hpp"
#include "Korvista/App/PrivacyService.hpp"
#include "Korvista/App/SecurityService.hpp"
#include "Korvista/App/StartupItemsService.hpp"
#include "Korvista/Models/Status/StatusRules.hpp"
#include "Korvista/Views/Components/ChoiceMenu.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace SR = StartupRules;
namespace OR = OverviewStatusRules;

namespace {

// Wall-clock time in seconds as a double, fractions kept; the backup rules get it as their "now"
// next to the published backup info.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A desktop entry's icon, or the given symbol.
QWidget* ownerIcon(const std::optional<std::string>& entry, int size, QWidget* parent) {
    // Two steps can fail here: the entry may give no icon name, and the theme may have no icon of
    // that name. Both leave a null QIcon, so the one test below covers them and the gear symbol is
    // used.
    const auto name = entry ? IconCache::desktopIcon(*entry) : std::string();
    const QIcon icon = name.empty() ? QIcon() : QIcon::fromTheme(QString::fromStdString(name));
    if (icon.isNull()) return new SymbolView("gearshape.2", NamedColor::secondary, size, parent);
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// A small rounded badge of text.
QLabel* badge(const std::string& text, QWidget* parent) {
    auto* label = makeLabel(text, ViewFonts::style(St::caption2), NamedColor::secondary, parent);
    const auto fill = ViewPalette::current().named(NamedColor::quaternary);
    // The fill is taken from the palette when the badge is made and written into the style as
    // numbers. A badge therefore keeps its colours until it is built anew.
    label->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); border-radius: 7px; padding: 1px 6px; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alpha()));
    return label;
}

// The card that counts the leftovers; none without one.
QWidget* orphanSummaryCard(const std::vector<StartupItem>& items, QWidget* parent) {
    // The summary text decides whether there is a card at all. A null result is normal, and the
    // caller must test it before adding the card to a layout.
    const auto text = SR::orphanSummary(items);
    if (!text) return nullptr;
    auto* card = new Card(parent);
    card->body()->addWidget(new CardHeader("Leftovers of deleted apps", "trash.slash", NamedColor::orange,
                                           std::nullopt, std::nullopt, card));
    card->body()->addWidget(makeWrappedLabel(*text, ViewFonts::style(St::body), NamedColor::secondary, card));
    return card;
}

// One row for each use that OR::privacyRows() reports, with the icons of the apps behind it. The
// banner follows privacy_.users for its whole life and hides itself while there is nothing to
// report.
class PrivacyBanner final : public QFrame {
public:
    PrivacyBanner(PrivacyService& privacy, QWidget* parent) : QFrame(parent), privacy_(privacy) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(14, 10, 14, 10);
        layout_->setSpacing(8);
        connect(&privacy_.users, &PublishedSignal::changed, this, [this] { refresh(); });
        // Held for as long as the banner exists: the readings poll exactly while the Overview shows it.
        privacy_.retain();
        // Draws the readings already there, since the signal only tells of later changes.
        refresh();
    }
    // Pairs with the retain() in the constructor. Dropping one of the two would leave the
    // service's count of users wrong.
    ~PrivacyBanner() override { privacy_.release(); }

private:
    // Rebuilds the whole banner. The old rows must go first, because the loop below only appends
    // and would otherwise repeat them at each change.
    void refresh() {
        clearLayout(layout_);
        const auto& users = privacy_.users();
        const auto rows =
            OR::privacyRows(users.microphone, users.cameraInUse(), users.cameraDevices, users.camera);
        // Visibility is set here and not by the parent: with no rows the frame disappears, border
        // included, and the next change with a row brings it back.
        setVisible(!rows.empty());
        const auto& palette = ViewPalette::current();
        // The #banner part ties the rule to this widget's object name, set just below. QLabel is a
        // QFrame too, so a plain QFrame rule would also draw the background and border around the
        // labels inside.
        setStyleSheet(
            QStringLiteral(
                "PrivacyBanner, QFrame#banner { background: %1; border: 1px solid %2; border-radius: 12px; }")
                .arg(palette.card.name(), palette.separator.name()));
        setObjectName("banner");
        for (const auto& r : rows) {
            auto* h = new QHBoxLayout;
            h->setSpacing(10);
            h->addWidget(new SymbolView(r.symbol, r.tint, 18, this));
            h->addWidget(makeLabel(r.label, ViewFonts::style(St::body, W::medium), NamedColor::primary, this),
                         1);
            // The label's stretch of 1 pushes these icons to the right edge. An app without an ID,
            // or whose ID names no theme icon, is skipped, so a row can have its text and fewer
            // icons than apps.
            for (const auto& app : r.apps) {
                if (!app.bundleID) continue;
                const auto icon = QIcon::fromTheme(QString::fromStdString(*app.bundleID));
                if (icon.isNull()) continue;
                auto* l = new QLabel(this);
                l->setPixmap(icon.pixmap(20, 20));
                h->addWidget(l);
            }
            layout_->addLayout(h);
        }
    }

    PrivacyService& privacy_;
    QVBoxLayout* layout_;
};

// Shows the backup state as a few lines of text, with a progress bar when there is progress to
// show. It does not listen to backups_.info itself: OverviewStatusCards, which owns it, calls
// refresh() when the info changes.
class BackupCard final : public Card {
public:
    BackupCard(BackupService& backups, QWidget* parent) : Card(parent), backups_(backups) {
        header_ = new CardHeader("Backup", "externaldrive.badge.timemachine", NamedColor::secondary,
                                 std::nullopt, std::nullopt, this);
        body()->addWidget(header_);
        content_ = new QVBoxLayout;
        content_->setSpacing(6);
        body()->addLayout(content_);
        backups_.cardAppeared();
        refresh();
    }
    // Matches cardAppeared() in the constructor, so the service hears of both ends of the card's
    // life. This is why OverviewStatusCards deletes the card when it is not wanted instead of
    // hiding it.
    ~BackupCard() override { backups_.cardDisappeared(); }

    void refresh() {
        const auto& info = backups_.info();
        header_->setTint(OR::backupTint(info, now()));
        clearLayout(content_);
        const auto c = OR::backupContent(info, now());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // The bar goes between the first and the second line, so it needs at least two lines
            // to appear.
            if (i == 1 && c.progress) {
                auto* bar = new QProgressBar(this);
                bar->setTextVisible(false);
                // A negative progress means that the amount is unknown: the range 0 to 0 makes Qt
                // draw a busy bar, and no value is set. Otherwise the fraction is scaled to
                // thousandths, so 0.25 becomes 250 of 1000.
                bar->setRange(0, *c.progress < 0 ? 0 : 1000);
                if (*c.progress >= 0) bar->setValue(static_cast<int>(*c.progress * 1000));
                content_->addWidget(bar);
            }
            // Only the first of several lines is set as a heading. A single line gets the smaller
            // callout style.
            const bool first = i == 0 && c.lines.size() > 1;
            content_->addWidget(makeWrappedLabel(
                c.lines[i].first,
                first ? ViewFonts::style(St::body, W::medium) : ViewFonts::style(St::callout),
                c.lines[i].second, this));
        }
    }

private:
    BackupService& backups_;
    CardHeader* header_;
    QVBoxLayout* content_;
};

// Lists the security checks, each with a symbol for its level, a title, its state and a wrapped
// detail. Unlike BackupCard it listens to its service itself, so its owner creates it once and
// leaves it alone.
class SecurityCard final : public Card {
public:
    SecurityCard(SecurityService& security, QWidget* parent) : Card(parent), security_(security) {
        header_ =
            new CardHeader("Security", "lock.shield", NamedColor::orange, std::nullopt, std::nullopt, this);
        body()->addWidget(header_);
        rows_ = new QVBoxLayout;
        rows_->setSpacing(8);
        body()->addLayout(rows_);
        connect(&security_.checks, &PublishedSignal::changed, this, [this] { refresh(); });
        // Asked for after the connection is made, so that results published from here on reach
        // refresh(). The call below then draws what is known now, which may be just the
        // "Checking…" line.
        security_.refresh(false);
        refresh();
    }

private:
    void refresh() {
        const auto& checks = security_.checks();
        header_->setTint(OR::securityAllGood(checks) ? NamedColor::green : NamedColor::orange);
        clearLayout(rows_);
        // An empty list is taken as "no results yet" and not as "nothing wrong", hence the waiting
        // text in place of an empty card.
        if (checks.empty()) {
            rows_->addWidget(makeLabel("Checking…", ViewFonts::style(St::body), NamedColor::secondary, this));
            return;
        }
        for (const auto& c : checks) {
            auto* h = new QHBoxLayout;
            h->setSpacing(10);
            const auto [symbol, tint] = OR::levelSymbol(c.level);
            h->addWidget(new SymbolView(symbol, tint, 16, this), 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            auto* line = new QHBoxLayout;
            line->addWidget(
                makeLabel(c.title(), ViewFonts::style(St::body, W::medium), NamedColor::primary, this));
            line->addStretch(1);
            line->addWidget(makeLabel(c.state, ViewFonts::style(St::body), NamedColor::secondary, this));
            texts->addLayout(line);
            texts->addWidget(
                makeWrappedLabel(c.detail, ViewFonts::style(St::callout), NamedColor::secondary, this));
            h->addLayout(texts, 1);
            rows_->addLayout(h);
        }
    }

    SecurityService& security_;
    CardHeader* header_;
    QVBoxLayout* rows_;
};

// Lays the backup and security cards out in a grid. The security card lives as long as this
// widget, while the backup card comes and goes with OR::showsBackupCard().
class OverviewStatusCards final : public QWidget {
public:
    OverviewStatusCards(SecurityService& security, BackupService& backups, QWidget* parent)
        : QWidget(parent), backups_(backups) {
        const double scale = ViewScale::uiScale();
        grid_ = new AdaptiveGridLayout(300 * scale, 520 * scale, ViewScale::di(14), this);
        security_ = new SecurityCard(security, this);
        connect(&backups_.info, &PublishedSignal::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // Handles three cases: the backup card is wanted and missing, present and unwanted, or present
    // and wanted. Only the last needs backup_->refresh(), since a new card fills itself in its
    // constructor.
    void refresh() {
        const bool shows = OR::showsBackupCard(backups_.info());
        if (shows && !backup_) {
            backup_ = new BackupCard(backups_, this);
        } else if (!shows && backup_) {
            // Deleting the widget also takes it out of the grid and runs the destructor that
            // reports cardDisappeared(). The pointer must be cleared at once, as it is what the
            // next refresh() tests.
            delete backup_;
            backup_ = nullptr;
        } else if (backup_) {
            backup_->refresh();
        }
        while (grid_->count() > 0) delete grid_->takeAt(0);
        // The loop above deleted only the layout items; the cards themselves are still children of
        // this widget. Adding them again in a fixed order keeps the backup card ahead of the
        // security card, even when it was created later.
        if (backup_) grid_->addWidget(backup_);
        grid_->addWidget(security_);
    }

    BackupService& backups_;
    AdaptiveGridLayout* grid_;
    BackupCard* backup_ = nullptr;
    SecurityCard* security_;
};

}  // namespace

// Builds the parts that stay: title, search field, switch, Rescan button and an empty body_. What
// depends on the scan goes into bodyLayout_, which rebuild() can clear without the search field
// losing its text or focus.
StartupItemsView::StartupItemsView(StartupItemsService& startup, DesktopActions& desktop, Defaults& defaults,
                                   QWidget* parent)
    : QScrollArea(parent), startup_(startup), desktop_(desktop), defaults_(defaults) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    const int pad = ViewScale::di(20);
    column_->setContentsMargins(pad, pad, pad, pad);
    column_->setSpacing(ViewScale::di(16));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = makeLabel("", ViewFonts::style(St::title2, W::semibold), NamedColor::primary, content);
    subtitle_ = makeLabel("", ViewFonts::style(St::body), NamedColor::secondary, content);
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    column_->addLayout(texts);
    // The search field, the switch and Rescan in a row of their own under the title, so the field has room
    // for its whole prompt without pushing the page sideways.
    auto* controls = new QHBoxLayout;
    search_ = new QLineEdit(content);
    search_->setPlaceholderText(QStringLiteral("Search startup items"));
    search_->setClearButtonEnabled(true);
    // Room for the whole prompt beside the clear button and the frame.
    search_->setMinimumWidth(search_->fontMetrics().horizontalAdvance(search_->placeholderText()) +
                             ViewScale::di(48));
    controls->addWidget(search_, 1);
    showApple_ = new QCheckBox(QStringLiteral("Show system items"), content);
    // Set before toggled is connected, so restoring the saved choice neither writes it back nor
    // calls rebuild() while bodyLayout_ does not exist yet.
    showApple_->setChecked(defaults_.getBool(SR::showAppleKey, false));
    controls->addWidget(showApple_);
    auto* rescan = new QPushButton(QStringLiteral("Rescan"), content);
    controls->addWidget(rescan);
    column_->addLayout(controls);

    body_ = new QWidget(content);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(ViewScale::di(16));
    column_->addWidget(body_);
    column_->addStretch(1);
    setWidget(content);

    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(showApple_, &QCheckBox::toggled, this, [this](bool on) {
        defaults_.setBool(SR::showAppleKey, on);
        rebuild();
    });
    connect(rescan, &QPushButton::clicked, this, [this] { startup_.scan(); });
    connect(&startup_.list, &PublishedSignal::changed, this, [this] { rebuild(); });
    // Comes after the connection to startup_.list, so a scan's result reaches rebuild(). The
    // direct call below shows either the list already known or the busy bar.
    startup_.scanUnlessKnown();
    rebuild();
}

// Redraws the header and the whole body from the service's list. It runs after a scan, at each
// change of the search text and when the switch is toggled, so it must work with a list that has
// not been scanned yet.
void StartupItemsView::rebuild() {
    const auto& items = startup_.list().items;
    const bool showApple = showApple_->isChecked();
    const auto shown = SR::visible(items, showApple);
    // The header counts follow the switch but not the search. With 12 visible items and a search
    // that matches 2, the title is still made from 12.
    const auto running =
        std::count_if(shown.begin(), shown.end(), [](const StartupItem& i) { return i.isRunning; });
    title_->setText(QString::fromStdString(SR::headerTitle(shown.size())));
    subtitle_->setText(QString::fromStdString(SR::headerSubtitle(static_cast<std::size_t>(running))));
    clearLayout(bodyLayout_);
    // Gets the full list and not `shown`, so leftovers hidden by the switch or the search still
    // reach the summary.
    if (auto* summary = orphanSummaryCard(items, body_)) bodyLayout_->addWidget(summary);
    if (startup_.list().scannedAt)
        if (const auto note =
                SR::servicesNote(startup_.list().systemServicesListed, startup_.list().userServicesListed)) {
            auto* holder = new QWidget(body_);
            holder->setObjectName(QStringLiteral("servicesNote"));
            auto* h = new QHBoxLayout(holder);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(6);
            const QFont font = ViewFonts::style(St::callout);
            h->addWidget(new SymbolView("exclamationmark.triangle", NamedColor::orange,
                                        QFontMetrics(font).height(), holder),
                         0, Qt::AlignTop);
            h->addWidget(makeWrappedLabel(*note, font, NamedColor::secondary, holder), 1);
            bodyLayout_->addWidget(holder);
        }
    if (!startup_.list().scannedAt) {
        // Until the first scan ends: a busy bar across the page, in a place as tall as a few cards.
        auto* waiting = new QWidget(body_);
        waiting->setObjectName(QStringLiteral("startupProgress"));
        waiting->setMinimumHeight(ViewScale::di(160));
        auto* centred = new QVBoxLayout(waiting);
        centred->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(waiting);
        // An equal minimum and maximum puts QProgressBar into its busy state, as the length of a
        // scan is not known.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        centred->addWidget(busy, 0, Qt::AlignVCenter);
        bodyLayout_->addWidget(waiting);
        return;
    }
    // SR::groups() gets the unfiltered items together with both filters, the switch and the search
    // text, and returns what is left by owner. The cards appear in the order it gives.
    for (const auto& group : SR::groups(items, showApple, search_->text().toStdString())) {
        auto* card = new Card(body_);
        auto* head = new QHBoxLayout;
        head->setSpacing(10);
        head->addWidget(ownerIcon(group.bundle, 24, card));
        head->addWidget(makeLabel(group.owner, ViewFonts::style(St::headline), NamedColor::primary, card), 1);
        card->body()->addLayout(head);
        for (const auto& item : group.items) card->body()->addWidget(row(item, card));
        bodyLayout_->addWidget(card);
    }
}

// Builds the widget of one item: status dot, texts and badges, the leftover note if it is an
// orphan, and a checkbox or an administrator menu at the right. The handlers capture copies of the
// item, path or command, because the reference passed in belongs to a list that a later scan may
// replace.
QWidget* StartupItemsView::row(const StartupItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 3, 0, 3);
    h->setSpacing(10);
    const auto& palette = ViewPalette::current();
    QColor dotColor =
        item.isRunning ? palette.named(NamedColor::green) : palette.named(NamedColor::secondary);
    // Scales the colour's own alpha instead of setting a fixed one, so a palette colour that is
    // already half transparent, 0.5, ends at 0.15.
    if (!item.isRunning) dotColor.setAlphaF(dotColor.alphaF() * 0.3);
    auto* dot = new ColorDot(dotColor, 8, row);
    // Qt tooltips render text that looks like markup, so the status is escaped to keep a "<" in it
    // from starting a tag.
    dot->setToolTip(QString::fromStdString(SR::statusHelp(item)).toHtmlEscaped());
    h->addWidget(dot, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(item.label, ViewFonts::style(St::body, W::medium), NamedColor::primary, row));
    if (const auto sub = SR::subtitle(item)) {
        auto* l = makeLabel(*sub, ViewFonts::style(St::caption), NamedColor::secondary, row);
        l->setMaximumWidth(ViewScale::di(520));
        // Shortened only after the label exists, since the cut is measured with the label's own
        // font. Cutting in the middle keeps both ends of a long text readable, and the width is
        // the same scaled 520 as the maximum above.
        l->setText(
            l->fontMetrics().elidedText(QString::fromStdString(*sub), Qt::ElideMiddle, ViewScale::di(520)));
        texts->addWidget(l);
    }
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    for (const auto& b : SR::badges(item)) badges->addWidget(badge(b, row));
    badges->addStretch(1);
    texts->addLayout(badges);
    if (item.orphan) {
        auto* note = new QVBoxLayout;
        note->setSpacing(4);
        auto* badgeLine = new QHBoxLayout;
        badgeLine->addWidget(new SymbolView("exclamationmark.triangle.fill", NamedColor::orange, 12, row));
        badgeLine->addWidget(makeLabel(item.orphan->badge(), ViewFonts::style(St::caption, W::semibold),
                                       NamedColor::orange, row));
        badgeLine->addStretch(1);
        note->addLayout(badgeLine);
        note->addWidget(makeWrappedLabel(item.orphan->explanation(), ViewFonts::style(St::caption),
                                         NamedColor::secondary, row));
        auto* actions = new QHBoxLayout;
        // The button appears only if the item can be removed given the service's folders.
        // Otherwise a line of text takes its place, so the note still says why there is nothing to
        // press.
        if (OrphanedItems::canRemove(item, startup_.folders())) {
            auto* trash = new QPushButton(QStringLiteral("Move to Trash…"), row);
            connect(trash, &QPushButton::clicked, this, [this, item] { askTrash(item); });
            actions->addWidget(trash);
        } else {
            actions->addWidget(makeLabel("Removing it needs an administrator.", ViewFonts::style(St::caption),
                                         NamedColor::secondary, row));
        }
        if (item.plistPath) {
            auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), row);
            const auto path = *item.plistPath;
            connect(reveal, &QPushButton::clicked, this,
                    [this, path] { revealInFileManager(desktop_, path); });
            actions->addWidget(reveal);
        }
        actions->addStretch(1);
        note->addLayout(actions);
        texts->addLayout(note);
    }
    h->addLayout(texts, 1);

    if (item.canToggle()) {
        auto* toggle = new QCheckBox(row);
        toggle->setChecked(!item.isDisabled);
        // The box shows the scanned state until a scan publishes another.
        connect(toggle, &QCheckBox::clicked, this, [this, toggle, item](bool on) {
            // clicked arrives after Qt has flipped the box, so `on` is the wanted state and the
            // flip is undone before the question. For an item that is off, `on` is true, the box
            // goes back to unchecked, and only a yes leads to apply(item, true). A no or a failed
            // change then needs no undo. setChecked() does not emit clicked, so this handler is
            // not entered again.
            toggle->setChecked(!on);
            if (askConfirmation(on ? SR::turnOn(item) : SR::turnOff(item), this)) apply(item, on);
        });
        h->addWidget(toggle, 0, Qt::AlignTop);
    } else {
        // Items that cannot be switched from here get a menu instead of a checkbox. Its first
        // entry only copies a command to the clipboard; nothing is run by the page.
        auto* admin = new QToolButton(row);
        admin->setText(QString::fromUtf8(SR::turnOffMenuButton));
        admin->setPopupMode(QToolButton::InstantPopup);
        admin->setToolTip(QStringLiteral(
            "System-wide items need an administrator. Copy the command and run it in Terminal."));
        auto* menu = new ChoiceMenu(admin);
        const auto command = StartupItemsScanner::adminCommand(item, startup_.folders());
        menu->addAction(QString::fromStdString(SR::adminMenuTitle(item)), this, [command] {
            QGuiApplication::clipboard()->setText(QString::fromStdString(command));
        });
        if (item.plistPath) {
            const auto path = *item.plistPath;
            menu->addAction(QStringLiteral("Show in File Manager"), this,
                            [this, path] { revealInFileManager(desktop_, path); });
        }
        admin->setMenu(menu);
        h->addWidget(admin, 0, Qt::AlignTop);
    }
    if (item.isDisabled) {
        // The effect covers the row with all its children, so the checkbox or menu is dimmed as
        // well, but it still takes clicks. The row owns the effect once it is set.
        auto* effect = new QGraphicsOpacityEffect(row);
        effect->setOpacity(0.55);
        row->setGraphicsEffect(effect);
    }
    return row;
}

// Hands the change to the service and touches no widget. The row changes when the service
// publishes a new list, and the callback only reports a failure.
void StartupItemsView::apply(const StartupItem& item, bool enabled) {
    // The callback may run after the page is gone. QPointer turns null when the page is destroyed,
    // so the test in the callback keeps it from using a dead object.
    QPointer<StartupItemsView> self(this);
    startup_.setEnabled(item, enabled, [self](const std::optional<std::string>& error) {
        if (self) self->showError(error);
    });
}

// Asks first and does nothing on a no. The reply is guarded by a QPointer in the same way as in
// apply().
void StartupItemsView::askTrash(const StartupItem& item) {
    if (!askConfirmation(SR::trashConfirmation(item), this)) return;
    QPointer<StartupItemsView> self(this);
    startup_.trash(item, [self](const std::optional<std::string>& error) {
        if (self) self->showError(error);
    });
}

void StartupItemsView::showError(const std::optional<std::string>& error) {
    // No error means success, and success needs no message.
    if (!error) return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Could not change it"),
                    QString::fromStdString(*error), QMessageBox::Ok, this);
    // The error text comes from the service and may contain characters such as "<"; plain text
    // shows them as they are.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Stores factories that build the page and the cards when the registry asks for them. Copying
// `status` copies its references and not the services, so the services, `desktop` and `defaults`
// must all outlive the registered factories.
void registerStatusViews(PageRegistry& pages, const StatusTopics& status, DesktopActions& desktop,
                         Defaults& defaults) {
    pages.registerPage("startup", [status, &desktop, &defaults](QWidget* parent) {
        return new StartupItemsView(status.startupItems, desktop, defaults, parent);
    });
    // The snapshot is ignored here and in the next card: both read their services directly and
    // redraw on those services' own signals.
    pages.registerCard("PrivacyBanner", [status](const SystemSnapshot&, QWidget* parent) {
        return new PrivacyBanner(status.privacy, parent);
    });
    pages.registerCard("OverviewStatusCards", [status](const SystemSnapshot&, QWidget* parent) {
        return new OverviewStatusCards(status.security, status.backups, parent);
    });
}

}  // namespace korvista
