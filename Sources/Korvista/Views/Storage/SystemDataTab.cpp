/*
 * Shows what System Data consists of, as a measurement by group, and below it a card of space the
 * file manager does not show. The tab draws from a model it does not own: a button starts or stops
 * the model, the model notifies the tab, and the tab either updates its progress line in place or
 * rebuilds its cards. The hidden-space card works apart from that model and reads its summary on
 * the background queue whenever it is shown. Widgets are built anew from current state at each
 * rebuild, so pointers into an old body must not outlive it.
 */
#include "Korvista/Views/Storage/SystemDataTab.hpp"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/CleanupParts.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
using namespace StorageWidgets;
namespace CR = CleanupRules;
namespace DR = DuplicatesRules;
namespace SR = SystemDataRules;
using namespace CleanupParts;

}  // namespace

HiddenSpaceCard::HiddenSpaceCard(BackgroundQueue& background, QWidget* parent)
    : QWidget(parent), background_(background) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // No summary exists yet, so this first build shows the busy bar.
    rebuild();
}

// Each time the card is shown a new read starts. The previous summary stays on screen until the
// new one arrives, so the busy bar appears only before the first result.
void HiddenSpaceCard::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The card may be destroyed while the read is running. The worker only carries this guarded
    // pointer along; it is tested and used back on the application's thread.
    QPointer<HiddenSpaceCard> self(this);
    background_.async([self] {
        auto summary = HiddenSpace::read("/");
        // Widgets may be touched only on the GUI thread, so the result is queued there. The
        // application object is the receiver because the card itself may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, summary = std::move(summary)] {
                if (self) self->setSummary(summary);
            },
            Qt::QueuedConnection);
    });
}

void HiddenSpaceCard::setSummary(HiddenSpace::Summary summary) {
    summary_ = std::move(summary);
    rebuild();
}

// Builds the card from `summary_` alone: the busy bar while it is empty, otherwise the figures,
// then the snapshot rows and a closing note.
void HiddenSpaceCard::rebuild() {
    replaceBody(body_, column_, this, 0);
    auto* card = new Card(body_);
    body_->layout()->addWidget(card);
    card->body()->addWidget(new CardHeader("Space you can't see in File Manager", "eye.slash",
                                           NamedColor::orange, std::nullopt, std::nullopt, card));
    if (!summary_) {
        auto* spinner = bar(0, 120, card);
        spinner->setRange(0, 0);  // busy
        card->body()->addWidget(spinner);
        return;
    }
    for (const auto& f : HiddenSpaceRules::figures(*summary_)) {
        card->body()->addWidget(new StatLine(f.label, f.value, std::nullopt, card));
        card->body()->addWidget(wrapped(f.detail, St::caption, NamedColor::secondary, card));
    }
    card->body()->addWidget(divider(card, 0.4));
    if (summary_->snapshots.empty())
        card->body()->addWidget(makeLabel("No snapshots on this volume.", ViewFonts::style(St::callout),
                                          NamedColor::secondary, card));
    for (const auto& r : HiddenSpaceRules::rows(*summary_)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(fixedBox(new SymbolView(r.icon, NamedColor::orange, 16, card), 20, card,
                                Qt::AlignTop | Qt::AlignHCenter),
                       0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        text->addWidget(makeLabel(r.title, ViewFonts::style(St::body, W::medium), NamedColor::primary, card));
        text->addWidget(wrapped(r.detail, St::callout, NamedColor::secondary, card));
        row->addLayout(text, 1);
        card->body()->addLayout(row);
    }
    card->body()->addWidget(makeLabel("Linux does not reveal how much each snapshot takes.",
                                      ViewFonts::style(St::caption), NamedColor::tertiary, card));
}

// SystemDataTab

namespace {

// The groups side by side in one bar.
class StackedBar final : public QWidget {
public:
    StackedBar(std::vector<SystemDataBreakdown::Group> groups, QWidget* parent)
        : QWidget(parent), groups_(std::move(groups)) {
        setFixedHeight(14);
        setAccessibleName(QStringLiteral("System Data by group"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double x = 0;
        // Segments are laid out from the left with a gap of 2 pixels: widths of 100 and 50 are
        // drawn from 0 to 100 and from 102 to 152. The tooltip code walks the same steps, so a
        // change to the gap has to be made in both.
        for (const auto& s : SR::segments(groups_, width())) {
            const auto g =
                std::find_if(groups_.begin(), groups_.end(),
                             [&](const SystemDataBreakdown::Group& gr) { return gr.id == s.groupID; });
            const QColor c = pal().named(SR::tint(g->id));
            QLinearGradient grad(0, 0, 0, height());
            grad.setColorAt(0, c.lighter(115));
            grad.setColorAt(1, c);
            p.setBrush(grad);
            p.drawRoundedRect(QRectF(x, 0, s.width, height()), 3, 3);
            x += s.width + 2;
        }
    }
    // Picks the tooltip for the segment under the pointer just before the base class shows it.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            const double at = static_cast<QHelpEvent*>(e)->pos().x();
            double x = 0;
            // Cleared first, so that a pointer in a gap or past the last segment shows no text
            // left from an earlier one. With widths of 100 and 50, position 101 finds nothing and
            // 102 finds the second segment.
            setToolTip({});
            for (const auto& s : SR::segments(groups_, width())) {
                if (at >= x && at < x + s.width) setToolTip(escapedToolTip(s.tooltip));
                x += s.width + 2;
            }
        }
        return QWidget::event(e);
    }

private:
    std::vector<SystemDataBreakdown::Group> groups_;
};

}  // namespace

SystemDataTab::SystemDataTab(StorageServices& storage, DesktopActions& desktop, PageRequest& pageRequest,
                             BackgroundQueue& background, bool snapshotMode, QWidget* parent)
    : QWidget(parent),
      desktop_(desktop),
      pageRequest_(pageRequest),
      background_(background),
      snapshotMode_(snapshotMode),
      model_(storage.systemData()) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    // `measuring_` holds the state the cards were last built for. When a run starts, the model
    // says true and the field still false, so the cards are rebuilt with a progress bar. Further
    // notices of the same run then find both equal and only move the bar, which spares a full
    // rebuild at every step. When the run ends the two differ again and the cards are rebuilt.
    watch_.emplace(model_.observers(), [this, later = rebuildLater(this, [this] { rebuild(); })] {
        if (model_.measuring() == measuring_ && progress_ != nullptr) {
            refreshProgress();
            return;
        }
        later();
    });
    // The measurement's cards above the hidden-space card.
    bodyColumn_ = new QVBoxLayout;
    // The body gets a column of its own because replaceBody adds the new body at the end. Placed
    // directly in `column_`, it would land below the hidden-space card after a rebuild.
    column_->addLayout(bodyColumn_);
    column_->addWidget(new HiddenSpaceCard(background_, this));
    rebuild();
}

void SystemDataTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only snapshot mode measures unasked, and only while there are no groups; otherwise measuring
    // waits for the button.
    if (snapshotMode_ && !model_.groups()) model_.start();
}

void SystemDataTab::refreshProgress() {
    if (progress_ == nullptr) return;
    // The bar counts in thousandths: a progress of 0.4237 sets 423, and one of 1.2 is held at
    // 1000.
    progress_->setValue(static_cast<int>(std::clamp(model_.progress(), 0.0, 1.0) * 1000));
    current_->setText(QString::fromStdString(model_.current()));
}

void SystemDataTab::rebuild() {
    // Both widgets belong to the body about to be replaced. They are cleared before it goes, so
    // that refreshProgress cannot write to deleted widgets; overviewCard sets them again while a
    // measurement runs.
    progress_ = nullptr;
    current_ = nullptr;
    // Recorded before the cards are built, so that the observer compares later notices with the
    // state they show.
    measuring_ = model_.measuring();
    auto* layout = replaceBody(body_, bodyColumn_, this, ViewScale::di(16));
    layout->addWidget(overviewCard());
    if (const auto& groups = model_.groups())
        for (const auto& g : *groups) layout->addWidget(groupCard(g));
}

// Builds the top card: the start or stop button, the progress while measuring, and the totals once
// groups exist. It reads the model anew and, as a side effect, sets `progress_` and `current_`.
QWidget* SystemDataTab::overviewCard() {
    auto* card = new Card(body_);
    auto* head = new QHBoxLayout;
    head->addWidget(new CardHeader("What is in System Data", "internaldrive", NamedColor::indigo,
                                   std::nullopt, std::nullopt, card),
                    1);
    auto* action = button(SR::measureButton(model_), card);
    if (!model_.measuring()) action->setDefault(true);
    // The model is asked at the moment of the click, not when the button was built, so the click
    // suits the current state even if a rebuild is still due.
    connect(action, &QPushButton::clicked, this, [this] {
        if (model_.measuring())
            model_.stop();
        else
            model_.start();
    });
    head->addWidget(action);
    card->body()->addLayout(head);
    card->body()->addWidget(
        wrapped("This names the parts of System Data and says which ones are safe to clear. "
                "Korvista only measures here and changes nothing.",
                St::callout, NamedColor::secondary, card));
    if (model_.measuring()) {
        // The bar and the label are set together: refreshProgress checks only the bar and then
        // uses both.
        progress_ = bar(model_.progress(), 0, card);
        card->body()->addWidget(progress_);
        current_ = makeLabel(model_.current(), ViewFonts::style(St::caption), NamedColor::tertiary, card);
        card->body()->addWidget(current_);
    }
    // An absent value means no result, an empty list means a result with nothing in it, and the
    // two get different texts. Groups are shown even while a measurement runs; with neither, only
    // the progress is seen.
    const auto& groups = model_.groups();
    if (groups && !groups->empty()) {
        card->body()->addWidget(new StackedBar(*groups, card));
        for (const auto& g : *groups)
            card->body()->addWidget(
                new StatLine(g.title, Format::storage(g.distinctBytes()), SR::tint(g.id), card));
        card->body()->addWidget(divider(card, 0.4));
        // The same groups are summed a second time, now by how safe they are to clear.
        for (const auto safety : {Safety::safeToClear, Safety::lookFirst, Safety::managedByMacOS})
            card->body()->addWidget(new StatLine(SR::safetyLabel(safety),
                                                 Format::storage(SR::safetyTotal(*groups, safety)),
                                                 SR::safetyColor(safety), card));
        if (model_.measuredAt())
            card->body()->addWidget(makeLabel(SR::measuredLine(*model_.measuredAt()),
                                              ViewFonts::style(St::caption), NamedColor::tertiary, card));
    } else if (groups) {
        card->body()->addWidget(makeLabel("Nothing found in the usual places.", ViewFonts::style(St::callout),
                                          NamedColor::secondary, card));
    } else if (!model_.measuring()) {
        card->body()->addWidget(
            wrapped("Measuring walks a few folders and takes a few seconds, longer if big caches "
                    "are present.",
                    St::caption, NamedColor::tertiary, card));
    }
    return card;
}

// Builds one group's card: its total, its safety badge with an explanation, then a block for each
// item and, where it applies, the way to the Clean up tab.
QWidget* SystemDataTab::groupCard(const SystemDataBreakdown::Group& group) {
    auto* card = new Card(body_);
    card->setObjectName(QString::fromStdString("group-" + group.id));
    card->body()->addWidget(new CardHeader(group.title, SR::icon(group.id), SR::tint(group.id),
                                           Format::storage(group.distinctBytes()), std::nullopt, card));
    auto* safety = new QHBoxLayout;
    safety->setSpacing(8);
    safety->addWidget(new Badge(SR::safetyLabel(group.safety), SR::safetyColor(group.safety), 0.15, 8, 2,
                                card, W::semibold));
    safety->addWidget(wrapped(SR::safetyExplanation(group.safety), St::caption, NamedColor::secondary, card),
                      1);
    card->body()->addLayout(safety);
    // At least 1, because the items' shares are divided by it and a group may have no bytes.
    const uint64_t groupBytes = std::max<uint64_t>(group.distinctBytes(), 1);
    const std::string homePath = home();
    for (std::size_t i = 0; i < group.items.size(); ++i) {
        const auto& item = group.items[i];
        // Dividers stand between items, so none precedes the first.
        if (i > 0) card->body()->addWidget(divider(card, 0.4));
        auto* itemBox = new QWidget(card);
        auto* column = new QVBoxLayout(itemBox);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->addWidget(
            makeLabel(item.title, ViewFonts::style(St::body, W::medium), NamedColor::primary, itemBox), 1);
        // Zero bytes is shown as an unreported size, not as a size of nothing.
        if (item.bytes > 0)
            top->addWidget(makeLabel(Format::storage(item.bytes), ViewFonts::style(St::body, W::medium, true),
                                     NamedColor::primary, itemBox));
        else
            top->addWidget(
                makeLabel("Size not reported", ViewFonts::style(St::caption), NamedColor::tertiary, itemBox));
        column->addLayout(top);
        if (SR::showsBar(item)) {
            // The bar shows the item's share of its group: 3 GB in a group of 4 GB fills 0.75 of
            // it.
            auto* usage = new UsageBar(static_cast<double>(item.bytes) / static_cast<double>(groupBytes),
                                       SR::tint(group.id), itemBox);
            usage->setFixedHeight(5);
            column->addWidget(usage);
        }
        column->addWidget(wrapped(item.reason, St::callout, NamedColor::secondary, itemBox));
        auto* bottom = new QHBoxLayout;
        bottom->addWidget(
            new ElidedLabel(item.location, ViewFonts::style(St::caption, std::nullopt, false, true),
                            NamedColor::tertiary, itemBox),
            1);
        // The path is checked while the card is built. Without a target the item gets no button,
        // and a path that appears later gets one only at the next rebuild.
        const auto target = SR::revealTarget(
            item, homePath, [](const std::string& p) { return platform::linkInfo(p).has_value(); });
        if (target) {
            auto* reveal = linkButton("Show in File Manager", itemBox);
            // Replaces the callout font linkButton set, to match the caption beside it.
            reveal->setFont(ViewFonts::style(St::caption));
            connect(reveal, &QPushButton::clicked, this,
                    [this, t = *target] { revealInFileManager(desktop_, t); });
            bottom->addWidget(reveal);
        }
        column->addLayout(bottom);
        card->body()->addWidget(itemBox);
    }
    // Groups managed by the system offer no way to Clean up. For the others the button only posts
    // a page request for that tab; nothing is removed here.
    if (group.safety != Safety::managedByMacOS) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* review = button("Review in Clean up", card);
        connect(review, &QPushButton::clicked, this, [this] {
            pageRequest_.set(PageRequest::Target{"storage", "cleanup", std::nullopt, std::nullopt});
        });
        row->addWidget(review);
        card->body()->addLayout(row);
    }
    return card;
}

}  // namespace korvista
