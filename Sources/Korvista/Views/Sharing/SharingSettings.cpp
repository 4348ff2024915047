/*
 * Shows the share server's state in three cards and passes the user's actions back to the server's
 * core. The constructor makes the cards and the switch once; rebuild() then empties and refills
 * their changing parts, at the start and each time the server signals a change. Clicks only call
 * the core and do not touch the display themselves. A timer runs while a pairing code is shown and
 * rewrites just the countdown between rebuilds.
 */
#include "Korvista/Views/Sharing/SharingSettings.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Korvista/Models/Sharing/SharingRules.hpp"
#include "Korvista/Sharing/ShareServer.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "KorvistaCore/Sharing/ThisMac.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {
namespace {

namespace R = SharingRules;
using St = AppFont::Style;
using W = AppFont::Weight;

QLabel* note(std::string_view text, QWidget* parent) {
    return makeWrappedLabel(std::string(text), ViewFonts::style(St::caption), NamedColor::secondary, parent);
}

// Returns the whole section for the caller to place, and sets body to the layout inside its card,
// which the caller fills. An empty header leaves the heading out.
QWidget* section(const std::string& header, QVBoxLayout*& body, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.empty())
        column->addWidget(makeLabel(header, ViewFonts::style(St::headline), NamedColor::primary, box));
    auto* card = new Card(box);
    body = card->body();
    column->addWidget(card);
    return box;
}

}  // namespace

// The server is kept by reference and must outlive the pane.
SharingSettings::SharingSettings(ShareServer& server, QWidget* parent) : QWidget(parent), server_(server) {
    setObjectName(QStringLiteral("SharingSettings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    QVBoxLayout* first = nullptr;
    column->addWidget(section("", first, this));
    toggle_ =
        new QCheckBox(QString::fromUtf8(R::toggle.data(), static_cast<qsizetype>(R::toggle.size())), this);
    first->addWidget(toggle_);
    first->addWidget(note(R::toggleNote, this));
    status_ = new QWidget(this);
    auto* statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    first->addWidget(status_);
    first->addWidget(note(R::networkNote, this));

    QVBoxLayout* pair = nullptr;
    column->addWidget(section(std::string(R::pairHeader), pair, this));
    // These layouts belong to their cards and live as long as the pane; rebuild() replaces only
    // what is in them.
    pairBox_ = pair;
    QVBoxLayout* paired = nullptr;
    column->addWidget(section(std::string(R::pairedHeader), paired, this));
    pairedBox_ = paired;
    column->addStretch(1);

    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        // Passes on only a real change, so a switch that already agrees with the core does not set
        // it again.
        if (auto* core = server_.core(); core != nullptr && core->enabled() != on) core->setEnabled(on);
    });
    connect(&server_, &ShareServer::changed, this, &SharingSettings::rebuild);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] {
        const auto* core = server_.core();
        // Only the text changes each second. A full rebuild here would also replace the Cancel
        // button, perhaps in the middle of a click.
        if (countdown_ != nullptr && core != nullptr)
            if (const auto code = core->pairing())
                countdown_->setText(
                    QString::fromStdString(R::countdown(code->created, Clock::system().now())));
    });
    rebuild();
}

void SharingSettings::rebuild() {
    // The core may be null. The pane then shows sharing as off and stopped, with no code and no
    // paired computers.
    auto* core = server_.core();
    const bool enabled = core != nullptr && core->enabled();
    const auto state = core != nullptr ? core->state() : MiniHTTPServer::State::stopped();
    {
        // Setting the box would otherwise emit toggled() and send the server's own state back to
        // it as if the user had clicked.
        const QSignalBlocker block(toggle_);
        toggle_->setChecked(enabled);
    }
    clearLayout(status_->layout());
    // A disabled server gets no status line, and the empty row is hidden so that it takes no
    // space.
    const auto line = enabled ? R::statusLine(state, ThisMac::name()) : std::nullopt;
    status_->setVisible(line.has_value());
    if (line) {
        // The cast holds because the constructor gave status_ a QHBoxLayout; change both together.
        auto* row = static_cast<QHBoxLayout*>(status_->layout());
        row->addWidget(new SymbolView(line->symbol, line->tint, 14, status_));
        auto* text = makeLabel(line->text, ViewFonts::style(St::body), line->tint, status_);
        text->setObjectName(QStringLiteral("SharingStatus"));
        row->addWidget(text, 1);
    }

    clearLayout(pairBox_);
    // Both pointed into the card just emptied. Reset here, they cannot lead the timer or a caller
    // of pairButton() to an old widget: the button is null while a code is shown, and the
    // countdown is null while none is.
    pairButton_ = nullptr;
    countdown_ = nullptr;
    const auto code = core != nullptr ? core->pairing() : std::nullopt;
    if (!code) {
        // There is no countdown to keep up to date without a code.
        tick_.stop();
        auto* row = new QHBoxLayout;
        // Made without a parent; it gets one when its row is added to the card's layout.
        pairButton_ = new QPushButton(
            QString::fromUtf8(R::pairButton.data(), static_cast<qsizetype>(R::pairButton.size())));
        pairButton_->setEnabled(R::canOpenCode(enabled, state));
        connect(pairButton_, &QPushButton::clicked, this, [this] {
            // Fetched again at the click, as the core seen by this rebuild need not be there any
            // more.
            if (auto* c = server_.core()) c->startPairing();
        });
        row->addWidget(pairButton_);
        row->addStretch(1);
        pairBox_->addLayout(row);
        pairBox_->addWidget(note(R::pairNote, this));
    } else {
        auto* row = new QHBoxLayout;
        auto* digits = makeLabel(R::groupedCode(code->code),
                                 ViewFonts::size(34, W::semibold, AppFont::Design::monospaced),
                                 NamedColor::primary, this);
        digits->setObjectName(QStringLiteral("PairingCode"));
        // Lets the user select the code with the mouse to copy it.
        digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(digits);
        row->addStretch(1);
        auto* side = new QVBoxLayout;
        side->setSpacing(4);
        countdown_ = makeLabel(R::countdown(code->created, Clock::system().now()),
                               ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary, this);
        side->addWidget(countdown_, 0, Qt::AlignRight);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (auto* c = server_.core()) c->cancelPairing();
        });
        side->addWidget(cancel, 0, Qt::AlignRight);
        row->addLayout(side);
        pairBox_->addLayout(row);
        pairBox_->addWidget(note(R::codeNote, this));
        // A code was found only because the core was not null, so it needs no check in this
        // branch.
        if (core->wrongCodeAt()) {
            auto* warning = new QHBoxLayout;
            warning->addWidget(new SymbolView("exclamationmark.triangle", NamedColor::orange, 12, this));
            warning->addWidget(
                makeWrappedLabel(R::wrongCodeText(), ViewFonts::style(St::caption), NamedColor::orange, this),
                1);
            pairBox_->addLayout(warning);
        }
        // Starting a timer that already runs restarts its second; the countdown was brought up to
        // date just above, so it loses nothing.
        tick_.start();
    }

    clearLayout(pairedBox_);
    const auto viewers = core != nullptr ? core->viewers() : std::vector<PairedViewer>{};
    const auto lastRead = core != nullptr ? core->lastRead() : std::map<std::string, double>{};
    if (viewers.empty())
        pairedBox_->addWidget(
            makeLabel(std::string(R::noneYet), ViewFonts::style(St::body), NamedColor::secondary, this));
    // One time for all rows, so their ages are measured from the same moment.
    const double now = Clock::system().now();
    for (const auto& viewer : viewers) {
        auto* row = new QHBoxLayout;
        row->addWidget(new SymbolView("desktopcomputer", NamedColor::secondary, 16, this));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        lines->addWidget(makeLabel(viewer.name, ViewFonts::style(St::body), NamedColor::primary, this));
        // The times are kept by the computer's ID. One without an entry is passed on as having no
        // last read, not as a time of zero.
        const auto read = lastRead.find(viewer.id);
        lines->addWidget(
            makeLabel(R::detail(viewer.pairedAt,
                                read != lastRead.end() ? std::optional(read->second) : std::nullopt, now),
                      ViewFonts::style(St::caption), NamedColor::secondary, this));
        row->addLayout(lines, 1);
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        // Keeps a copy of the entry, since the list may be rebuilt before the question is
        // answered. The call is queued so that the click has ended before a rebuild can clear this
        // button, and it is dropped if the pane is destroyed first.
        connect(remove, &QPushButton::clicked, this, [this, viewer] {
            QMetaObject::invokeMethod(
                this, [this, viewer] { confirmRemoval(viewer); }, Qt::QueuedConnection);
        });
        row->addWidget(remove);
        pairedBox_->addLayout(row);
    }
    if (!viewers.empty()) pairedBox_->addWidget(note(R::removalNote, this));
}

bool SharingSettings::confirmRemoval(const PairedViewer& viewer) {
    // Declining changes nothing. The core is fetched only after the answer, because it may change
    // while the question is open.
    if (!askConfirmation(
            AppListRules::confirmation(R::removeTitle(viewer.name), std::string(R::removeMessage), "Remove"),
            this))
        return false;
    if (auto* core = server_.core()) core->remove(viewer);
    return true;
}

}  // namespace korvista
