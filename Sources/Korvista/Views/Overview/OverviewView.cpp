/*
 * Draws the overview page and keeps it current. OverviewView builds its fixed cards once; refresh
 * then runs at the end of the constructor and again whenever the monitor, the anomalies or today's
 * figures signal a change. It reads settings and data, lets OverviewRules turn them into tile
 * values, and updates existing widgets where it can: tiles are rebuilt only when their cards or
 * order change, anomaly rows only when their text does. An OverviewTile has no data source of its
 * own: apply hands it values, and a click travels back through onClick to the pageRequested
 * signal.
 */
#include "Korvista/Views/Overview/OverviewView.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Processes/AppListView.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;

// One clickable tile of the grid.
class OverviewTile final : public Card {
public:
    // Creates the child widgets once and calls apply last, when the members it writes to exist.
    // The title and the card are fixed here and apply leaves them alone, so a different card needs
    // a new tile.
    explicit OverviewTile(const OverviewRules::Tile& tile, QWidget* parent = nullptr)
        : Card(parent), card_(tile.card) {
        setCursor(Qt::PointingHandCursor);
        header_ = new CardHeader(tile.title, tile.symbol, tile.tint, tile.trailing, std::nullopt, this);
        body()->addWidget(header_);
        auto* figureRow = new QHBoxLayout;
        figureRow->setContentsMargins(0, 0, 0, 0);
        big_ = new BigNumber(tile.bigNumber, 28, this);
        figureRow->addWidget(big_, 0, Qt::AlignBottom);
        figureRow->addStretch(1);
        // The memory tile has its badge from the start, hidden until the first reading gives a pressure.
        if (tile.pressure || tile.card == OverviewCard::memory) {
            // For a tile other than memory this is the one chance to get a badge: apply updates a
            // badge but never creates one.
            badge_ = new PressureBadge(tile.pressure.value_or(CardRules::pressureTag(std::nullopt)), this);
            figureRow->addWidget(badge_, 0, Qt::AlignVCenter);
        }
        body()->addLayout(figureRow);
        spark_ = new Sparkline(this);
        spark_->setFixedHeight(38);
        body()->addWidget(spark_);
        rowsHolder_ = new QWidget(this);
        rows_ = new QVBoxLayout(rowsHolder_);
        rows_->setContentsMargins(0, 0, 0, 0);
        rows_->setSpacing(body()->spacing());
        body()->addWidget(rowsHolder_);
        // badge_ is null for a tile made without a pressure, hence the check in the loop.
        for (QWidget* member : std::initializer_list<QWidget*>{header_, big_, badge_, spark_, rowsHolder_})
            if (member) fillsCardGround(member);
        apply(tile);
    }

    OverviewCard card() const { return card_; }
    std::string page;

    // Runs on each refresh, so it reuses the widgets. The stat lines are rebuilt only when their
    // labels differ from the last ones.
    void apply(const OverviewRules::Tile& tile) {
        page = tile.page;
        header_->setSymbol(tile.symbol);
        header_->setTint(tile.tint);
        header_->setTrailing(tile.trailing);
        big_->setText(tile.bigNumber);
        if (badge_ && tile.pressure) badge_->setTag(*tile.pressure);
        // A pressure that goes away hides the badge and leaves its old tag in place until the next
        // one arrives.
        if (badge_) badge_->setVisible(tile.pressure.has_value());
        spark_->setSparkline(tile.spark, tile.sparkTint, tile.sparkMax);
        std::vector<std::string> labels;
        for (const auto& r : tile.rows) labels.push_back(r.label);
        // Labels are compared in order: going from A, B to A, C rebuilds both lines, while new
        // values under A, B only reach setValue.
        if (labels != labels_) {
            clearLayout(rows_);
            lines_.clear();
            for (const auto& r : tile.rows) {
                auto* line = new StatLine(r.label, r.value, std::nullopt, rowsHolder_);
                lines_.push_back(line);
                rows_->addWidget(line);
            }
            labels_ = labels;
            rowsHolder_->setVisible(!labels.empty());
        } else {
            // Equal labels mean equal counts, so the index into tile.rows stays in range. This
            // holds as long as lines_ and labels_ change together.
            for (std::size_t i = 0; i < lines_.size(); ++i) lines_[i]->setValue(tile.rows[i].value);
        }
    }

    std::function<void(const std::string&)> onClick;

protected:
    // Acts on release, and only inside the tile, so a press that is dragged off the tile opens
    // nothing.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
            onClick(page);
    }

private:
    OverviewCard card_;
    CardHeader* header_;
    BigNumber* big_;
    PressureBadge* badge_ = nullptr;
    Sparkline* spark_;
    QWidget* rowsHolder_;
    QVBoxLayout* rows_;
    std::vector<StatLine*> lines_;
    // The labels lines_ was built from, in the same order.
    std::vector<std::string> labels_;
};

// Lays out the column from top to bottom: banner, tile grid, unusual activity, busiest apps,
// status cards. The banner and the status cards are left out when the registry returns null for
// them.
OverviewView::OverviewView(PipelineServices& pipeline, DesktopActions& desktop, MonitorReader& monitor,
                           Defaults& defaults, const PageRegistry& pages, BackgroundQueue& background,
                           QWidget* parent)
    : QScrollArea(parent), pipeline_(pipeline), monitor_(monitor), defaults_(defaults) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    const int pad = ViewScale::di(20);
    column_->setContentsMargins(pad, pad, pad, pad);
    column_->setSpacing(ViewScale::di(18));
    const SystemSnapshot& snapshot = monitor_.snapshot();
    if (QWidget* banner = pages.createCard("PrivacyBanner", snapshot, content)) column_->addWidget(banner);
    grid_ = new QWidget(content);
    const double scale = ViewScale::uiScale();
    gridLayout_ = new AdaptiveGridLayout(250 * scale, 420 * scale, ViewScale::di(14), grid_);
    column_->addWidget(grid_);

    insights_ = new Card(content);
    insights_->body()->addWidget(
        new CardHeader("Unusual activity", "sparkle.magnifyingglass", NamedColor::purple,
                       std::string("compared with the last 7 days"), std::nullopt, insights_));
    column_->addWidget(insights_);

    busiest_ = new Card(content);
    busiestHeader_ = new CardHeader("Busiest right now", "flame", NamedColor::orange,
                                    OverviewRules::busiestTrailing(snapshot), std::nullopt, busiest_);
    busiest_->body()->addWidget(busiestHeader_);
    busiestList_ = new AppListView(
        Metric::cpu, 8, AppListView::livePresenter(monitor_, defaults_, background, desktop), busiest_);
    busiest_->body()->addWidget(busiestList_);
    fillsCardGround(busiestHeader_);
    fillsCardGround(busiestList_);
    column_->addWidget(busiest_);

    if (QWidget* status = pages.createCard("OverviewStatusCards", snapshot, content))
        column_->addWidget(status);
    // Takes up spare height, so the cards stay at the top of a tall window.
    column_->addStretch(1);
    setWidget(content);

    // The signals are connected before the first refresh, which fills the still empty grid.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, &OverviewView::refresh);
    connect(&pipeline_.anomalies, &PublishedSignal::changed, this, &OverviewView::refresh);
    connect(&pipeline_.today, &PublishedSignal::changed, this, &OverviewView::refresh);
    refresh();
}

// The order and hidden settings decide which cards exist; tiles, the insights card and the busiest
// card all follow the same visible list.
void OverviewView::refresh() {
    const Defaults& defaults = defaults_;
    const auto visible =
        OverviewRules::visible(defaults.getString(OverviewRules::orderKey, OverviewRules::defaultOrder()),
                               defaults.getString(OverviewRules::hiddenKey, ""));
    const MonitorReader& monitor = monitor_;
    const SystemSnapshot& s = monitor.snapshot();
    const bool measured = monitor.sampleCount() > 0;
    // The inputs point at the monitor's own snapshot and history, so they are used within this
    // call and not kept.
    OverviewRules::Inputs in{&s,       &monitor.history(),  pipeline_.today(), pipeline_.week(),
                             measured, monitor.launchDate()};
    const auto tiles = OverviewRules::tiles(visible, in);

    // Both the number and the order of cards must match. Cards A, B against B, A have equal sizes
    // but differ at index 0, so the grid is rebuilt.
    bool same = tiles.size() == tiles_.size();
    for (std::size_t i = 0; same && i < tiles.size(); ++i) same = tiles[i].card == tiles_[i]->card();
    if (!same) {
        for (auto* tile : tiles_) {
            gridLayout_->removeWidget(tile);
            // Deletion waits for the event loop, so a tile whose own handler led to this refresh
            // is not destroyed while that handler still runs.
            tile->deleteLater();
        }
        tiles_.clear();
        for (const auto& t : tiles) {
            auto* tile = new OverviewTile(t, grid_);
            tile->onClick = [this](const std::string& page) {
                emit pageRequested(QString::fromStdString(page));
            };
            gridLayout_->addWidget(tile);
            tiles_.push_back(tile);
        }
    } else {
        for (std::size_t i = 0; i < tiles.size(); ++i) tiles_[i]->apply(tiles[i]);
    }

    const auto has = [&](OverviewCard c) {
        return std::find(visible.begin(), visible.end(), c) != visible.end();
    };
    const auto& anomalies = pipeline_.anomalies();
    // The card needs both the user's setting and at least one anomaly. Its rows below are kept
    // current even while it is hidden.
    insights_->setVisible(has(OverviewCard::insights) && !anomalies.empty());
    // A text fingerprint of the anomalies. The monitor's signal also ends up here, and an
    // unchanged fingerprint spares the rows a rebuild with each new snapshot.
    std::string shape;
    for (const auto& a : anomalies) shape += a.id() + a.title + a.detail + '\n';
    if (shape != insightsShape_) {
        insightsShape_ = shape;
        // Index 0 is the card's header and stays. takeAt hands over only the layout item, so the
        // row widget and the item are released separately.
        while (insights_->body()->count() > 1) {
            QLayoutItem* item = insights_->body()->takeAt(1);
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        for (const auto& a : anomalies) {
            auto* row = new QWidget(insights_);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(10);
            auto* symbol = new SymbolView(OverviewRules::anomalySymbol(a.kind), NamedColor::purple, 16, row);
            h->addWidget(symbol, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(
                makeLabel(a.title, ViewFonts::style(St::body, W::medium), NamedColor::primary, row));
            auto* detail = makeLabel(a.detail, ViewFonts::style(St::callout), NamedColor::secondary, row);
            detail->setWordWrap(true);
            texts->addWidget(detail);
            h->addLayout(texts, 1);
            insights_->body()->addWidget(row);
        }
    }

    busiest_->setVisible(has(OverviewCard::busiest));
    busiestHeader_->setTrailing(OverviewRules::busiestTrailing(s, measured));
    // System processes are shown until the setting says otherwise. The list gets its data even
    // while the card is hidden.
    busiestList_->setShowSystem(defaults.getBool(MetricPageRules::showSystemProcessesKey, true));
    busiestList_->setSnapshot(monitor.sharedSnapshot());
}

}  // namespace korvista
