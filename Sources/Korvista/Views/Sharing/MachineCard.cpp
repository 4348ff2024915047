/*
 * Builds one card from a snapshot of a machine, entirely in the constructor: nothing here updates
 * a card afterwards, so new data means a new card. OtherMacsRules decides what appears (icon,
 * badge, banner, middle part, footer) and this code turns the answers into widgets, from top to
 * bottom. The local helpers make the repeated pieces of the middle part. User choices leave
 * through the perform callback, and the card itself changes nothing in the model.
 */
#include "Korvista/Views/Sharing/MachineCard.hpp"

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
#include "Korvista/Views/Components/ElidingLabel.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Sharing/OtherMacsWidgets.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

namespace R = OtherMacsRules;
using St = AppFont::Style;
using W = AppFont::Weight;
using OtherMacsWidgets::spinner;

// A label and its value above a usage bar. The text comes ready from the rules, so a meter without
// a fraction still shows whatever value they supply.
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
        // With no fraction the bar is drawn at 0 and dimmed to 0.3, which keeps an unknown reading
        // apart from a real 0, drawn at full strength.
        if (!meter.fraction) {
            auto* faded = new QGraphicsOpacityEffect(bar);
            faded->setOpacity(0.3);
            bar->setGraphicsEffect(faded);
        }
        column->addWidget(bar);
    }
};

// Makes a symbol with its value and leaves it outside any layout. The caller first measures the
// tile and then chooses its row.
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
        // The name takes the spare width and is the part that shrinks; the value has no stretch
        // and keeps its natural width at the right edge.
        row->addWidget(label, 1);
        row->addSpacing(4);
        row->addWidget(
            makeLabel(value, ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary, box));
        column->addLayout(row);
    }
    // Keeps the rows at the top when the neighbouring column is taller, so both lists start at the
    // same height.
    column->addStretch(1);
    return box;
}

// Wraps a part of the card so it can fade while the machine does not answer.
QWidget* faded(QWidget* part, double opacity) {
    // At full opacity no effect is installed and the part paints directly. A widget holds one
    // graphics effect and a new one replaces the old, so fading a container leaves the separate
    // dimming of a meter's bar inside it in place.
    if (opacity < 1) {
        auto* effect = new QGraphicsOpacityEffect(part);
        effect->setOpacity(opacity);
        part->setGraphicsEffect(effect);
    }
    return part;
}

}  // namespace

// An empty live means that nothing is known yet about the machine's answers, and the rules accept
// it as such. The time comes in as now, which lets the caller give all cards of one pass the same
// moment for the footer. The callback is copied into the handlers, so it may be a temporary.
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
    // A fixed width, wider than the symbol size of 22, makes the names start at the same place
    // whichever icon is chosen.
    icon->setFixedWidth(30);
    row->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    // Name and subtitle give way to the badge: cut, they end in an ellipsis.
    auto* name = new ElidingLabel(machine.name, ViewFonts::style(St::headline), NamedColor::primary, header);
    name->setToolTip(escapedToolTip(machine.name));
    names->addWidget(name);
    const std::string subtitle = R::subtitle(machine, live);
    if (!subtitle.empty()) {
        auto* line = new ElidingLabel(subtitle, ViewFonts::style(St::caption), NamedColor::secondary, header);
        line->setToolTip(escapedToolTip(subtitle));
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
    // Qt draws a small arrow on a tool button that has a menu; the ellipsis symbol already says
    // so, and the rule removes the arrow.
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new ChoiceMenu(menuButton);
    // Pairing belongs to machines of kind mac. A server is added by its address, so its menu
    // starts with Rename.
    if (machine.kind == RemoteMachine::Kind::mac)
        menu->addAction(QStringLiteral("Pair Again…"), this, [perform] { perform(Action::pairAgain); });
    menu->addAction(QStringLiteral("Rename…"), this, [perform] { perform(Action::rename); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Remove…"), this, [perform] { perform(Action::remove); });
    menuButton->setMenu(menu);
    row->addWidget(menuButton);
    body()->addWidget(header);

    // Offers the same action as the menu entry, but in plain sight. It comes before the middle
    // part and does not replace it, so figures can still follow below.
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

    // One middle part at most: a waiting line, the figures, or nothing between header and footer.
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
            // Neither dereference is checked here: R::middle() must answer status only when live
            // and its status both hold a value. The reference points into the caller's live and is
            // used only while the constructor runs.
            const RemoteStatus& status = *live->status;
            // One opacity serves the meters, the figures and the app columns, so they fade
            // together. Header, banner and footer stay at full strength and remain readable when
            // the figures are old.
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
            // Sorts the tiles by slot before placing them. Plain ones go straight into the first
            // row; uptime, temperature and battery are held back because their place depends on
            // the total width. The pointer keeps one uptime tile, so the rules must supply no more
            // than one.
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
            // Adds up the width a single row would need, with 12 for the gap after each tile
            // except uptime. The limit is 330 - 32 = 298. Plain tiles of 60 and 50 give 72 + 62 =
            // 134, extras of 45 and 50 bring it to 253, and an uptime of 45 makes 298, which still
            // fits; an uptime of 46 moves the extras down.
            int natural = 0;
            // Must run before the stretch is added below: a stretch is a layout item without a
            // widget, and widget() would return null for it.
            for (int i = 0; i < first->count(); ++i)
                natural += first->itemAt(i)->widget()->sizeHint().width() + 12;
            for (auto* tile : extras) natural += tile->sizeHint().width() + 12;
            if (uptime) natural += uptime->sizeHint().width();
            const bool oneRow = natural <= 330 - 32;
            for (auto* tile : extras) (oneRow ? first : second)->addWidget(tile);
            // The stretch comes after the tiles and before uptime, which pushes uptime to the
            // right edge and keeps the others at the left.
            first->addStretch(1);
            if (uptime) first->addWidget(uptime);
            f->addLayout(first);
            if (!oneRow && !extras.empty()) {
                second->addStretch(1);
                f->addLayout(second);
            }
            body()->addWidget(faded(figures, opacity));

            // Both lists come as one pair, so they appear together or not at all, and the equal
            // stretch splits the width in half. The divider is added only with them.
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

    // The footer reads as time, dot, error, and any of these can be missing. Whether the dot
    // appears is decided by the rules, not by the two texts here.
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
        // Ignoring the label's size hint stops a long error from widening the card and its grid
        // column. The text is cut at the available width and the tooltip holds it whole.
        error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        error->setToolTip(escapedToolTip(foot.error));
        fr->addWidget(error, 1);
    }
    // Without an error this spacer takes the free width and keeps the time at the left. With one,
    // its factor of 0 yields the width to the error label, whose factor is 1.
    fr->addStretch(0);
    body()->addWidget(footer);
}

}  // namespace korvista
