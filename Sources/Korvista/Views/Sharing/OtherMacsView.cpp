#include "Korvista/Views/Sharing/OtherMacsView.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvista/Sharing/RemoteMachines.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {
namespace {

namespace R = OtherMacsRules;
using St = AppFont::Style;
using W = AppFont::Weight;

QWidget* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 8);
    bar->hide();
    return bar;
}

// The title, the body and the button row of a sheet, at its fixed width.
QVBoxLayout* sheetFrame(QDialog* sheet, int width, const std::string& title) {
    sheet->setModal(true);
    sheet->setFixedWidth(width);
    sheet->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* heading =
        makeWrappedLabel(title, ViewFonts::style(St::title3, W::semibold), NamedColor::primary, sheet);
    heading->setFixedWidth(width - 40);
    column->addWidget(heading);
    return column;
}

// A sheet's button row: the busy indicator when given, then Cancel at the right; the sheet adds its own
// buttons after it.
QHBoxLayout* buttonRow(QDialog* sheet, QWidget* busy) {
    auto* buttons = new QHBoxLayout;
    if (busy) buttons->addWidget(busy);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(cancel);
    return buttons;
}

QLabel* errorLabel(QWidget* parent, int width) {
    auto* label = makeWrappedLabel("", ViewFonts::style(St::callout), NamedColor::red, parent);
    label->setFixedWidth(width - 40);
    label->hide();
    return label;
}

class Meter final : public QWidget {
public:
    Meter(const R::Meter& meter, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        auto* row = new QHBoxLayout;
        row->addWidget(makeLabel(meter.label, ViewFonts::style(St::callout), NamedColor::secondary, this));
        row->addStretch(1);
        row->addWidget(makeLabel(meter.value, ViewFonts::style(St::callout, W::medium, true),
                                 NamedColor::primary, this));
        column->addLayout(row);
        auto* bar = new UsageBar(meter.fraction.value_or(0), meter.tint, this);
        if (!meter.fraction) {
            auto* faded = new QGraphicsOpacityEffect(bar);
            faded->setOpacity(0.3);
            bar->setGraphicsEffect(faded);
        }
        column->addWidget(bar);
    }
};

QWidget* figureTile(const R::Figure& figure, QWidget* parent) {
    auto* tile = new QWidget(parent);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(new SymbolView(figure.symbol, NamedColor::secondary, 13, tile));
    row->addWidget(makeLabel(figure.value, ViewFonts::style(St::callout, std::nullopt, true),
                             NamedColor::primary, tile));
    tile->setToolTip(escapedToolTip(figure.help));
    return tile;
}

QWidget* appColumn(const R::AppColumn& c, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(
        makeLabel(c.title, ViewFonts::style(St::caption, W::semibold), NamedColor::secondary, box));
    for (const auto& [name, value] : c.rows) {
        auto* row = new QHBoxLayout;
        // A long name ends in an ellipsis, not cut off mid-letter; the tooltip holds it whole.
        auto* label = new StorageWidgets::ElidedLabel(name, ViewFonts::style(St::callout),
                                                      NamedColor::primary, box, Qt::ElideRight);
        label->setToolTip(escapedToolTip(name));
        row->addWidget(label, 1);
        row->addSpacing(4);
        row->addWidget(
            makeLabel(value, ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary, box));
        column->addLayout(row);
    }
    column->addStretch(1);
    return box;
}

// Wraps a part of the card so it can fade while the machine does not answer.
QWidget* faded(QWidget* part, double opacity) {
    if (opacity < 1) {
        auto* effect = new QGraphicsOpacityEffect(part);
        effect->setOpacity(opacity);
        part->setGraphicsEffect(effect);
    }
    return part;
}

}  // namespace

MachineCard::MachineCard(const RemoteMachine& machine, const std::optional<RemoteLive>& live, double now,
                         std::function<void(Action)> perform, QWidget* parent)
    : Card(parent) {
    setObjectName(QStringLiteral("MachineCard"));
    // Header: symbol, name and subtitle, badge, menu.
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new SymbolView(R::icon(machine, live), NamedColor::secondary, 22, header);
    icon->setFixedWidth(30);
    row->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name = makeLabel(machine.name, ViewFonts::style(St::headline), NamedColor::primary, header);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name);
    const std::string subtitle = R::subtitle(machine, live);
    if (!subtitle.empty()) {
        auto* line = makeLabel(subtitle, ViewFonts::style(St::caption), NamedColor::secondary, header);
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->setToolTip(escapedToolTip(machine.address()));
        names->addWidget(line);
    }
    row->addLayout(names, 1);
    row->addSpacing(4);
    const auto badge = R::badge(live);
    auto* badgeBox = new QWidget(header);
    auto* badgeRow = new QHBoxLayout(badgeBox);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(4);
    badgeRow->addWidget(new ColorDot(ViewPalette::current().named(badge.color), 7, badgeBox));
    badgeRow->addWidget(
        makeLabel(badge.word, ViewFonts::style(St::caption, W::medium), NamedColor::secondary, badgeBox));
    row->addWidget(badgeBox);
    auto* menuButton = new QToolButton(header);
    menuButton->setObjectName(QStringLiteral("MachineMenu"));
    menuButton->setAutoRaise(true);
    menuButton->setIcon(
        QIcon(Symbols::pixmap("ellipsis.circle", 16, ViewPalette::current().named(NamedColor::secondary))));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(menuButton);
    if (machine.kind == RemoteMachine::Kind::mac)
        menu->addAction(QStringLiteral("Pair Again…"), this, [perform] { perform(Action::pairAgain); });
    menu->addAction(QStringLiteral("Rename…"), this, [perform] { perform(Action::rename); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Remove…"), this, [perform] { perform(Action::remove); });
    menuButton->setMenu(menu);
    row->addWidget(menuButton);
    body()->addWidget(header);

    if (R::banner(live)) {
        auto* banner = new QWidget(this);
        auto* b = new QHBoxLayout(banner);
        b->setContentsMargins(0, 0, 0, 0);
        b->addWidget(new SymbolView("key", NamedColor::orange, 14, banner));
        b->addWidget(
            makeLabel(std::string(R::bannerText), ViewFonts::style(St::callout), NamedColor::orange, banner));
        b->addStretch(1);
        auto* again = new QPushButton(QStringLiteral("Pair Again…"), banner);
        connect(again, &QPushButton::clicked, this, [perform] { perform(Action::pairAgain); });
        b->addWidget(again);
        body()->addWidget(banner);
    }

    switch (R::middle(live)) {
        case R::Middle::connecting: {
            auto* connecting = new QWidget(this);
            auto* c = new QHBoxLayout(connecting);
            c->setContentsMargins(0, 0, 0, 0);
            c->setSpacing(8);
            auto* spin = spinner(connecting);
            spin->show();
            c->addWidget(spin);
            c->addWidget(
                makeLabel("Connecting…", ViewFonts::style(St::callout), NamedColor::secondary, connecting));
            c->addStretch(1);
            body()->addWidget(connecting);
            break;
        }
        case R::Middle::status: {
            const RemoteStatus& status = *live->status;
            const double opacity = R::statusOpacity(live);
            auto* meters = new QWidget(this);
            auto* m = new QVBoxLayout(meters);
            m->setContentsMargins(0, 0, 0, 0);
            m->setSpacing(ViewScale::di(8));
            for (const auto& meter : R::meters(machine.kind, status)) m->addWidget(new Meter(meter, meters));
            body()->addWidget(faded(meters, opacity));

            // Uptime ends the first row; temperature and battery move below it when a single row does not
            // fit.
            auto* figures = new QWidget(this);
            auto* f = new QVBoxLayout(figures);
            f->setContentsMargins(0, 0, 0, 0);
            f->setSpacing(ViewScale::di(6));
            auto* first = new QHBoxLayout;
            first->setSpacing(ViewScale::di(12));
            auto* second = new QHBoxLayout;
            second->setSpacing(ViewScale::di(12));
            QWidget* uptime = nullptr;
            std::vector<QWidget*> extras;
            for (const auto& figure : R::figures(status)) {
                QWidget* tile = figureTile(figure, figures);
                if (figure.slot == R::Figure::Slot::uptime)
                    uptime = tile;
                else if (figure.slot == R::Figure::Slot::temperature ||
                         figure.slot == R::Figure::Slot::battery)
                    extras.push_back(tile);
                else
                    first->addWidget(tile);
            }
            int natural = 0;
            for (int i = 0; i < first->count(); ++i)
                natural += first->itemAt(i)->widget()->sizeHint().width() + 12;
            for (auto* tile : extras) natural += tile->sizeHint().width() + 12;
            if (uptime) natural += uptime->sizeHint().width();
            const bool oneRow = natural <= 330 - 32;
            for (auto* tile : extras) (oneRow ? first : second)->addWidget(tile);
            first->addStretch(1);
            if (uptime) first->addWidget(uptime);
            f->addLayout(first);
            if (!oneRow && !extras.empty()) {
                second->addStretch(1);
                f->addLayout(second);
            }
            body()->addWidget(faded(figures, opacity));

            if (const auto apps = R::topApps(status)) {
                body()->addWidget(divider(this, 0.5));
                auto* columns = new QWidget(this);
                auto* c = new QHBoxLayout(columns);
                c->setContentsMargins(0, 0, 0, 0);
                c->setSpacing(ViewScale::di(16));
                c->addWidget(appColumn(apps->first, columns), 1);
                c->addWidget(appColumn(apps->second, columns), 1);
                body()->addWidget(faded(columns, opacity));
            }
            break;
        }
        case R::Middle::nothing: break;
    }

    const auto foot = R::footer(live, now);
    auto* footer = new QWidget(this);
    auto* fr = new QHBoxLayout(footer);
    fr->setContentsMargins(0, 0, 0, 0);
    fr->setSpacing(4);
    if (!foot.when.empty())
        fr->addWidget(makeLabel(foot.when, ViewFonts::style(St::caption), NamedColor::secondary, footer));
    if (foot.dot) fr->addWidget(makeLabel("·", ViewFonts::style(St::caption), NamedColor::secondary, footer));
    if (!foot.error.empty()) {
        auto* error = makeLabel(foot.error, ViewFonts::style(St::caption), NamedColor::secondary, footer);
        error->setObjectName(QStringLiteral("CardError"));
        error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        error->setToolTip(escapedToolTip(foot.error));
        fr->addWidget(error, 1);
    }
    fr->addStretch(0);
    body()->addWidget(footer);
}

PairSheet::PairSheet(RemoteMachines& model, std::optional<std::string> name,
                     std::optional<RemoteMachine> existing, QWidget* parent)
    : QDialog(parent), model_(model), name_(std::move(name)), existing_(std::move(existing)) {
    constexpr int width = 420;
    auto* column = sheetFrame(this, width, R::pairTitle(name_));
    if (!name_) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        address_ = new QLineEdit(this);
        address_->setObjectName(QStringLiteral("Address"));
        address_->setPlaceholderText(
            QString::fromUtf8(R::addressPlaceholder.data(), R::addressPlaceholder.size()));
        block->addWidget(address_);
        auto* note = makeWrappedLabel(std::string(R::addressNote), ViewFonts::style(St::caption),
                                      NamedColor::secondary, this);
        note->setFixedWidth(width - 40);
        block->addWidget(note);
        column->addLayout(block);
        connect(address_, &QLineEdit::textChanged, this, [this] { update(); });
    }
    auto* help = makeWrappedLabel(R::pairHelp(name_), ViewFonts::style(St::body), NamedColor::primary, this);
    help->setFixedWidth(width - 40);
    column->addWidget(help);
    code_ = new QLineEdit(this);
    code_->setObjectName(QStringLiteral("Code"));
    code_->setPlaceholderText(QStringLiteral("123456"));
    code_->setFont(ViewFonts::size(24, W::medium, AppFont::Design::monospaced));
    code_->setTextMargins(10, 6, 10, 6);
    column->addWidget(code_);
    error_ = errorLabel(this, width);
    column->addWidget(error_);
    spinner_ = spinner(this);
    auto* buttons = buttonRow(this, spinner_);
    pairButton_ = new QPushButton(QStringLiteral("Pair"), this);
    pairButton_->setDefault(true);
    connect(pairButton_, &QPushButton::clicked, this, [this] { pair(); });
    buttons->addWidget(pairButton_);
    column->addLayout(buttons);
    connect(code_, &QLineEdit::textChanged, this, [this] { update(); });
    connect(code_, &QLineEdit::returnPressed, this, [this] { pair(); });
    update();
}

QString PairSheet::errorText() const {
    return error_->isVisible() || !error_->isHidden() ? error_->text() : QString();
}

void PairSheet::update() {
    pairButton_->setEnabled(R::canPair(code_->text().toStdString(), working_, name_,
                                       address_ ? address_->text().toStdString() : ""));
    spinner_->setVisible(working_);
}

void PairSheet::showError(const std::optional<std::string>& error) {
    error_->setText(error ? plain(*error) : QString());
    error_->setVisible(error.has_value());
}

void PairSheet::pair() {
    const std::string code = code_->text().toStdString();
    if (R::digits(code).size() != 6 || working_) return;
    auto args = R::pairArguments(name_, existing_, address_ ? address_->text().toStdString() : "", code);
    if (auto* message = std::get_if<std::string>(&args)) {
        showError(*message);
        return;
    }
    working_ = true;
    showError(std::nullopt);
    update();
    QPointer<PairSheet> self(this);
    model_.core().pair(std::get<RemoteMachinesCore::PairArguments>(std::move(args)),
                       [self](std::optional<PairFailure> failure) {
                           if (!self) return;
                           self->working_ = false;
                           if (failure)
                               self->showError(failure->message());
                           else
                               self->accept();
                           self->update();
                       });
}

AddServerSheet::AddServerSheet(RemoteMachines& model, QWidget* parent) : QDialog(parent), model_(model) {
    constexpr int width = 460;
    auto* column = sheetFrame(this, width, std::string(R::addServerTitle));
    auto* text = makeWrappedLabel(std::string(R::addServerText), ViewFonts::style(St::body),
                                  NamedColor::primary, this);
    text->setFixedWidth(width - 40);
    column->addWidget(text);
    auto* form = new QFormLayout;
    address_ = new QLineEdit(this);
    address_->setPlaceholderText(QStringLiteral("http://server:9100/metrics"));
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Optional"));
    form->addRow(QStringLiteral("Address"), address_);
    form->addRow(QStringLiteral("Name"), name_);
    column->addLayout(form);
    auto* note = makeWrappedLabel(std::string(R::addServerNote), ViewFonts::style(St::caption),
                                  NamedColor::secondary, this);
    note->setFixedWidth(width - 40);
    column->addWidget(note);
    error_ = errorLabel(this, width);
    column->addWidget(error_);
    spinner_ = spinner(this);
    auto* buttons = buttonRow(this, spinner_);
    force_ = new QPushButton(QStringLiteral("Add Anyway"), this);
    force_->setAutoDefault(false);
    connect(force_, &QPushButton::clicked, this, [this] { add(true); });
    buttons->addWidget(force_);
    addButton_ = new QPushButton(QStringLiteral("Add"), this);
    addButton_->setDefault(true);
    connect(addButton_, &QPushButton::clicked, this, [this] { add(false); });
    buttons->addWidget(addButton_);
    column->addLayout(buttons);
    connect(address_, &QLineEdit::textChanged, this, [this] { update(); });
    update();
}

QString AddServerSheet::errorText() const {
    return error_->isHidden() ? QString() : error_->text();
}

void AddServerSheet::update() {
    addButton_->setEnabled(R::canAdd(address_->text().toStdString(), working_));
    force_->setVisible(canForce_);
    spinner_->setVisible(working_);
}

void AddServerSheet::add(bool force) {
    working_ = true;
    canForce_ = false;
    error_->hide();
    update();
    QPointer<AddServerSheet> self(this);
    model_.core().addServer(address_->text().toStdString(), name_->text().toStdString(), force,
                            [self](std::optional<AddFailure> failure) {
                                if (!self) return;
                                self->working_ = false;
                                if (failure) {
                                    const auto outcome = R::addFailure(*failure);
                                    self->canForce_ = outcome.canForce;
                                    self->error_->setText(plain(outcome.error));
                                    self->error_->show();
                                } else {
                                    self->accept();
                                }
                                self->update();
                            });
}

RenameSheet::RenameSheet(RemoteMachines& model, RemoteMachine machine, QWidget* parent) : QDialog(parent) {
    auto* column = sheetFrame(this, 340, "Rename");
    name_ = new QLineEdit(this);
    name_->setText(QString::fromStdString(machine.name));
    column->addWidget(name_);
    auto* buttons = buttonRow(this, nullptr);
    rename_ = new QPushButton(QStringLiteral("Rename"), this);
    rename_->setDefault(true);
    buttons->addWidget(rename_);
    column->addLayout(buttons);
    const auto act = [this, &model, machine] {
        model.core().rename(machine, name_->text().toStdString());
        accept();
    };
    connect(rename_, &QPushButton::clicked, this, act);
    // Return renames even a blank name, which the model ignores; the sheet then closes unchanged.
    connect(name_, &QLineEdit::returnPressed, this, act);
    const auto update = [this] { rename_->setEnabled(R::canRename(name_->text().toStdString())); };
    connect(name_, &QLineEdit::textChanged, this, update);
    update();
}

OtherMacsView::OtherMacsView(RemoteMachines& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setObjectName(QStringLiteral("OtherMacsView"));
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
    auto* menu = new QMenu(add);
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
        if (on != model_.core().notifyOffline()) model_.core().setNotifyOffline(on);
    });
    f->addWidget(notify_);
    f->addWidget(
        makeLabel(std::string(R::notifyNote), ViewFonts::style(St::caption), NamedColor::secondary, footer_));
    column->addWidget(footer_);
    column->addStretch(1);

    connect(&model_, &RemoteMachines::changed, this, &OtherMacsView::rebuild);
    rebuild();
}

OtherMacsView::~OtherMacsView() {
    if (appeared_) model_.core().pageDisappeared();
}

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

void OtherMacsView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const int pad = ViewScale::di(20);
    const int wanted = R::columns(viewport()->width() - 2 * pad, ViewScale::d(14));
    if (wanted != columns_) rebuild();
}

void OtherMacsView::rebuild() {
    const auto& core = model_.core();
    const auto parts = R::pageParts(core.machines().size(), core.discovered().size());
    clearLayout(foundRows_);
    for (const auto& name : core.discovered()) {
        auto* row = new QWidget;
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(10);
        r->addWidget(new SymbolView("desktopcomputer", NamedColor::secondary, 15, row));
        r->addWidget(makeLabel(name, ViewFonts::style(St::callout, W::medium), NamedColor::primary, row));
        r->addStretch(1);
        auto* pair = new QPushButton(QStringLiteral("Pair…"), row);
        connect(pair, &QPushButton::clicked, this, [this, name] {
            openSheet({R::SheetKind::Kind::pair, name, {}});
        });
        r->addWidget(pair);
        foundRows_->addWidget(row);
    }
    found_->setVisible(parts.found);
    empty_->setVisible(parts.empty);
    emptyText_->setText(QString::fromStdString(std::string(R::emptyDescription(core.discoveryOff()))));
    discoveryNote_->setVisible(core.discoveryOff() && !parts.empty);
    footer_->setVisible(parts.footer);
    {
        const QSignalBlocker block(notify_);
        notify_->setChecked(core.notifyOffline());
    }

    clearLayout(gridLayout_);
    const int pad = ViewScale::di(20);
    columns_ = R::columns(viewport()->width() - 2 * pad, ViewScale::d(14));
    const double now = Clock::system().now();
    int index = 0;
    for (const auto& machine : core.machines()) {
        std::optional<RemoteLive> live;
        if (const auto it = core.live().find(machine.id); it != core.live().end()) live = it->second;
        auto* card = new MachineCard(machine, live, now, [this, machine](MachineCard::Action action) {
            // Later: the card that called is rebuilt by the change this action may cause.
            QMetaObject::invokeMethod(
                this, [this, machine, action] { perform(machine, action); }, Qt::QueuedConnection);
        });
        gridLayout_->addWidget(card, index / columns_, index % columns_, Qt::AlignTop);
        ++index;
    }
    for (int c = 0; c < columns_; ++c) gridLayout_->setColumnStretch(c, 1);
}

void OtherMacsView::perform(const RemoteMachine& machine, MachineCard::Action action) {
    switch (action) {
        case MachineCard::Action::pairAgain:
            openSheet({R::SheetKind::Kind::pair, machine.name, machine});
            break;
        case MachineCard::Action::rename: openSheet({R::SheetKind::Kind::rename, {}, machine}); break;
        case MachineCard::Action::remove: confirmRemoval(machine); break;
    }
}

bool OtherMacsView::confirmRemoval(const RemoteMachine& machine) {
    if (!askConfirmation(
            AppListRules::confirmation(R::removeTitle(machine), R::removeMessage(machine), "Remove"), this))
        return false;
    model_.core().remove(machine);
    return true;
}

void OtherMacsView::openSheet(const R::SheetKind& request) {
    const std::string id = request.id();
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
        case R::SheetKind::Kind::rename: sheet = new RenameSheet(model_, *request.machine, this); break;
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ == sheet) {
            sheet_ = nullptr;
            sheetId_.reset();
        }
    });
    sheet_ = sheet;
    sheetId_ = id;
    sheet->open();
}

void OtherMacsView::renderSnapshots(const std::string& folder, RemoteMachines& model,
                                    const std::function<void(QWidget*, const std::string&)>& save) {
    const auto render = [&](QDialog* sheet, const char* file) {
        sheet->adjustSize();
        sheet->resize(sheet->sizeHint());
        sheet->ensurePolished();
        save(sheet, folder + "/" + file);
        delete sheet;
    };
    render(new AddServerSheet(model), "othermacs-add-server.png");
    render(new PairSheet(model, std::string("Studio"), std::nullopt), "othermacs-pair.png");
    render(new PairSheet(model, std::nullopt, std::nullopt), "othermacs-add-mac.png");
}

void registerOtherMacsViews(PageRegistry& pages, RemoteMachines& model) {
    pages.registerPage("otherMacs", [&model](QWidget* parent) { return new OtherMacsView(model, parent); });
}

}  // namespace korvista
