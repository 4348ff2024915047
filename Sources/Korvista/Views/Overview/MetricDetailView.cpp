/*
 * Builds the scrolling page of one metric and keeps it current from the monitor's snapshots. The
 * constructor creates the widgets, connects the snapshot signal to refresh() and then calls
 * refresh() once, so the first fill and later updates take the same path. Which widgets exist
 * depends on the metric, and refresh() tests the optional ones before using them. The figures card
 * is updated in place until the set of its parts changes, and is then built anew. On the network
 * page a resize also moves the header cards between up to four arrangements.
 */
#include "Korvista/Views/Overview/MetricDetailView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Overview/DetailCards.hpp"
#include "Korvista/Views/Processes/AppListView.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;

// The figures card of a metric page, updated in place while its rows stay the same.
class FiguresCardView final : public Card {
public:
    // The parts are built at once, so the card is complete before the owner sets onLink.
    FiguresCardView(const MetricPageRules::FiguresCard& card, const MemoryStats& memory,
                    QWidget* parent = nullptr)
        : Card(parent) {
        build(card, memory);
    }

    // `memory` feeds the memory bar, when the card has one.
    void apply(const MetricPageRules::FiguresCard& card, const MemoryStats& memory) {
        // Another shape means that parts were added, removed or relabelled, so the card is emptied
        // and built again. The pointers have to be reset first: build() sets only those the new
        // card needs, and a leftover one would lead the next apply() to a widget of the old build.
        // header_ needs no reset, as it is assigned in each build.
        if (shape(card) != shape_) {
            clearLayout(body());
            lines_.clear();
            columns_.clear();
            big_ = nullptr;
            badge_ = nullptr;
            memoryBar_ = nullptr;
            usage_ = nullptr;
            build(card, memory);
            return;
        }
        header_->setTitle(card.title);
        header_->setTrailing(card.trailing);
        if (big_) big_->setText(card.bigNumber);
        // Both tests are needed. The badge is made only beside a big number, so badge_ can be null
        // even though the card has a pressure.
        if (badge_ && card.pressure) badge_->setTag(*card.pressure);
        if (memoryBar_) memoryBar_->setStats(memory);
        if (usage_ && card.usageFraction) usage_->setFraction(*card.usageFraction);
        // Indexing card.rows and card.columns by the existing widgets relies on the equal shape,
        // which covers the number of columns and the label of each row.
        for (std::size_t i = 0; i < lines_.size(); ++i) lines_[i]->setValue(card.rows[i].value);
        for (std::size_t i = 0; i < columns_.size(); ++i) columns_[i]->setText(card.columns[i].figure);
    }

    // Called when the link is clicked and looked up at that moment, so it can be set after
    // construction and stays valid when the card is rebuilt. While it is empty a click does
    // nothing.
    std::function<void()> onLink;

private:
    // A key for the card's structure, not its values. No columns, a pressure, a memory bar and one
    // row labelled "Used" give "0PMUsed" and a line break. Labels are included because apply()
    // sets only the values of the rows; the figures are left out so that a new reading does not
    // cause a rebuild.
    static std::string shape(const MetricPageRules::FiguresCard& card) {
        std::string s = std::to_string(card.columns.size()) + (card.link ? "L" : "") +
                        (card.pressure ? "P" : "") + (card.memoryBar ? "M" : "") +
                        (card.usageFraction ? "U" : "") + (card.note ? "N" : "");
        for (const auto& r : card.rows) s += r.label + '\n';
        return s;
    }

    void build(const MetricPageRules::FiguresCard& card, const MemoryStats& memory) {
        buildMembers(card, memory);
        // Runs after the members exist and covers the widgets that apply() updates in place.
        // Optional parts the card lacks are null and skipped. The list's type is spelled out
        // because the pointers have different classes.
        for (QWidget* member : std::initializer_list<QWidget*>{header_, big_, badge_, memoryBar_, usage_})
            if (member) fillsCardGround(member);
        for (QWidget* member : lines_) fillsCardGround(member);
        for (QWidget* member : columns_) fillsCardGround(member);
    }

    void buildMembers(const MetricPageRules::FiguresCard& card, const MemoryStats& memory) {
        shape_ = shape(card);
        header_ = new CardHeader(card.title, card.symbol, card.tint, card.trailing, std::nullopt, this);
        body()->addWidget(header_);
        // The pressure badge belongs to this row, so a card with an empty big number gets neither.
        // The stretch between them pushes the badge to the right edge.
        if (!card.bigNumber.empty()) {
            auto* row = new QHBoxLayout;
            big_ = new BigNumber(card.bigNumber, card.bigSize, this);
            row->addWidget(big_, 0, Qt::AlignVCenter);
            row->addStretch(1);
            if (card.pressure) {
                badge_ = new PressureBadge(*card.pressure, this);
                row->addWidget(badge_, 0, Qt::AlignVCenter);
            }
            body()->addLayout(row);
        }
        if (card.memoryBar) {
            memoryBar_ = new MemoryBar(memory, this);
            body()->addWidget(memoryBar_);
        }
        if (card.usageFraction) {
            usage_ = new UsageBar(*card.usageFraction, card.tint, this);
            body()->addWidget(usage_);
        }
        if (!card.columns.empty()) {
            auto* row = new QHBoxLayout;
            row->setSpacing(30);
            for (const auto& c : card.columns) {
                auto* col = new QVBoxLayout;
                col->setSpacing(2);
                col->addWidget(
                    makeLabel(c.caption, ViewFonts::style(St::caption), NamedColor::secondary, this));
                // The figures are kept in the order of card.columns, which is the order apply()
                // writes them in. The captions need no pointer, as they are set once per build.
                auto* figure = new BigNumber(c.figure, card.bigSize, this);
                columns_.push_back(figure);
                col->addWidget(figure);
                row->addLayout(col);
            }
            row->addStretch(1);
            body()->addLayout(row);
        }
        for (const auto& r : card.rows) {
            auto* line = new StatLine(r.label, r.value, r.tint, this);
            lines_.push_back(line);
            body()->addWidget(line);
        }
        if (card.note) {
            auto* note = makeLabel(*card.note, ViewFonts::style(St::caption), NamedColor::secondary, this);
            note->setWordWrap(true);
            body()->addWidget(note);
        }
        if (card.link) {
            auto* link = new QPushButton(QString::fromStdString(*card.link), this);
            link->setFlat(true);
            link->setCursor(Qt::PointingHandCursor);
            link->setFont(ViewFonts::style(St::callout));
            QPalette p = link->palette();
            p.setColor(QPalette::ButtonText, ViewPalette::current().named(NamedColor::blue));
            link->setPalette(p);
            link->setStyleSheet(
                QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
            // Captures the card and not the function, so the click uses whatever onLink holds by
            // then.
            connect(link, &QPushButton::clicked, this, [this] {
                if (onLink) onLink();
            });
            body()->addWidget(link, 0, Qt::AlignLeft);
        }
    }

    std::string shape_;
    CardHeader* header_ = nullptr;
    BigNumber* big_ = nullptr;
    PressureBadge* badge_ = nullptr;
    MemoryBar* memoryBar_ = nullptr;
    UsageBar* usage_ = nullptr;
    std::vector<StatLine*> lines_;
    std::vector<BigNumber*> columns_;
};

MetricDetailView::MetricDetailView(DesktopActions& desktop, MonitorReader& monitor, SamplingControl& sampling,
                                   Defaults& defaults, PageRequest& pageRequest, const PageRegistry& pages,
                                   BackgroundQueue& background, Metric metric, QWidget* parent)
    : QScrollArea(parent),
      monitor_(monitor),
      sampling_(sampling),
      defaults_(defaults),
      metric_(metric),
      chipName_(SystemSampler::chipName()) {
    // Makes the content follow the width of the viewport, so the cards reflow and only the height
    // has to scroll.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setWindowTitle(QString::fromStdString(title(metric)));
    auto* content = new QWidget;
    auto* column = column_ = new QVBoxLayout(content);
    const int pad = ViewScale::di(20);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(ViewScale::di(16));

    const SystemSnapshot& s = monitor.snapshot();
    const double scale = ViewScale::uiScale();
    figures_ = new FiguresCardView(
        MetricPageRules::figuresCard(metric, s, monitor.history(), chipName_, monitor.sampleCount() > 0),
        s.memory, content);
    // Holds a reference to the page request, which therefore has to outlive this view.
    figures_->onLink = [&request = pageRequest] { request.set("storage"); };
    // The energy page has no chart, cores or further cards: its figures card goes straight into
    // the column at full width, and the header rows are not created.
    if (metric == Metric::energy) {
        column->addWidget(figures_);
    } else {
        auto* header = header_ = new QHBoxLayout;
        header->setSpacing(ViewScale::di(14));
        figures_->setFixedWidth(static_cast<int>(280 * scale));
        header->addWidget(figures_, 0, Qt::AlignTop);
        if (metric == Metric::network) {
            network_ = new NetworkDetailsCard(s, background, content);
            header->addWidget(network_, 0, Qt::AlignTop);
        }
        auto* chartCard = chartCard_ = new Card(content);
        // Used here for the height alone, with 150 when there is no chart yet; the lines are set
        // by the refresh() at the end of the constructor.
        const auto spec = MetricPageRules::chart(metric, s, monitor.history());
        chart_ = new LiveChart(chartCard);
        chart_->setOnCard(true);
        chart_->setFixedHeight(static_cast<int>(spec ? spec->height : 150));
        chartCard->body()->addWidget(chart_);
        if (metric == Metric::cpu) {
            cores_ = new CoreGrid(s.cpu.perCore, s.cpu.clusters, chartCard);
            fillsCardGround(cores_);
            chartCard->body()->addWidget(cores_);
        }
        header->addWidget(chartCard, 1, Qt::AlignTop);
        column->addLayout(header);
        // The rows the network page's chart and connection card move to in a narrow window.
        for (QHBoxLayout** row : {&second_, &third_}) {
            *row = new QHBoxLayout;
            (*row)->setSpacing(header->spacing());
            // Both rows are added right after the header, in order, so a card moved into one of
            // them stays above the further cards. Until then they are empty.
            column->addLayout(*row);
        }
        // The drives card is made here because refresh() updates it through drives_. Other names
        // go to the page registry, and a name for which it returns null is passed over. refresh()
        // does not feed the registry's cards.
        for (const auto& name : MetricPageRules::furtherCards(metric)) {
            if (name == "DrivesCard") {
                drives_ = new DrivesCard(s.drives, content);
                column->addWidget(drives_);
            } else if (QWidget* card = pages.createCard(name, s, content)) {
                column->addWidget(card);
            }
        }
    }

    auto* appsCard = new Card(content);
    auto* appsHeader = new QHBoxLayout;
    appsHeader->addWidget(makeLabel("Apps", ViewFonts::style(St::headline), NamedColor::primary, appsCard));
    appsHeader->addStretch(1);
    systemToggle_ = new QCheckBox(QString::fromStdString(MetricPageRules::includeSystemTitle()), appsCard);
    systemToggle_->setFont(ViewFonts::style(St::caption));
    // Set before the signal is connected, so restoring the stored state neither writes it back nor
    // reaches apps_, which is created further down.
    systemToggle_->setChecked(defaults_.getBool(MetricPageRules::showSystemProcessesKey, true));
    connect(systemToggle_, &QCheckBox::toggled, this, [this](bool on) {
        defaults_.setBool(MetricPageRules::showSystemProcessesKey, on);
        apps_->setShowSystem(on);
    });
    appsHeader->addWidget(systemToggle_);
    appsCard->body()->addLayout(appsHeader);
    appsNote_ = makeWrappedLabel("", ViewFonts::style(St::callout), NamedColor::secondary, appsCard);
    appsNote_->hide();
    appsCard->body()->addWidget(appsNote_);
    apps_ = new AppListView(metric, std::nullopt,
                            AppListView::livePresenter(monitor_, defaults_, background, desktop), appsCard);
    apps_->setShowSystem(systemToggle_->isChecked());
    fillsCardGround(apps_);
    appsCard->body()->addWidget(apps_);
    unplaced_ = makeLabel("", ViewFonts::style(St::caption), NamedColor::secondary, appsCard);
    unplaced_->setWordWrap(true);
    unplaced_->setVisible(false);
    appsCard->body()->addWidget(unplaced_);
    column->addWidget(appsCard);
    column->addStretch(1);
    setWidget(content);

    // The direct refresh() fills the page from the snapshot already at hand, without waiting for
    // the next signal. It has to come last, since it uses the apps list and both notes without
    // testing them.
    connect(&monitor_, &MonitorReader::snapshotChanged, this, &MetricDetailView::refresh);
    refresh();
}

void MetricDetailView::resizeEvent(QResizeEvent* event) {
    // The base class goes first so that the viewport has its new size when placeChart() measures
    // it.
    QScrollArea::resizeEvent(event);
    placeChart();
}

void MetricDetailView::placeChart() {
    // Only the network page has both cards, so the other metrics keep the arrangement made in the
    // constructor.
    if (network_ == nullptr || chartCard_ == nullptr) return;
    // The figures and connection cards are 280 points each, the chart at least 240; between them the
    // header's spacing, around them the page's margins and the scroll bar.
    const double scale = ViewScale::uiScale();
    // At scale 1 with a gap of 14, one row needs 2 * 280 + 240 + 28 = 828, the two cards side by
    // side need 574, and one card beside the chart needs 534. A room of 600 thus gives arrangement
    // 2, 550 gives 3 and 500 gives 4. The tests run from wide to narrow and the first that holds
    // wins.
    const int card = static_cast<int>(280 * scale), chart = static_cast<int>(240 * scale);
    const int gap = header_->spacing();
    const int room = viewport()->width() - column_->contentsMargins().left() -
                     column_->contentsMargins().right() - verticalScrollBar()->sizeHint().width();
    // The rows, from wide to narrow: all three; the two cards, then the chart; the figures, then the
    // connection card and the chart; each card on a row of its own.
    const int rows = room >= 2 * card + chart + 2 * gap ? 1
                     : room >= 2 * card + gap           ? 2
                     : room >= card + chart + gap       ? 3
                                                        : 4;
    // Most resize steps stay within one arrangement; leaving here spares the layouts from being
    // emptied and filled again.
    if (rows == headerRows_) return;
    headerRows_ = rows;
    // The current row of a card is not tracked, so each card is removed from all three rows, which
    // does nothing where it is absent. What then remains are the stretches of the last
    // arrangement; they would pile up if left, and an item returned by takeAt() belongs to the
    // caller, hence the delete.
    for (QHBoxLayout* row : {header_, second_, third_}) {
        for (QWidget* w : {static_cast<QWidget*>(figures_), static_cast<QWidget*>(network_),
                           static_cast<QWidget*>(chartCard_)})
            row->removeWidget(w);
        while (QLayoutItem* item = row->takeAt(0)) delete item;
    }
    const auto place = [](QHBoxLayout* row, QWidget* w, int stretch) {
        row->addWidget(w, stretch, Qt::AlignTop);
    };
    // The figures always lead the header. Arrangement 2 puts the connection card beside them and
    // the chart in the second row; 3 puts both of those in the second row; 4 gives the second row
    // to the connection card and the third to the chart.
    place(header_, figures_, 0);
    place(rows <= 2 ? header_ : second_, network_, 0);
    place(rows == 1 ? header_ : rows == 4 ? third_ : second_, chartCard_, 1);
    // The chart takes up the spare width of its row. A row without it needs a stretch instead, so
    // that the fixed-width cards stay at the left.
    if (rows >= 2) header_->addStretch(1);
    if (rows == 4) second_->addStretch(1);
}

void MetricDetailView::setSearchText(const std::string& text) {
    search_ = text;
    apps_->setSearchText(text);
}

// Pushes the current snapshot into the widgets made by the constructor; it creates none itself,
// though the figures card may rebuild its own parts.
void MetricDetailView::refresh() {
    const MonitorReader& monitor = monitor_;
    const SystemSnapshot& s = monitor.snapshot();
    figures_->apply(
        MetricPageRules::figuresCard(metric_, s, monitor.history(), chipName_, monitor.sampleCount() > 0),
        s.memory);
    if (chart_)
        if (const auto spec = MetricPageRules::chart(metric_, s, monitor.history())) {
            // Copied so that the label function can hold it by value; the chart may call that
            // function after spec has gone out of scope. When there is no spec, the chart keeps
            // the lines it has.
            const auto format = spec->format;
            chart_->setLines(
                spec->lines, [format](double v) { return MetricPageRules::formatValue(format, v); },
                spec->maxValue, sampling_.interval(), format == MetricPageRules::ValueFormat::memory);
            // Read from the defaults at each refresh, so a changed time span reaches the chart
            // with the next snapshot.
            chart_->setMinutes(TimeChart::chartMinutes(defaults_));
        }
    if (cores_) cores_->setCores(s.cpu.perCore, s.cpu.clusters);
    if (drives_) drives_->setDrives(s.drives);
    if (network_) network_->setSnapshot(s);
    apps_->setShowSystem(defaults_.getBool(MetricPageRules::showSystemProcessesKey, true));
    apps_->setSnapshot(monitor.sharedSnapshot());
    const auto note =
        rankingNotMeasured(metric_, s.apps, Performance::flag(defaults_, Performance::perAppGPU));
    // The text is replaced only when there is a note. Without one the label is hidden, so an old
    // text left in it is not seen; the note on unplaced time below works the same way.
    if (note) appsNote_->setText(QString::fromStdString(*note));
    appsNote_->setVisible(note.has_value());
    const auto unplaced = AppListRules::unplacedTimeNote(metric_, s);
    if (unplaced) unplaced_->setText(QString::fromStdString(*unplaced));
    unplaced_->setVisible(unplaced.has_value());
}

}  // namespace korvista
