/*
 * Builds two cards that follow the monitor: one shows how busy apps divide their time between core
 * types, the other which apps hold neural memory. On each snapshotChanged signal a card describes
 * the snapshot as a string, its shape; if that equals the last one, refill updates the existing
 * rows, otherwise the body is cleared and fill builds it anew. A figure that fill shows therefore
 * has to be covered by shape or by refill, or it goes stale on screen. The cards keep a reference
 * to the monitor, which must outlive them.
 */
#include "Korvista/Views/Overview/ChipCards.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/Models/Overview/ChipCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

using St = AppFont::Style;

namespace {

// The share of performance-core time: blue from the left, the rest teal.
class ShareBar final : public QWidget {
public:
    // `share` is a fraction of 1. The height is fixed and the width expands, so the row's layout
    // decides how long the bar is.
    ShareBar(double share, QWidget* parent) : QWidget(parent), share_(share) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setShare(double share) {
        // An unchanged share asks for no repaint, so calling this on every snapshot costs little.
        if (share == share_) return;
        share_ = share;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 3, 3);
        // The clip rounds the outer corners of both fills at once and leaves the boundary between
        // them straight.
        p.setClipPath(clip);
        const auto& pal = ViewPalette::current();
        QColor rest = pal.named(NamedColor::teal);
        rest.setAlphaF(0.7f);
        p.fillRect(rect(), rest);
        // Painted over the teal, which fills the whole width first. A bar 120 wide with a share of
        // 0.25 gets 30 pixels of blue; a share outside 0 to 1 is clamped.
        p.fillRect(QRectF(0, 0, width() * std::clamp(share_, 0.0, 1.0), height()),
                   pal.named(NamedColor::blue));
    }

private:
    double share_;
};

// Builds its rows again when a new snapshot changes what they say; `refill` may first update the rows it has
// in place and say so, which keeps the card's widgets (and the page's layout) as they are.
class LiveCard : public Card {
public:
    // Doesn't build the rows itself: during this constructor the derived part doesn't exist yet,
    // so the virtual shape and fill can't be used. Each derived constructor calls rebuild instead.
    LiveCard(MonitorReader& monitor, QWidget* parent) : Card(parent), monitor_(monitor) {
        // Passing `this` as the context ends the connection when the card is destroyed.
        connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] { rebuild(); });
    }

protected:
    virtual void fill(const SystemSnapshot& snapshot) = 0;
    // The rows' shape (what they are, not their changing figures) for `snapshot`; the rows are built again
    // only when it changes.
    virtual std::string shape(const SystemSnapshot& snapshot) const = 0;
    // Puts the changing figures of `snapshot` into the rows built for the same shape.
    virtual void refill(const SystemSnapshot&) {}
    void rebuild() {
        const SystemSnapshot& s = monitor_.snapshot();
        std::string now = shape(s);
        // built_ makes the first call always go on to fill, even if the shape were an empty string
        // like the initial shape_.
        if (built_ && now == shape_) return refill(s);
        shape_ = std::move(now);
        built_ = true;
        // The old rows go before fill runs, so pointers to them that a derived card kept must not
        // be used after this.
        clearLayout(body());
        fill(s);
    }
    // Appends a wrapping label to the end of the body, so the order of calls in fill is the order
    // on the card.
    QLabel* text(const std::string& t, St style, NamedColor color) {
        auto* l = makeLabel(t, ViewFonts::style(style), color, this);
        l->setWordWrap(true);
        body()->addWidget(l);
        return l;
    }
    // Sets a label's text only when it changed: an unchanged text is neither laid out nor painted again.
    static void put(QLabel* label, const std::string& t) {
        if (label->text() != QString::fromStdString(t)) setPlainText(label, t);
    }

    // Whether the monitor holds its first reading: before it, the snapshot is empty, not a reading.
    bool measured() const { return monitor_.sampleCount() > 0; }

    MonitorReader& monitor_;

private:
    std::string shape_;
    bool built_ = false;
};

// Lists the busy apps, with a share bar for each when the layout is split and with the ipc text
// alone when it isn't. It keeps pointers to the changing widgets so that new figures don't need
// new rows.
class CoreTypeCard final : public LiveCard {
public:
    CoreTypeCard(MonitorReader& monitor, QWidget* parent) : LiveCard(monitor, parent) { rebuild(); }

private:
    // One busy app's changing parts.
    struct Row {
        QWidget* row;
        // Null, like `share`, when the layout isn't split. The widgets belong to the card through
        // their Qt parents; Row only points at them.
        ShareBar* bar;
        QLabel* share;
        QLabel* ipc;
    };

    std::string shape(const SystemSnapshot& s) const override {
        namespace R = CoreTypeRules;
        const auto layout = R::layout(CoreTopology::current(), s.apps);
        const bool attributed = layout == R::Layout::split;
        std::string out = R::title(layout) + '\n' + R::explanation(layout) + '\n' +
                          R::footnote(s.instructionCounting).value_or("") + '\n';
        // The ids and names go in by order, so two apps trading places change the shape and cause
        // a rebuild. A new share or ipc for the same list doesn't, and goes through refill.
        const auto busy = R::busy(s.apps, attributed);
        // The empty text depends on measured(), so the card is built again when the first reading
        // arrives and the wording changes.
        if (busy.empty()) out += R::emptyText(s.apps, attributed, s.instructionCounting, measured());
        for (const auto& app : busy) out += '\n' + app.id + '\t' + app.name;
        return out;
    }

    void refill(const SystemSnapshot& s) override {
        namespace R = CoreTypeRules;
        const bool attributed = R::layout(CoreTopology::current(), s.apps) == R::Layout::split;
        const auto busy = R::busy(s.apps, attributed);
        // An equal shape means the same apps in the same order, which is why the index alone pairs
        // an app with its row. The second bound keeps the access inside rows_.
        for (std::size_t i = 0; i < busy.size() && i < rows_.size(); ++i) {
            const Row& row = rows_[i];
            // A missing share draws as 0 here and in fill, so both paths show the same bar.
            if (row.bar) row.bar->setShare(busy[i].pCoreShare.value_or(0));
            if (row.share) put(row.share, R::shareText(busy[i]));
            put(row.ipc, R::ipcText(busy[i]));
            const QString help = escapedToolTip(R::rowHelp(busy[i], attributed));
            if (row.row->toolTip() != help) row.row->setToolTip(help);
        }
    }

    void fill(const SystemSnapshot& s) override {
        namespace R = CoreTypeRules;
        // The stored pointers refer to the rows that rebuild has just cleared.
        rows_.clear();
        const auto layout = R::layout(CoreTopology::current(), s.apps);
        const bool attributed = layout == R::Layout::split;
        body()->addWidget(
            new CardHeader(R::title(layout), "cpu.fill", NamedColor::blue, std::nullopt, std::nullopt, this));
        text(R::explanation(layout), St::caption, NamedColor::secondary);
        const auto busy = R::busy(s.apps, attributed);
        if (busy.empty())
            text(R::emptyText(s.apps, attributed, s.instructionCounting, measured()), St::body,
                 NamedColor::secondary);
        // Scales the fixed column widths, cut to whole pixels: at 1.25 the name column is 212 wide
        // (170 × 1.25 = 212.5). Fixed widths keep the columns aligned from row to row.
        const double scale = ViewScale::uiScale();
        for (const auto& app : busy) {
            auto* row = new QWidget(this);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(10);
            h->addWidget(new AppIconView(app, 18, row));
            auto* name = makeLabel(app.name, ViewFonts::style(St::callout), NamedColor::primary, row);
            name->setFixedWidth(static_cast<int>(170 * scale));
            h->addWidget(name);
            Row kept{row, nullptr, nullptr, nullptr};
            if (attributed) {
                kept.bar = new ShareBar(app.pCoreShare.value_or(0), row);
                // The only stretching item in the row, so the bar takes the width the fixed
                // columns leave.
                h->addWidget(kept.bar, 1);
                auto* share = makeLabel(R::shareText(app), ViewFonts::style(St::callout, std::nullopt, true),
                                        NamedColor::primary, row);
                kept.share = share;
                share->setFixedWidth(static_cast<int>(56 * scale));
                share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                h->addWidget(share);
            } else {
                // Takes the place of the bar, so the ipc column stays at the right edge.
                h->addStretch(1);
            }
            auto* ipc = makeLabel(R::ipcText(app), ViewFonts::style(St::callout, std::nullopt, true),
                                  NamedColor::secondary, row);
            ipc->setFixedWidth(static_cast<int>(70 * scale));
            ipc->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            h->addWidget(ipc);
            kept.ipc = ipc;
            rows_.push_back(kept);
            row->setToolTip(escapedToolTip(R::rowHelp(app, attributed)));
            body()->addWidget(row);
        }
        // Created without a parent; addLayout below hands it to the body. The colour legend
        // appears only with the bars it explains, and the stretch pushes the footnote to the
        // right.
        auto* footer = new QHBoxLayout;
        footer->setSpacing(14);
        if (attributed)
            for (const auto& [label, tint] : {std::pair{"Performance cores", NamedColor::blue},
                                              std::pair{"Efficiency cores", NamedColor::teal}}) {
                footer->addWidget(new SymbolView("square.fill", tint, 10, this));
                footer->addWidget(makeLabel(label, ViewFonts::style(St::caption2), tint, this));
            }
        footer->addStretch(1);
        if (const auto note = R::footnote(s.instructionCounting))
            footer->addWidget(makeLabel(*note, ViewFonts::style(St::caption2), NamedColor::tertiary, this));
        body()->addLayout(footer);
    }

    std::vector<Row> rows_;
};

// Has no refill of its own, so an equal shape leaves the card untouched and everything that can
// change has to be part of the shape.
class NeuralEngineCard final : public LiveCard {
public:
    NeuralEngineCard(MonitorReader& monitor, QWidget* parent) : LiveCard(monitor, parent) { rebuild(); }

private:
    // Its few rows say little that changes: any change builds them again.
    std::string shape(const SystemSnapshot& s) const override {
        namespace R = NeuralEngineRules;
        const auto users = R::users(s.apps);
        // A missing total or power is written as the character 1, which keeps it distinct from an
        // empty text.
        std::string out =
            R::total(users).value_or("\x01") + '\n' + R::power(s.chip.aneWatts).value_or("\x01") + '\n';
        if (users.empty()) out += R::emptyText(s.apps, measured());
        // Memory is compared as formatted text, so a change too small to alter the displayed
        // figure builds nothing. Users past the row limit count only through the total.
        for (std::size_t i = 0; i < users.size() && i < R::rowLimit; ++i)
            out += '\n' + users[i].id + '\t' + users[i].name + '\t' +
                   Format::memory(users[i].neuralMemory.value_or(0));
        return out;
    }

    void fill(const SystemSnapshot& s) override {
        namespace R = NeuralEngineRules;
        const auto users = R::users(s.apps);
        body()->addWidget(
            new CardHeader(R::title, "brain", NamedColor::pink, R::total(users), std::nullopt, this));
        // Without a power reading the line is left out altogether; its return changes the shape
        // and brings it back.
        if (const auto power = R::power(s.chip.aneWatts))
            body()->addWidget(new StatLine("Power", *power, std::nullopt, this));
        if (users.empty()) text(R::emptyText(s.apps, measured()), St::callout, NamedColor::secondary);
        // The limit has to match the one in shape, or a row could be shown whose changes go
        // unnoticed.
        for (std::size_t i = 0; i < users.size() && i < R::rowLimit; ++i) {
            auto* h = new QHBoxLayout;
            h->setSpacing(10);
            h->addWidget(new AppIconView(users[i], 18, this));
            h->addWidget(makeLabel(users[i].name, ViewFonts::style(St::callout), NamedColor::primary, this),
                         1);
            h->addWidget(makeLabel(Format::memory(users[i].neuralMemory.value_or(0)),
                                   ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary,
                                   this));
            body()->addLayout(h);
        }
    }
};

}  // namespace

// Registers a factory for each card under the name that pages use to ask for it. The factories
// hold the monitor by reference, so it must outlive the registry's use of them. They ignore the
// snapshot passed in, because a card reads the monitor's current one while it is constructed.
void registerChipCards(PageRegistry& pages, MonitorReader& monitor) {
    pages.registerCard("CoreTypeCard", [&monitor](const SystemSnapshot&, QWidget* parent) {
        return new CoreTypeCard(monitor, parent);
    });
    pages.registerCard("NeuralEngineCard", [&monitor](const SystemSnapshot&, QWidget* parent) {
        return new NeuralEngineCard(monitor, parent);
    });
}

}  // namespace korvista
