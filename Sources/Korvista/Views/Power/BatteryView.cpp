/*
 * Builds the battery page: cards for charge, power flow, adapter, charging session and health,
 * then a live power chart, the apps using the most energy and the accessories. BatteryRules turns
 * the raw stats into texts, tints and optional parts, and the helper functions here only lay those
 * out. BatteryView::refresh runs after construction and on signals from the monitor and the
 * accessories. It throws away and rebuilds the small cards, while the chart and the app list live
 * as long as the page and merely receive new data. Without a battery those parts are hidden, and
 * an empty state appears if there are no accessories either.
 */
#include "Korvista/Views/Power/BatteryView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"
#include "Korvista/Models/Power/BatteryRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Processes/AppListView.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace BR = BatteryRules;

namespace {

// A label with a leading symbol.
QWidget* symbolLabel(const std::string& symbol, const std::string& text, const QFont& font, NamedColor tint,
                     QWidget* parent, bool wrap = false) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(new SymbolView(symbol, tint, QFontMetrics(font).height() - 2, row), 0, Qt::AlignTop);
    auto* label = makeLabel(text, font, tint, row);
    label->setWordWrap(wrap);
    h->addWidget(label, 1);
    return row;
}

// The charge at a glance: percentage, rate, bar and headline. The rate and the note are optional,
// and their widgets are not created when BR::hero leaves them out.
QWidget* heroCard(const BatteryStats& b, QWidget* parent) {
    const auto h = BR::hero(b);
    auto* card = new Card(parent);
    card->body()->addWidget(
        new CardHeader("Battery", BR::symbol(b), h.headerTint, BR::stateText(b), std::nullopt, card));
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new BigNumber(h.percent, 40, card), 0, Qt::AlignBottom);
    if (h.rate)
        row->addWidget(makeLabel(*h.rate, ViewFonts::style(St::title3, W::semibold, true), h.rateTint, card),
                       0, Qt::AlignBottom);
    row->addStretch(1);
    card->body()->addLayout(row);
    // The bar takes a fraction, so the percentage is divided by 100 first.
    auto* bar = new UsageBar(b.percent / 100, h.barTint, card);
    card->body()->addWidget(bar);
    card->body()->addWidget(
        makeLabel(h.headline, ViewFonts::style(St::callout, W::medium), NamedColor::primary, card));
    if (h.note)
        card->body()->addWidget(symbolLabel(h.note->symbol, h.note->text, ViewFonts::style(St::caption),
                                            h.note->tint, card, true));
    return card;
}

// One box of the flow diagram, with a faint wash of the node's own tint behind it.
QWidget* flowNode(const BR::FlowNode& node, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName("flowNode");
    const QColor tint = ViewPalette::current().named(node.tint);
    // The selector names the box. A plain QFrame rule would also reach the labels inside, since
    // QLabel derives from QFrame, and give each its own background.
    box->setStyleSheet(
        QStringLiteral("QFrame#flowNode { background: rgba(%1,%2,%3,0.08); border-radius: 10px; }")
            .arg(tint.red())
            .arg(tint.green())
            .arg(tint.blue()));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(3);
    v->addWidget(
        symbolLabel(node.symbol, node.title, ViewFonts::style(St::caption, W::semibold), node.tint, box));
    // A node without a reading shows a dash, so that unknown power is not mistaken for zero watts.
    v->addWidget(new BigNumber(node.watts ? Format::watts(*node.watts) : "\u2013", 22, box));
    if (node.note)
        v->addWidget(makeLabel(*node.note, ViewFonts::style(St::caption2), NamedColor::secondary, box));
    // The box shares out the width but does not grow taller than its content, which keeps nodes
    // compact beside a taller column.
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    return box;
}

QWidget* arrow(QWidget* parent) {
    auto* a = new SymbolView("arrow.right", NamedColor::tertiary, 18, parent);
    // Twice the symbol's size: the row in flowCard has no spacing, so this width alone sets the
    // gap between the nodes.
    a->setFixedWidth(36);
    return a;
}

// Draws the first node, an arrow and what it feeds. Plugged in, two nodes are stacked on the
// right; on battery there is one. BR::flow must therefore supply three nodes when pluggedIn is set
// and at least two otherwise, as they are read by index without a check.
QWidget* flowCard(const BatteryStats& b, QWidget* parent) {
    const auto f = BR::flow(b);
    auto* card = new Card(parent);
    card->body()->addWidget(new CardHeader("Power flow", "arrow.triangle.branch", NamedColor::yellow,
                                           std::nullopt, std::nullopt, card));
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(flowNode(f.nodes[0], card), 1, Qt::AlignVCenter);
    row->addWidget(arrow(card));
    if (f.pluggedIn) {
        auto* right = new QVBoxLayout;
        right->setSpacing(10);
        right->addWidget(flowNode(f.nodes[1], card));
        right->addWidget(flowNode(f.nodes[2], card));
        row->addLayout(right, 1);
    } else {
        row->addWidget(flowNode(f.nodes[1], card), 1, Qt::AlignVCenter);
    }
    card->body()->addLayout(row);
    if (f.heatLine)
        card->body()->addWidget(
            makeLabel(*f.heatLine, ViewFonts::style(St::caption), NamedColor::secondary, card));
    return card;
}

// The offered profiles as capsules, the negotiated one marked.
class FlowChips final : public QWidget {
public:
    FlowChips(std::vector<BR::Chip> chips, QWidget* parent) : QWidget(parent), chips_(std::move(chips)) {
        setMinimumHeight(QFontMetrics(ViewFonts::style(St::caption)).height() + 8);
    }

protected:
    // Places the capsules from left to right, each as wide as its text plus 14. A text 40 wide
    // gives a capsule from 0 to 54, and the next one starts at 60.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& pal = ViewPalette::current();
        double x = 0;
        for (const auto& chip : chips_) {
            // The font is chosen before measuring, because the semibold text of the active chip
            // can be wider than the regular one.
            const QFont font =
                ViewFonts::style(St::caption, chip.active ? std::optional(W::semibold) : std::nullopt, true);
            const QFontMetrics fm(font);
            const QString text = QString::fromStdString(chip.text);
            const QRectF r(x, 0, fm.horizontalAdvance(text) + 14, fm.height() + 6);
            QColor fill = pal.named(chip.active ? NamedColor::yellow : NamedColor::secondary);
            fill.setAlphaF(chip.active ? 0.25f : 0.12f);
            QPainterPath capsule;
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(capsule, fill);
            p.setFont(font);
            p.setPen(pal.text);
            p.drawText(r, Qt::AlignCenter, text);
            // QRectF::right is exactly x plus width, unlike QRect::right, so 6 is the true gap.
            x = r.right() + 6;
        }
    }

private:
    std::vector<BR::Chip> chips_;
};

// Shows the adapter's figure and rows. The offered profiles appear only if there are some, and the
// heat line, when known, closes the card.
QWidget* chargerCard(const BatteryStats& b, QWidget* parent) {
    const auto c = BR::charger(b);
    auto* card = new Card(parent);
    card->body()->addWidget(
        new CardHeader("Power adapter", c.symbol, NamedColor::yellow, c.trailing, std::nullopt, card));
    card->body()->addWidget(new BigNumber(c.figure, 30, card));
    for (const auto& r : c.rows) card->body()->addWidget(new StatLine(r.label, r.value, std::nullopt, card));
    if (!c.chips.empty()) {
        card->body()->addWidget(
            makeLabel("Offers", ViewFonts::style(St::caption), NamedColor::secondary, card));
        card->body()->addWidget(new FlowChips(c.chips, card));
    }
    if (c.heat) card->body()->addWidget(new StatLine(c.heat->label, c.heat->value, std::nullopt, card));
    return card;
}

// Today's full charge against the capacity when new, with the charge held now.
class CapacityBarView final : public QWidget {
public:
    // Keeps its own copy of the stats, because painting happens later, when the monitor may
    // already hold another snapshot.
    CapacityBarView(const BatteryStats& b, QWidget* parent) : QWidget(parent), battery_(b) {
        setFixedHeight(12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& pal = ViewPalette::current();
        // Both capacities are dereferenced unchecked: healthCard creates this view only when
        // showsCapacity is set, so that flag must imply that both are present. The lengths are
        // worked out for the current width at each paint and so follow a resize.
        const auto bar = BR::capacityBar(*battery_.designCapacity, *battery_.fullChargeCapacity,
                                         battery_.remainingCapacity, width());
        // Fills a rounded bar from the left edge to the given width. The three calls below
        // overlap, so their order matters: track, then full charge, then the charge held now on
        // top.
        const auto capsule = [&](double w, const QBrush& brush) {
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, w, height()), height() / 2.0, height() / 2.0);
            p.fillPath(path, brush);
        };
        QColor track = pal.named(NamedColor::secondary);
        track.setAlphaF(0.18f);
        capsule(width(), track);
        QColor full = pal.named(NamedColor::green);
        full.setAlphaF(0.35f);
        capsule(bar.full, full);
        // The charge held now may be unknown; the bar then shows only the track and the full
        // charge.
        if (bar.remaining) {
            // The gradient ends where the bar ends, so the full green is reached at its tip
            // whatever the charge.
            QLinearGradient g(0, 0, *bar.remaining, 0);
            g.setColorAt(0, pal.named(NamedColor::green).lighter(120));
            g.setColorAt(1, pal.named(NamedColor::green));
            capsule(*bar.remaining, g);
        }
    }

private:
    BatteryStats battery_;
};

// One legend item: a swatch in the given colour, alpha included, then the label and its value.
QWidget* legendEntry(const BR::Row& row, const QColor& color, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* swatch = new QFrame(w);
    swatch->setFixedSize(10, 6);
    swatch->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 2px;")
                              .arg(color.red())
                              .arg(color.green())
                              .arg(color.blue())
                              .arg(color.alphaF()));
    h->addWidget(swatch);
    h->addWidget(makeLabel(row.label, ViewFonts::style(St::caption), NamedColor::secondary, w));
    h->addWidget(
        makeLabel(row.value, ViewFonts::style(St::caption, std::nullopt, true), NamedColor::primary, w));
    h->addStretch(1);
    return w;
}

// Sets the wear figure beside cycles, temperature and voltage. The capacity bar with its legend,
// the cycle bar and the last two lines each appear only when BR::health provides them.
QWidget* healthCard(const BatteryStats& b, QWidget* parent) {
    const auto h = BR::health(b);
    auto* card = new Card(parent);
    card->body()->addWidget(
        new CardHeader("Health", "heart", NamedColor::pink, std::nullopt, std::nullopt, card));
    card->body()->addWidget(new BigNumber(h.figure, 30, card));
    if (h.showsCapacity) {
        card->body()->addWidget(new CapacityBarView(b, card));
        const auto& pal = ViewPalette::current();
        QColor full = pal.named(NamedColor::green), design = pal.named(NamedColor::secondary);
        // The swatches are somewhat stronger than the same tones in the bar, 0.4 against 0.35 and
        // 0.3 against 0.18.
        full.setAlphaF(0.4f);
        design.setAlphaF(0.3f);
        // Colours are matched to legend entries by position, so this order must follow that of
        // h.legend, which may hold at most three entries. A fourth would read past the array.
        const QColor colors[] = {pal.named(NamedColor::green), full, design};
        auto* legend = new QHBoxLayout;
        for (std::size_t i = 0; i < h.legend.size(); ++i)
            legend->addWidget(legendEntry(h.legend[i], colors[i], card), 1);
        card->body()->addLayout(legend);
    }
    card->body()->addWidget(new StatLine(h.cycles.label, h.cycles.value, std::nullopt, card));
    if (h.cyclesFraction) card->body()->addWidget(new UsageBar(*h.cyclesFraction, NamedColor::pink, card));
    if (h.temperature)
        card->body()->addWidget(new StatLine(h.temperature->label, h.temperature->value, std::nullopt, card));
    if (h.voltage)
        card->body()->addWidget(new StatLine(h.voltage->label, h.voltage->value, std::nullopt, card));
    auto* foot = makeLabel("Health is what a full charge holds today compared with the battery when new.",
                           ViewFonts::style(St::caption), NamedColor::secondary, card);
    foot->setWordWrap(true);
    card->body()->addWidget(foot);
    return card;
}

// Shows a charging session, running or finished; live and sinceLaunch only reach BR::session,
// which chooses the wording and figures.
QWidget* sessionCard(const ChargeSession& s, bool live, bool sinceLaunch, QWidget* parent) {
    const auto shown = BR::session(s, live, sinceLaunch, DateText::shortTime(s.start));
    auto* card = new Card(parent);
    card->body()->addWidget(
        new CardHeader(shown.title, "bolt.fill", NamedColor::green, shown.trailing, std::nullopt, card));
    auto* figures = new QHBoxLayout;
    figures->setSpacing(18);
    for (const auto& f : shown.figures) {
        auto* v = new QVBoxLayout;
        v->setSpacing(2);
        v->addWidget(makeLabel(f.label, ViewFonts::style(St::caption), NamedColor::secondary, card));
        v->addWidget(
            makeLabel(f.value, ViewFonts::style(St::title3, W::semibold, true), NamedColor::primary, card));
        figures->addLayout(v);
    }
    figures->addStretch(1);
    card->body()->addLayout(figures);
    // A session that BR::session does not want charted ends here, with its figures alone.
    if (!shown.showsChart) return card;
    const auto c = BR::chargeChart(s);
    auto* chart = new TimeChart(TimeChart::Mode::dated, card);
    chart->setFixedHeight(150);
    // Two scales share the plot: the leading marks are formatted as watts here, while the trailing
    // percent marks come ready from BR::chargeChart.
    TimeChart::DatedAxes axes;
    axes.top = c.top;
    axes.leading = [](double v) { return BR::wattsMark(v); };
    axes.trailing = c.percentMarks;
    axes.dateLabel = [](double date) { return DateText::shortTime(date); };
    using S = TimeChart::DatedSeries;
    // Yellow stands for watts and green for charge. The legend below repeats these colours by
    // hand, so change both together.
    chart->setDated(
        {S{S::Style::area, c.watts, NamedColor::yellow}, S{S::Style::line, c.percent, NamedColor::green}},
        std::move(axes));
    card->body()->addWidget(chart);
    auto* legend = new QHBoxLayout;
    legend->setSpacing(14);
    legend->addWidget(
        symbolLabel("circle.fill", "Charge", ViewFonts::style(St::caption), NamedColor::green, card));
    legend->addWidget(symbolLabel("square.fill", "Watts into the battery", ViewFonts::style(St::caption),
                                  NamedColor::yellow, card));
    legend->addStretch(1);
    card->body()->addLayout(legend);
    return card;
}

// One line per device. A device can report several levels, and each gets its own label, in red
// when BR::levelIsLow says so.
QWidget* accessoriesCard(const std::vector<DeviceBattery>& accessories, QWidget* parent) {
    auto* card = new Card(parent);
    card->body()->addWidget(
        new CardHeader("Accessories", "airpods", NamedColor::blue, std::nullopt, std::nullopt, card));
    for (const auto& a : accessories) {
        auto* h = new QHBoxLayout;
        auto* symbol = new SymbolView(BR::accessorySymbol(a.kind), NamedColor::secondary, 16, card);
        // A fixed width makes the names start at the same place whatever symbol a device has.
        symbol->setFixedWidth(22);
        h->addWidget(symbol);
        h->addWidget(makeLabel(a.name, ViewFonts::style(St::body), NamedColor::primary, card), 1);
        for (const auto& level : a.levels) {
            auto* l = makeLabel(BR::levelText(level), ViewFonts::style(St::body, std::nullopt, true),
                                BR::levelIsLow(level) ? NamedColor::red : NamedColor::primary, card);
            // The left margin separates neighbouring levels, and the first level from the name.
            l->setContentsMargins(10, 0, 0, 0);
            h->addWidget(l);
        }
        card->body()->addLayout(h);
    }
    return card;
}

}  // namespace

// Creates the lasting parts in page order and leaves two empty layouts, cards_ and accessories_,
// for refresh to fill.
BatteryView::BatteryView(PipelineServices& pipeline, DesktopActions& desktop, MonitorReader& monitor,
                         SamplingControl& sampling, Defaults& defaults, BackgroundQueue& background,
                         QWidget* parent)
    : QScrollArea(parent), pipeline_(pipeline), monitor_(monitor), sampling_(sampling), defaults_(defaults) {
    // This call has to install the scroll area's widget, because widget() is read on the next line
    // and again in refresh as the parent of new cards.
    auto* column = pageColumn(this);
    QWidget* content = widget();

    cards_ = new QVBoxLayout;
    cards_->setSpacing(ViewScale::di(16));
    column->addLayout(cards_);

    // The chart and the app list stand outside cards_, so emptying that layout on refresh does not
    // destroy them or their state.
    chartCard_ = new Card(content);
    chart_ = new LiveChart(chartCard_);
    chart_->setFixedHeight(160);
    chartCard_->body()->addWidget(chart_);
    column->addWidget(chartCard_);

    energyCard_ = new Card(content);
    energyCard_->body()->addWidget(makeLabel("Apps using the most energy", ViewFonts::style(St::headline),
                                             NamedColor::primary, energyCard_));
    energyNote_ = makeWrappedLabel(appPowerNotMeasured, ViewFonts::style(St::caption), NamedColor::secondary,
                                   energyCard_);
    energyCard_->body()->addWidget(energyNote_);
    apps_ =
        new AppListView(Metric::energy, BR::energyListLimit,
                        AppListView::livePresenter(monitor_, defaults_, background, desktop), energyCard_);
    energyCard_->body()->addWidget(apps_);
    column->addWidget(energyCard_);

    accessories_ = new QVBoxLayout;
    column->addLayout(accessories_);
    empty_ = emptyState("powerplug", "No battery", "This computer runs on mains power.", content);
    column->addWidget(empty_);
    column->addStretch(1);

    // Connected with this view as the receiver, so Qt drops both connections when the page is
    // destroyed.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, &BatteryView::refresh);
    connect(&pipeline_.accessories, &PublishedSignal::changed, this, &BatteryView::refresh);
    refresh();
}

// Brings the page in line with the latest snapshot. Battery and accessories are handled
// separately, since either can be there without the other.
void BatteryView::refresh() {
    const MonitorReader& monitor = monitor_;
    const auto& battery = monitor.snapshot().battery;
    const auto& accessories = pipeline_.accessories();
    QWidget* content = widget();
    // Asks whether the card would show together with content, which has a meaning even while the
    // page itself is not on screen. A new card that was never shown counts as hidden.
    const bool hadBattery = chartCard_->isVisibleTo(content);
    // The card helpers only build and cannot update, so their cards are replaced on each refresh.
    // Do not keep pointers to widgets inside them.
    clearLayout(cards_);
    if (battery) {
        cards_->addWidget(heroCard(*battery, content));
        auto* row = new QHBoxLayout;
        row->setSpacing(ViewScale::di(14));
        row->addWidget(flowCard(*battery, content), 1, Qt::AlignTop);
        if (BR::showsCharger(*battery)) row->addWidget(chargerCard(*battery, content), 1, Qt::AlignTop);
        cards_->addLayout(row);
        // A running session takes precedence over the last finished one, and its presence is also
        // what marks the card as live. With neither, the card is left out.
        const auto& running = monitor.chargeSession();
        const auto& session = running ? running : monitor.lastChargeSession();
        if (session)
            cards_->addWidget(sessionCard(*session, running.has_value(),
                                          BR::sinceLaunch(session->start, monitor.launchDate()), content));
        cards_->addWidget(healthCard(*battery, content));
        // The chart needs the sampling interval along with the history, so it is read again on
        // each refresh in case it has changed.
        chart_->setLines(
            {ChartRules::Line{"Power", monitor.history().power.history, NamedColor::green}},
            [](double v) { return Format::watts(v); }, std::nullopt, sampling_.interval());
        chart_->setMinutes(TimeChart::chartMinutes(defaults_));
        apps_->setShowSystem(defaults_.getBool(MetricPageRules::showSystemProcessesKey, true));
        apps_->setSnapshot(monitor.sharedSnapshot());
        // The note appears only while totalOf gives no energy total for the apps.
        energyNote_->setVisible(!totalOf(Metric::energy, monitor.snapshot().apps));
    }
    // With a battery, visibility is set only when it changes. The extra !battery test matters on
    // the first refresh: a new card already counts as hidden, so comparing alone would skip the
    // explicit hide, and Qt would show the card along with the page.
    if (hadBattery != battery.has_value() || !battery) {
        chartCard_->setVisible(battery.has_value());
        energyCard_->setVisible(battery.has_value());
    }
    clearLayout(accessories_);
    if (!accessories.empty()) accessories_->addWidget(accessoriesCard(accessories, content));
    // A computer without a battery but with a wireless mouse, say, shows the accessories card and
    // no empty state.
    empty_->setVisible(!battery && accessories.empty());
}

// Registers a factory, so the page is built only when it is asked for. The lambda holds
// references, so the services passed here must outlive both the registration and the pages made
// from it.
void registerBatteryView(PageRegistry& pages, PipelineServices& pipeline, DesktopActions& desktop,
                         MonitorReader& monitor, SamplingControl& sampling, Defaults& defaults,
                         BackgroundQueue& background) {
    pages.registerPage(
        "battery", [&pipeline, &desktop, &monitor, &sampling, &defaults, &background](QWidget* parent) {
            return new BatteryView(pipeline, desktop, monitor, sampling, defaults, background, parent);
        });
}

}  // namespace korvista
