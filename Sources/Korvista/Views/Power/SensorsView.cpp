/*
 * Builds a scrolling page of temperature, chart, sensor and fan cards and refills it when the
 * monitor reports a new snapshot. The small cards are thrown away and rebuilt on each refresh,
 * while the sensor list and the spin-up card live as long as the page and keep their filter and
 * timer state. The page asks the sampling control for the full sensor list when shown and gives it
 * up when hidden or destroyed. Fan spin-ups take a separate path: they are read from the history
 * on the background queue and posted back to the main thread.
 */
#include "Korvista/Views/Power/SensorsView.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/Power/SensorRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace SR = SensorRules;

namespace {

// Tint and bar fill come from the same reading, so the symbol's colour and the bar agree.
QWidget* temperatureCard(const SR::TemperatureCard& t, QWidget* parent) {
    const NamedColor tint = SR::temperatureTint(t.celsius);
    auto* card = new Card(parent);
    card->body()->addWidget(new CardHeader(t.title, t.symbol, tint, std::nullopt, std::nullopt, card));
    card->body()->addWidget(new BigNumber(Format::temperature(t.celsius, 0, true), 32, card));
    card->body()->addWidget(new UsageBar(SR::temperatureFraction(t.celsius), tint, card));
    return card;
}

// The card is shown even when no level is known, so label() and thermalLine() both have to give
// usable text for an unset level.
QWidget* thermalCard(std::optional<ThermalLevel> level, const std::vector<platform::ThermalSignal>& signs,
                     QWidget* parent) {
    auto* card = new Card(parent);
    card->body()->addWidget(new CardHeader("Thermal state", "thermometer.medium", NamedColor::orange,
                                           std::nullopt, std::nullopt, card));
    card->body()->addWidget(new BigNumber(label(level), 26, card));
    card->body()->addWidget(makeWrappedLabel(SR::thermalLine(level, signs), ViewFonts::style(St::caption),
                                             NamedColor::secondary, card));
    return card;
}

// A fan symbol that turns while the fan runs.
class FanSymbol final : public QWidget {
public:
    // Whether it turns is fixed at construction. A fan that starts or stops gets a new symbol
    // through the next refresh, which also begins again at angle 0.
    FanSymbol(bool turning, QWidget* parent) : QWidget(parent) {
        symbol_ = new SymbolView("fan", NamedColor::blue, 16, this);
        setFixedSize(16, 16);
        if (!turning) return;
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            // 12 degrees every 40 ms make 30 steps, or 1.2 s, a turn. The remainder keeps the
            // angle below 360: 348 + 12 becomes 0.
            angle_ = std::fmod(angle_ + 12, 360);
            symbol_->setRotation(angle_);
        });
        timer->start(40);
    }

private:
    SymbolView* symbol_;
    double angle_ = 0;
};

// With no fans the card stays and explains why; the two flags let the text tell a list not yet
// read and sensors switched off from a computer without fans.
QWidget* fansCard(const std::vector<SensorStats::Fan>& fans, bool sensorsRead, bool sensorsOn,
                  QWidget* parent) {
    auto* card = new Card(parent);
    card->body()->addWidget(
        new CardHeader("Fans", "fan", NamedColor::blue, std::nullopt, std::nullopt, card));
    if (fans.empty())
        card->body()->addWidget(makeWrappedLabel(SR::fansEmptyText(sensorsRead, sensorsOn),
                                                 ViewFonts::style(St::body), NamedColor::secondary, card));
    const double scale = ViewScale::uiScale();
    for (const auto& fan : fans) {
        auto* h = new QHBoxLayout;
        h->addWidget(new FanSymbol(fan.rpm > 0, card));
        h->addWidget(makeLabel(fan.name, ViewFonts::style(St::body), NamedColor::primary, card), 1);
        // A fan without a known fraction gets no bar. Its name takes the free width instead, so
        // the speed stays in its column.
        if (const auto fraction = SR::fanFraction(fan)) {
            auto* bar = new UsageBar(*fraction, NamedColor::blue, card);
            bar->setFixedWidth(static_cast<int>(140 * scale));
            h->addWidget(bar);
        }
        auto* rpm = makeLabel(SR::rpmText(fan.rpm), ViewFonts::style(St::body, std::nullopt, true),
                              NamedColor::primary, card);
        rpm->setFixedWidth(static_cast<int>(90 * scale));
        rpm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(rpm);
        card->body()->addLayout(h);
    }
    return card;
}

}  // namespace

// Every named sensor of the latest sample, filtered by kind and search, grouped.
class SensorListCard final : public Card {
public:
    // The controls are built once and survive each rebuild(), so the search text and its focus are
    // not lost when readings change. The rows stay empty until the first setReadings().
    SensorListCard(Defaults& defaults, QWidget* parent) : Card(parent), defaults_(defaults) {
        header_ = new CardHeader("All sensors", "list.bullet.rectangle", NamedColor::secondary, std::nullopt,
                                 std::nullopt, this);
        body()->addWidget(header_);
        auto* controls = new QHBoxLayout;
        auto* kinds = new QButtonGroup(this);
        auto* segments = new QHBoxLayout;
        segments->setSpacing(0);
        const auto addSegment = [&](const std::string& label, std::optional<SensorReading::Kind> kind) {
            auto* b = new QPushButton(QString::fromStdString(label), this);
            b->setCheckable(true);
            b->setChecked(!kind);
            // A button group is exclusive by default, so choosing one kind unchecks the one
            // before.
            kinds->addButton(b);
            connect(b, &QPushButton::clicked, this, [this, kind] {
                filter_.kind = kind;
                rebuild();
            });
            segments->addWidget(b);
        };
        addSegment("All", std::nullopt);
        for (const auto kind : SensorReading::allKinds) addSegment(SR::kindLabel(kind), kind);
        segments->addStretch(1);
        // The kinds on a row of their own, the search and the toggle below: the six kinds alone take most
        // of a narrow window's page.
        body()->addLayout(segments);
        auto* search = new QLineEdit(this);
        search->setPlaceholderText(QStringLiteral("Search"));
        search->setFixedWidth(static_cast<int>(160 * ViewScale::uiScale()));
        connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
            filter_.search = text.toStdString();
            rebuild();
        });
        controls->addWidget(search);
        auto* raw = new QCheckBox(QStringLiteral("Unnamed"), this);
        raw->setToolTip(QStringLiteral("Also show the sensors Linux lists without a known name"));
        filter_.showRaw = defaults_.getBool(SR::showRawKey, false);
        raw->setChecked(filter_.showRaw);
        // Connected only after the stored value is set: an earlier connection would write the
        // setting back and run rebuild() while sections_ does not exist yet.
        connect(raw, &QCheckBox::toggled, this, [this](bool on) {
            filter_.showRaw = on;
            defaults_.setBool(SR::showRawKey, on);
            rebuild();
        });
        controls->addWidget(raw);
        controls->addStretch(1);
        body()->addLayout(controls);
        sections_ = new QVBoxLayout;
        sections_->setSpacing(4);
        body()->addLayout(sections_);
    }

    // None until the list was read.
    void setReadings(const std::optional<std::vector<SensorReading>>& readings, bool sensorsOn) {
        const bool read = readings.has_value();
        // Unchanged input leaves the rows alone instead of recreating them on each snapshot. The
        // read flag is compared separately because an unread list and an empty one both become an
        // empty vector. built_ lets the first call through: an unset list with sensors on equals
        // the initial fields exactly, and the header would otherwise never get its text.
        if (readings.value_or(std::vector<SensorReading>{}) == readings_ && read == read_ &&
            sensorsOn == sensorsOn_ && built_)
            return;
        readings_ = readings.value_or(std::vector<SensorReading>{});
        read_ = read;
        sensorsOn_ = sensorsOn;
        rebuild();
    }

private:
    // Works from the stored readings and filter alone, so a click, a typed letter and a new sample
    // all take the same path.
    void rebuild() {
        built_ = true;
        const auto shown = SR::filtered(readings_, filter_);
        header_->setTrailing(SR::listTrailing(shown.size(), readings_.size(), read_, sensorsOn_));
        clearLayout(sections_);
        // Tests the unfiltered readings: a search that matches nothing shows no message here, just
        // the counts in the header.
        if (read_ && sensorsOn_ && readings_.empty())
            sections_->addWidget(makeWrappedLabel(SR::noSensorsText, ViewFonts::style(St::callout),
                                                  NamedColor::secondary, this));
        const double scale = ViewScale::uiScale();
        for (const auto& [group, readings] : SR::groups(shown)) {
            auto* title =
                makeLabel(group, ViewFonts::style(St::caption, W::semibold), NamedColor::secondary, this);
            title->setContentsMargins(0, 4, 0, 0);
            sections_->addWidget(title);
            auto* cells = new QWidget(this);
            auto* grid = new AdaptiveGridLayout(230 * scale, 100000, 8, cells);
            grid->setContentsMargins(0, 0, 0, 0);
            for (const auto& r : readings) {
                auto* cell = new QWidget(cells);
                auto* h = new QHBoxLayout(cell);
                h->setContentsMargins(0, 2, 0, 2);
                auto* name = makeLabel(r.name, ViewFonts::style(St::callout), NamedColor::primary, cell);
                // Qt tooltips can interpret text as markup, so the id is escaped first.
                name->setToolTip(escapedToolTip(r.id));
                h->addWidget(name, 1);
                h->addWidget(makeLabel(SR::format(r), ViewFonts::style(St::callout, std::nullopt, true),
                                       NamedColor::secondary, cell));
                grid->addWidget(cell);
            }
            sections_->addWidget(cells);
        }
    }

    Defaults& defaults_;
    CardHeader* header_;
    QVBoxLayout* sections_;
    SR::Filter filter_;
    std::vector<SensorReading> readings_;
    bool read_ = false;
    bool sensorsOn_ = true;
    bool built_ = false;
};

// Today's fan spin-ups from the history, reloaded every minute while shown.
class FanSpinUpsCard final : public Card {
public:
    // Building the card reads nothing; the first load waits for setActive(true), and the header
    // says "reading…" until its result is presented.
    FanSpinUpsCard(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent)
        : Card(parent), pipeline_(pipeline), background_(background) {
        header_ = new CardHeader("Fan spin-ups today", "fan.badge.automatic", NamedColor::blue,
                                 "reading\u2026", std::nullopt, this);
        body()->addWidget(header_);
        body()->addWidget(makeWrappedLabel(SR::spinUpsExplanation, ViewFonts::style(St::callout),
                                           NamedColor::secondary, this));
        rows_ = new QVBoxLayout;
        body()->addLayout(rows_);
        timer_.setInterval(60'000);
        connect(&timer_, &QTimer::timeout, this, [this] { load(); });
    }

    // Shown only while the snapshot reports fans; each showing starts a load and the minute's reloads.
    void setActive(bool active) {
        // The running timer is the active state. refresh() calls this for each snapshot, and
        // without this return every call would restart the minute and start another load.
        if (active == timer_.isActive()) return;
        setVisible(active);
        if (!active) {
            // A load already under way is not cancelled; its result still fills the hidden card.
            timer_.stop();
            return;
        }
        timer_.start();
        // The timer first fires after a full minute, so the first load is started by hand.
        load();
    }

private:
    void load() {
        // One load at a time: a tick that comes while one is running is dropped, and the next tick
        // tries again.
        if (loading_) return;
        loading_ = true;
        QPointer<FanSpinUpsCard> self(this);
        // The job gets the reader's pointer and not the card, which may be deleted while it waits.
        // The pipeline's history must therefore outlive the queued work.
        HistoryReader* history = &pipeline_.history().reader();
        // Worked out anew for each load, so the first one after midnight moves on to the new day.
        const double since = startOfLocalDay(Clock::system().now());
        // hardware_concurrency() may return 0 when the count is unknown; the card then passes 1
        // core.
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        background_.async([self, history, since, cores] {
            auto [series, spinUps] = history->fanHistory(since, Clock::system().now(), cores);
            // Tells a day with records but no spin-ups from a day without records, which present()
            // words differently.
            const bool hasData = !series.empty();
            // Posted to the application object because the card may be gone by now. The pointer is
            // tested on the main thread, where widgets are deleted, so the card cannot vanish
            // between the test and the call.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, spinUps = std::move(spinUps), hasData] {
                    if (self) self->present(spinUps, hasData);
                },
                Qt::QueuedConnection);
        });
    }

    void present(const std::vector<FanSpinUps::SpinUp>& spinUps, bool hasData) {
        // Cleared on the main thread, where load() also sets it, so a plain bool is enough.
        loading_ = false;
        header_->setTrailing(std::nullopt);
        clearLayout(rows_);
        if (spinUps.empty()) {
            if (hasData) {
                auto* h = new QHBoxLayout;
                h->addWidget(new SymbolView("checkmark.circle.fill", NamedColor::green, 14, this));
                h->addWidget(makeLabel(SR::quietText, ViewFonts::style(St::body), NamedColor::green, this),
                             1);
                rows_->addLayout(h);
            } else {
                rows_->addWidget(makeWrappedLabel(SR::noDataText, ViewFonts::style(St::body),
                                                  NamedColor::secondary, this));
            }
        }
        for (const auto& s : SR::newestFirst(spinUps)) {
            rows_->addWidget(divider(this));
            const auto texts = SR::spinUpRow(s);
            auto* h = new QHBoxLayout;
            h->setSpacing(12);
            auto* time = makeLabel(DateText::shortTime(s.start),
                                   ViewFonts::style(St::body, W::semibold, true), NamedColor::primary, this);
            time->setFixedWidth(static_cast<int>(56 * ViewScale::uiScale()));
            h->addWidget(time, 0, Qt::AlignTop);
            auto* v = new QVBoxLayout;
            v->setSpacing(2);
            v->addWidget(makeLabel(texts.mainLine, ViewFonts::style(St::body, std::nullopt, true),
                                   NamedColor::primary, this));
            v->addWidget(
                makeWrappedLabel(texts.culprits, ViewFonts::style(St::callout), NamedColor::secondary, this));
            h->addLayout(v, 1);
            rows_->addLayout(h);
        }
    }

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    CardHeader* header_;
    QVBoxLayout* rows_;
    QTimer timer_;
    bool loading_ = false;
};

SensorsView::SensorsView(PipelineServices& pipeline, MonitorReader& monitor, SamplingControl& sampling,
                         Defaults& defaults, BackgroundQueue& background, QWidget* parent)
    : QScrollArea(parent), monitor_(monitor), sampling_(sampling), defaults_(defaults) {
    // pageColumn() comes before widget() is read, since a scroll area has no widget until one is
    // set.
    auto* column = pageColumn(this);
    QWidget* content = widget();
    auto* gridBox = new QWidget(content);
    grid_ = new AdaptiveGridLayout(200 * ViewScale::uiScale(), 100000, ViewScale::di(14), gridBox);
    grid_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(gridBox);

    chartCard_ = new Card(content);
    chartCard_->body()->addWidget(new CardHeader("CPU temperature", "chart.xyaxis.line", NamedColor::red,
                                                 std::nullopt, std::nullopt, chartCard_));
    chart_ = new LiveChart(chartCard_);
    chart_->setFixedHeight(160);
    chartCard_->body()->addWidget(chart_);
    column->addWidget(chartCard_);

    list_ = new SensorListCard(defaults_, content);
    column->addWidget(list_);
    fans_ = new QVBoxLayout;
    column->addLayout(fans_);
    spinUps_ = new FanSpinUpsCard(pipeline, background, content);
    // Matches the stopped timer: setActive(false) returns early on it, so without this the card
    // would stay visible on a computer without fans.
    spinUps_->hide();
    column->addWidget(spinUps_);
    column->addStretch(1);

    connect(&monitor_, &MonitorReader::snapshotChanged, this, &SensorsView::refresh);
    // Fills the page from the current snapshot instead of waiting for the next one. It uses every
    // card and layout above, so it has to come last.
    refresh();
}

SensorsView::~SensorsView() {
    // Once this destructor has run, a hide event no longer reaches hideEvent() here, so a page
    // deleted while visible gives up the list itself.
    sampling_.setSensorListWanted(false);
}

void SensorsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    sampling_.setSensorListWanted(true);
    spinUps_->setActive(!monitor_.snapshot().sensors.fans.empty());
}

void SensorsView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    sampling_.setSensorListWanted(false);
    // The spin-ups reload only while the page is on screen; coming back loads at once.
    spinUps_->setActive(false);
}

void SensorsView::refresh() {
    const MonitorReader& monitor = monitor_;
    const SystemSnapshot& s = monitor.snapshot();
    QWidget* gridBox = grid_->parentWidget();
    // takeAt() hands over the layout item but not its widget, which still belongs to gridBox, so
    // both are released. It returns null once the grid is empty, which ends the loop.
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const auto& t : SR::temperatureCards(s.sensors)) grid_->addWidget(temperatureCard(t, gridBox));
    grid_->addWidget(thermalCard(s.thermal, s.thermalSignals, gridBox));

    const auto& series = monitor.history().cpuTemperature;
    // The chart gets its lines even while its card is hidden, so it is up to date when enough
    // readings have come in.
    chartCard_->setVisible(SR::showsChart(series.readings().size()));
    chart_->setLines(
        {ChartRules::Line{"CPU", series.history, NamedColor::red}},
        [](double v) { return Format::temperature(v, 0, false); }, SR::chartTop, sampling_.interval());
    // Read from the settings on each refresh, so a changed time span shows with the next snapshot.
    chart_->setMinutes(TimeChart::chartMinutes(defaults_));

    const bool sensorsOn = Performance::flag(defaults_, Performance::sensors);
    list_->setReadings(s.sensorList, sensorsOn);
    clearLayout(fans_);
    fans_->addWidget(fansCard(s.sensors.fans, s.sensorList.has_value(), sensorsOn, widget()));
    spinUps_->setActive(!s.sensors.fans.empty());
}

void registerSensorsView(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                         SamplingControl& sampling, Defaults& defaults, BackgroundQueue& background) {
    // The page is created when the registry calls this function, not at registration. The services
    // are captured by reference and must outlive both the registry's use of it and the page.
    pages.registerPage("sensors", [&pipeline, &monitor, &sampling, &defaults, &background](QWidget* parent) {
        return new SensorsView(pipeline, monitor, sampling, defaults, background, parent);
    });
}

}  // namespace korvista
