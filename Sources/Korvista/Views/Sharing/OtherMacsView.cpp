/*
 * Shows the page of other computers and opens its sheets. The constructor builds the fixed parts
 * once; rebuild() then refills the found rows and the card grid whenever the model reports a
 * change or the width calls for another number of columns. A choice on a card travels through a
 * queued call to perform(), which opens a sheet or asks before removing, and the model's change
 * signal brings the result back into rebuild(). At most one sheet is tracked, by sheet_ and its
 * identity sheetId_, and rebuilding does not touch it.
 */
#include "Korvista/Views/Sharing/OtherMacsView.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>

#include "Korvista/Sharing/RemoteMachines.hpp"
#include "Korvista/Views/Components/ChoiceMenu.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Sharing/AddServerSheet.hpp"
#include "Korvista/Views/Sharing/PairSheet.hpp"
#include "Korvista/Views/Sharing/RenameSheet.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

namespace R = OtherMacsRules;
using St = AppFont::Style;
using W = AppFont::Weight;

}  // namespace

OtherMacsView::OtherMacsView(RemoteMachines& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setObjectName(QStringLiteral("OtherMacsView"));
    // Has to come first: widget() on the next line returns the content that pageColumn() installs,
    // and the parts below use it as their parent.
    auto* column = pageColumn(this);
    QWidget* content = widget();

    auto* header = new QHBoxLayout;
    header->addWidget(
        makeWrappedLabel(std::string(R::intro), ViewFonts::style(St::body), NamedColor::secondary, content),
        1, Qt::AlignTop);
    auto* add = new QToolButton(content);
    add->setObjectName(QStringLiteral("AddMenu"));
    add->setText(QStringLiteral("Add"));
    add->setIcon(QIcon(Symbols::pixmap("plus", 14, ViewPalette::current().named(NamedColor::primary))));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setPopupMode(QToolButton::InstantPopup);
    add->setToolTip(escapedToolTip(std::string(R::addHelp)));
    auto* menu = new ChoiceMenu(add);
    menu->addAction(QString::fromUtf8(R::addServerItem.data(), R::addServerItem.size()), this, [this] {
        openSheet({R::SheetKind::Kind::addServer, {}, {}});
    });
    menu->addAction(QString::fromUtf8(R::addMacItem.data(), R::addMacItem.size()), this, [this] {
        openSheet({R::SheetKind::Kind::addMac, {}, {}});
    });
    add->setMenu(menu);
    header->addWidget(add, 0, Qt::AlignTop);
    column->addLayout(header);
    discoveryNote_ = makeWrappedLabel(std::string(R::discoveryOffNote), ViewFonts::style(St::callout),
                                      NamedColor::orange, content);
    column->addWidget(discoveryNote_);

    auto* found = new Card(content);
    found->body()->addWidget(new CardHeader(std::string(R::foundTitle), "dot.radiowaves.left.and.right",
                                            NamedColor::secondary, std::nullopt, std::string(), found));
    // The rows have a container of their own, so rebuild() can clear them without losing the
    // card's header.
    auto* rows = new QWidget(found);
    foundRows_ = new QVBoxLayout(rows);
    foundRows_->setContentsMargins(0, 0, 0, 0);
    found->body()->addWidget(rows);
    found_ = found;
    column->addWidget(found_);

    empty_ = new QWidget(content);
    empty_->setMinimumHeight(260);
    auto* e = new QVBoxLayout(empty_);
    e->setAlignment(Qt::AlignCenter);
    e->addWidget(new SymbolView("desktopcomputer", NamedColor::secondary, 40, empty_), 0, Qt::AlignHCenter);
    e->addWidget(makeLabel(std::string(R::emptyTitle), ViewFonts::style(St::title2, W::semibold),
                           NamedColor::primary, empty_),
                 0, Qt::AlignHCenter);
    emptyText_ = makeWrappedLabel(std::string(R::emptyText), ViewFonts::style(St::body),
                                  NamedColor::secondary, empty_);
    emptyText_->setAlignment(Qt::AlignHCenter);
    emptyText_->setMaximumWidth(460);
    e->addWidget(emptyText_, 0, Qt::AlignHCenter);
    auto* addServer =
        new QPushButton(QString::fromUtf8(R::addServerItem.data(), R::addServerItem.size()), empty_);
    connect(addServer, &QPushButton::clicked, this, [this] {
        openSheet({R::SheetKind::Kind::addServer, {}, {}});
    });
    e->addWidget(addServer, 0, Qt::AlignHCenter);
    column->addWidget(empty_);

    grid_ = new QWidget(content);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setSpacing(ViewScale::di(14));
    column->addWidget(grid_);

    footer_ = new QWidget(content);
    auto* f = new QVBoxLayout(footer_);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(2);
    notify_ = new QCheckBox(QString::fromUtf8(R::notifyToggle.data(), R::notifyToggle.size()), footer_);
    connect(notify_, &QCheckBox::toggled, this, [this](bool on) {
        // Writes only a real difference, so bringing the box in line with the model does not cause
        // another change in the model.
        if (on != model_.core().notifyOffline()) model_.core().setNotifyOffline(on);
    });
    f->addWidget(notify_);
    f->addWidget(
        makeLabel(std::string(R::notifyNote), ViewFonts::style(St::caption), NamedColor::secondary, footer_));
    column->addWidget(footer_);
    column->addStretch(1);

    // The parts above must exist by now, since rebuild() uses them without checks. The direct call
    // fills the page for the first time, before any signal.
    connect(&model_, &RemoteMachines::changed, this, &OtherMacsView::rebuild);
    rebuild();
}

// Covers a view destroyed while on screen. By the time the base class is destroyed, this class's
// hideEvent() can no longer be reached, and the core would go on counting the page as shown. The
// model must therefore outlive the view.
OtherMacsView::~OtherMacsView() {
    if (appeared_) model_.core().pageDisappeared();
}

// Show events can repeat without a hide between them. The flag, shared with hideEvent() and the
// destructor, pairs one pageAppeared() with one pageDisappeared().
void OtherMacsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    model_.core().pageAppeared();
}

void OtherMacsView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    if (!appeared_) return;
    appeared_ = false;
    model_.core().pageDisappeared();
}

// Resizing sends many events, and rebuilding makes new cards, so it happens only when the column
// count differs. With a viewport of 800 and a padding of 20, the rule gets 760. rebuild() stores
// the new count, which ends the difference.
void OtherMacsView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const int pad = ViewScale::di(20);
    const int wanted = R::columns(viewport()->width() - 2 * pad, ViewScale::d(14));
    if (wanted != columns_) rebuild();
}

// Recreates the rows and cards from the core's current lists instead of comparing old with new.
// Pointers to a row or card are therefore not valid across a call.
void OtherMacsView::rebuild() {
    const auto& core = model_.core();
    const auto parts = R::pageParts(core.machines().size(), core.discovered().size());
    clearLayout(foundRows_);
    for (const auto& name : core.discovered()) {
        // Made without a parent; adding it to foundRows_ below gives it one, and with it an owner.
        auto* row = new QWidget;
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(10);
        r->addWidget(new SymbolView("desktopcomputer", NamedColor::secondary, 15, row));
        r->addWidget(makeLabel(name, ViewFonts::style(St::callout, W::medium), NamedColor::primary, row));
        r->addStretch(1);
        auto* pair = new QPushButton(QStringLiteral("Pair…"), row);
        // The name is captured by value, because the list it comes from can change before the
        // button is clicked.
        connect(pair, &QPushButton::clicked, this, [this, name] {
            openSheet({R::SheetKind::Kind::pair, name, {}});
        });
        r->addWidget(pair);
        foundRows_->addWidget(row);
    }
    found_->setVisible(parts.found);
    empty_->setVisible(parts.empty);
    emptyText_->setText(QString::fromStdString(std::string(R::emptyDescription(core.discoveryOff()))));
    // Hidden on an empty page, where the text set above already takes the state of discovery into
    // account; otherwise the same notice could stand there twice.
    discoveryNote_->setVisible(core.discoveryOff() && !parts.empty);
    footer_->setVisible(parts.footer);
    {
        // Setting the box emits toggled, which is meant for clicks by the user. The block ends
        // with the braces, so later clicks are heard again.
        const QSignalBlocker block(notify_);
        notify_->setChecked(core.notifyOffline());
    }

    clearLayout(gridLayout_);
    const int pad = ViewScale::di(20);
    // Computed here too, since a model change or the first fill arrives without a resize. The
    // count must be at least 1, because the placement below divides by it.
    columns_ = R::columns(viewport()->width() - 2 * pad, ViewScale::d(14));
    // Read once, so the footers of all cards are measured from the same moment.
    const double now = Clock::system().now();
    int index = 0;
    for (const auto& machine : core.machines()) {
        std::optional<RemoteLive> live;
        if (const auto it = core.live().find(machine.id); it != core.live().end()) live = it->second;
        // The handler keeps its own copy of the machine. The queued action then still has its
        // record if the list has changed by the time it runs.
        auto* card = new MachineCard(machine, live, now, [this, machine](MachineCard::Action action) {
            // Later: the card that called is rebuilt by the change this action may cause.
            QMetaObject::invokeMethod(
                this, [this, machine, action] { perform(machine, action); }, Qt::QueuedConnection);
        });
        // Fills row by row: with 2 columns, the fifth card has index 4 and lands in row 2, column
        // 0, both counted from 0.
        gridLayout_->addWidget(card, index / columns_, index % columns_, Qt::AlignTop);
        ++index;
    }
    for (int c = 0; c < columns_; ++c) gridLayout_->setColumnStretch(c, 1);
}

// Pairing again passes the saved machine along with its name, while pairing from the found list
// passes a name alone; the sheet can tell the two apart by that.
void OtherMacsView::perform(const RemoteMachine& machine, MachineCard::Action action) {
    switch (action) {
        case MachineCard::Action::pairAgain:
            openSheet({R::SheetKind::Kind::pair, machine.name, machine});
            break;
        case MachineCard::Action::rename: openSheet({R::SheetKind::Kind::rename, {}, machine}); break;
        case MachineCard::Action::remove: confirmRemoval(machine); break;
    }
}

// The machine must stay valid through the question and the removal, which can trigger a rebuild.
// perform() meets this by passing on the copy held in the queued call.
bool OtherMacsView::confirmRemoval(const RemoteMachine& machine) {
    if (!askConfirmation(
            AppListRules::confirmation(R::removeTitle(machine), R::removeMessage(machine), "Remove"), this))
        return false;
    model_.core().remove(machine);
    return true;
}

void OtherMacsView::openSheet(const R::SheetKind& request) {
    const std::string id = request.id();
    // A repeated request leaves the open sheet alone, with whatever has been typed into it.
    // Another identity closes it and opens a new one.
    if (sheet_ && sheetId_ == id) return;
    if (sheet_) sheet_->close();
    QDialog* sheet = nullptr;
    switch (request.kind) {
        case R::SheetKind::Kind::pair:
            sheet = new PairSheet(model_, request.name, request.machine, this);
            break;
        case R::SheetKind::Kind::addMac:
            sheet = new PairSheet(model_, std::nullopt, std::nullopt, this);
            break;
        case R::SheetKind::Kind::addServer: sheet = new AddServerSheet(model_, this); break;
        // A rename request must carry a machine, as it is dereferenced unchecked; perform() fills
        // it in.
        case R::SheetKind::Kind::rename: sheet = new RenameSheet(model_, *request.machine, this); break;
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // The sheet that finishes may no longer be the tracked one. Comparing first keeps a late
        // signal from an old sheet from clearing the entry of its successor.
        if (sheet_ == sheet) {
            sheet_ = nullptr;
            sheetId_.reset();
        }
    });
    sheet_ = sheet;
    sheetId_ = id;
    // open() is modal to the window but returns at once, unlike exec(). The pointer and identity
    // are set before it, so they are in place when the sheet appears.
    sheet->open();
}

void OtherMacsView::renderSnapshots(const std::string& folder, RemoteMachines& model,
                                    const std::function<void(QWidget*, const std::string&)>& save) {
    const auto render = [&](QDialog* sheet, const char* file) {
        sheet->adjustSize();
        // adjustSize() limits a window to a part of the screen, so the second step restores the
        // full size the content asks for.
        sheet->resize(sheet->sizeHint());
        // These sheets are never shown, and showing is what normally applies the style; without
        // this the picture could be drawn unstyled.
        sheet->ensurePolished();
        save(sheet, folder + "/" + file);
        // The sheets have no parent and are freed here, so save must be done with the widget when
        // it returns.
        delete sheet;
    };
    render(new AddServerSheet(model), "othermacs-add-server.png");
    render(new PairSheet(model, std::string("Studio"), std::nullopt), "othermacs-pair.png");
    render(new PairSheet(model, std::nullopt, std::nullopt), "othermacs-add-mac.png");
}

// The factory keeps a reference to the model and makes a new view at each call, so the model must
// live as long as the registry can create pages.
void registerOtherMacsViews(PageRegistry& pages, RemoteMachines& model) {
    pages.registerPage("otherMacs", [&model](QWidget* parent) { return new OtherMacsView(model, parent); });
}

}  // namespace korvista
