#include "Korvista/Views/Network/NetworkViews.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Views/Components/OffMain.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Network/NetInfo.hpp"

namespace korvista {
namespace {

using St = AppFont::Style;
using W = AppFont::Weight;

const ViewPalette& pal() {
    return ViewPalette::current();
}

// Abbreviated date and short time in the user's locale.
std::string shortDateTime(double date) {
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date * 1000));
    return QLocale().toString(when, QLocale::ShortFormat).toStdString();
}

QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layout = l;
    return w;
}

QVBoxLayout* column(QWidget* w, int spacing) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QPushButton* button(const std::string& title, QWidget* parent) {
    auto* b = new QPushButton(QString::fromStdString(title), parent);
    b->setFont(ViewFonts::style(St::callout));
    return b;
}

QLabel* wrapped(const std::string& text, St style, NamedColor color, QWidget* parent) {
    return makeWrappedLabel(text, ViewFonts::style(style), color, parent);
}

// A small busy indicator.
QProgressBar* spinner(QWidget* parent) {
    auto* p = new QProgressBar(parent);
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setFixedSize(48, 8);
    return p;
}

QColor seriesColor(std::size_t index) {
    static const NamedColor colors[] = {NamedColor::teal, NamedColor::blue, NamedColor::purple,
                                        NamedColor::pink};
    return pal().named(colors[index % std::size(colors)]);
}

}  // namespace

// --- Connection quality
// --------------------------------------------------------------------------------------

PingChart::PingChart(QWidget* parent) : QWidget(parent) {
    setFixedHeight(130);
}

void PingChart::setSeries(std::vector<PingResult> series, std::optional<std::string> gateway, double from,
                          double to) {
    lines_ = ConnectionQualityRules::chartLines(series, gateway);
    marks_ = ConnectionQualityRules::lossMarks(series);
    from_ = from;
    to_ = std::max(to, from + 1);
    update();
}

void PingChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont caption = ViewFonts::style(St::caption2);
    p.setFont(caption);
    const QFontMetrics fm(caption);
    const double legend = fm.height() + 4;
    const QRectF plot(36, 4 + fm.height(), width() - 40, height() - 8 - legend - 2 * fm.height());
    double top = 1;
    for (const auto& l : lines_)
        for (const auto& [d, ms] : l.points) top = std::max(top, ms);
    top *= 1.15;
    const auto x = [&](double d) { return plot.left() + (d - from_) / (to_ - from_) * plot.width(); };
    const auto y = [&](double ms) { return plot.bottom() - ms / top * plot.height(); };

    // Grid lines at 0, half and the top, labelled with one decimal below 3 ms; the unit above the labels.
    const int decimals = top < 3 ? 1 : 0;
    for (int i = 0; i <= 2; ++i) {
        const double v = top * i / 2;
        const double yy = y(v);
        p.setPen(QPen(pal().named(NamedColor::quaternary), 1));
        p.drawLine(QPointF(plot.left(), yy), QPointF(plot.right(), yy));
        p.setPen(pal().named(NamedColor::tertiary));
        p.drawText(QRectF(0, yy - fm.height() / 2.0, plot.left() - 4, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(Format::fixed(v, decimals)));
    }
    p.setPen(pal().named(NamedColor::tertiary));
    const auto start = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from_ * 1000));
    const auto end = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to_ * 1000));
    const QRectF axis(plot.left(), plot.bottom() + 2, plot.width(), fm.height());
    p.drawText(axis, Qt::AlignLeft, QLocale().toString(start, QLocale::ShortFormat));
    p.drawText(axis, Qt::AlignRight, QLocale().toString(end, QLocale::ShortFormat));

    for (std::size_t i = 0; i < lines_.size(); ++i) {
        QPainterPath path;
        bool first = true;
        for (const auto& [d, ms] : lines_[i].points) {
            const QPointF pt(x(d), y(ms));
            if (first)
                path.moveTo(pt);
            else
                path.lineTo(pt);
            first = false;
        }
        p.setPen(QPen(seriesColor(i), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    for (const auto& m : marks_) {
        // Point marks of symbol size 30 and 60 are areas: about 5.5 and 7.7 points across.
        const double r = m.outage ? 3.9 : 2.75;
        p.setPen(Qt::NoPen);
        p.setBrush(pal().named(m.outage ? NamedColor::red : NamedColor::orange));
        p.drawEllipse(QPointF(x(m.date), y(m.ms)), r, r);
    }
    double lx = plot.left();
    const double ly = height() - legend + 2;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(seriesColor(i));
        p.drawEllipse(QPointF(lx + 4, ly + fm.height() / 2.0), 3.5, 3.5);
        p.setPen(pal().named(NamedColor::secondary));
        const QString label = QString::fromStdString(lines_[i].label);
        p.drawText(QPointF(lx + 11, ly + fm.ascent()), label);
        lx += 11 + fm.horizontalAdvance(label) + 14;
    }
}

ConnectionQualityCard::ConnectionQualityCard(PipelineServices& pipeline, Defaults& defaults,
                                             BackgroundQueue& background, QWidget* parent)
    : Card(parent), pipeline_(pipeline), defaults_(defaults), background_(background) {
    QHBoxLayout* header = nullptr;
    body()->addWidget(row(this, 8, &header));
    header->addWidget(new CardHeader(std::string(ConnectionQualityRules::title),
                                     "waveform.badge.magnifyingglass", NamedColor::teal, std::nullopt,
                                     std::nullopt, this));
    header->addStretch(1);
    measure_ = new QCheckBox(QStringLiteral("Measure"), this);
    measure_->setFont(ViewFonts::style(St::caption));
    measure_->setChecked(Performance::connectionQuality(defaults_));
    header->addWidget(measure_);
    content_ = new QWidget(this);
    column(content_, static_cast<int>(body()->spacing()));
    body()->addWidget(content_);
    draft_ = Performance::pingTarget(defaults_);

    connect(measure_, &QCheckBox::toggled, this, [this](bool on) {
        defaults_.setBool(Performance::connectionQualityKey, on);
        if (on) pipeline_.probeConnection();
        reloadSeries();
    });
    connect(&pipeline_.pings, &PublishedSignal::changed, this, &ConnectionQualityCard::reloadSeries);
    rebuild();
    reloadSeries();
}

void ConnectionQualityCard::reloadSeries() {
    const std::uint64_t read = ++seriesReads_;
    if (!Performance::connectionQuality(defaults_)) {
        series_.clear();
        rebuild();
        return;
    }
    // Up to a week of pings: read off the main thread, like the other history cards.
    HistoryStore* history = &pipeline_.history();
    const double since = Clock::system().now() - hours_ * 3600;
    loadOffMain(
        background_, this, [history, since] { return history->pings(since); },
        [read](ConnectionQualityCard& card, std::vector<PingResult> series) {
            // A read for an earlier range or switch that ends late is dropped.
            if (read != card.seriesReads_) return;
            card.series_ = std::move(series);
            card.rebuild();
        });
}

void ConnectionQualityCard::saveTarget() {
    const auto stored = ConnectionQualityRules::targetToSave(draft_);
    if (!stored) return;
    defaults_.setString(Performance::pingTargetKey, *stored);
    pipeline_.probeConnection();
    rebuild();
}

void ConnectionQualityCard::rebuild() {
    namespace R = ConnectionQualityRules;
    auto* layout = content_->layout();
    clearLayout(layout);
    if (!Performance::connectionQuality(defaults_)) {
        layout->addWidget(wrapped(std::string(R::offText), St::callout, NamedColor::secondary, content_));
        return;
    }
    const auto gateway = NetworkInfo::primaryGateway();
    QHBoxLayout* figures = nullptr;
    layout->addWidget(row(content_, 24, &figures));
    const auto& pings = pipeline_.pings();
    if (pings.empty())
        figures->addWidget(
            makeLabel(std::string(R::waitingText), ViewFonts::style(St::body), NamedColor::secondary));
    for (const auto& result : pings) {
        auto* box = new QWidget(content_);
        auto* v = column(box, 2);
        v->addWidget(makeLabel(R::figureLabel(result.target, gateway), ViewFonts::style(St::caption),
                               NamedColor::secondary, box));
        const auto main = R::mainFigure(result);
        v->addWidget(makeLabel(main.text, ViewFonts::style(St::title3, W::semibold, true), main.color, box));
        const auto detail = R::detailLine(result);
        v->addWidget(
            makeLabel(detail.text, ViewFonts::style(St::caption, std::nullopt, true), detail.color, box));
        figures->addWidget(box);
    }
    figures->addStretch(1);
    auto* picker = new QWidget(content_);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    picker->setFixedWidth(190);
    auto* group = new QButtonGroup(picker);
    for (const auto& [label, hours] : R::ranges()) {
        auto* b = new QPushButton(QString::fromStdString(label), picker);
        b->setCheckable(true);
        b->setChecked(hours == hours_);
        b->setFont(ViewFonts::style(St::caption));
        group->addButton(b);
        pickerRow->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, hours = hours] {
            hours_ = hours;
            QTimer::singleShot(0, this, &ConnectionQualityCard::reloadSeries);
        });
    }
    figures->addWidget(picker);

    if (series_.size() >= 2) {
        auto* chart = new PingChart(content_);
        chart->setSeries(series_, gateway, Clock::system().now() - hours_ * 3600, Clock::system().now());
        layout->addWidget(chart);
        const auto summary = R::lossSummary(series_);
        layout->addWidget(makeLabel(summary.text, ViewFonts::style(St::caption), summary.color, content_));
    }

    QHBoxLayout* hostRow = nullptr;
    layout->addWidget(row(content_, 8, &hostRow));
    auto* field = new QLineEdit(QString::fromStdString(draft_), content_);
    field->setPlaceholderText(QString::fromStdString(std::string(R::placeholder)));
    field->setMaximumWidth(320);
    hostRow->addWidget(field);
    const std::string target = Performance::pingTarget(defaults_);
    auto* save = button("Save", content_);
    save->setEnabled(draft_ != target);
    hostRow->addWidget(save);
    if (!target.empty()) {
        auto* remove = button("Remove", content_);
        hostRow->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this] {
            draft_.clear();
            QTimer::singleShot(0, this, &ConnectionQualityCard::saveTarget);
        });
    }
    hostRow->addStretch(1);
    layout->addWidget(
        makeLabel(R::targetNote(target), ViewFonts::style(St::caption), NamedColor::secondary, content_));
    auto* warning =
        makeLabel(std::string(R::invalidText), ViewFonts::style(St::caption), NamedColor::red, content_);
    warning->setVisible(R::showsInvalidWarning(draft_));
    layout->addWidget(warning);
    connect(field, &QLineEdit::textEdited, this, [this, save, warning, target](const QString& text) {
        draft_ = text.toStdString();
        save->setEnabled(draft_ != target);
        warning->setVisible(ConnectionQualityRules::showsInvalidWarning(draft_));
    });
    connect(field, &QLineEdit::returnPressed, this,
            [this] { QTimer::singleShot(0, this, &ConnectionQualityCard::saveTarget); });
    connect(save, &QPushButton::clicked, this,
            [this] { QTimer::singleShot(0, this, &ConnectionQualityCard::saveTarget); });
}

// --- Network quality
// -----------------------------------------------------------------------------------------

NetworkQualityCard::NetworkQualityCard(Defaults& defaults, BackgroundQueue& background, QWidget* parent)
    : Card(parent), defaults_(defaults), background_(background) {
    QHBoxLayout* header = nullptr;
    body()->addWidget(row(this, 8, &header));
    header->addWidget(new CardHeader(std::string(NetworkQualityRules::title),
                                     "gauge.with.dots.needle.50percent", NamedColor::teal, std::nullopt,
                                     std::nullopt, this));
    header->addStretch(1);
    controls_ = new QWidget(this);
    auto* c = new QHBoxLayout(controls_);
    c->setContentsMargins(0, 0, 0, 0);
    header->addWidget(controls_);
    body()->addWidget(
        wrapped(std::string(NetworkQualityRules::note), St::caption, NamedColor::secondary, this));
    content_ = new QWidget(this);
    column(content_, static_cast<int>(body()->spacing()));
    body()->addWidget(content_);
    if (const auto stored = defaults_.getData(NetworkQualityRules::historyKey))
        history_ = NetworkQuality::decodeHistory(*stored);
    rebuild();
}

NetworkQualityCard::~NetworkQualityCard() = default;

void NetworkQualityCard::start() {
    if (runner_) return;
    runner_ = std::make_shared<NetworkQualityRun>();
    message_.reset();
    loadOffMain(
        background_, this,
        [runner = runner_] {
            auto result = runner->run();
            return std::pair(std::move(result), runner->isCancelled());
        },
        [](NetworkQualityCard& card, auto outcome) {
            card.finished(std::move(outcome.first), outcome.second);
        });
    rebuild();
}

void NetworkQualityCard::finished(std::optional<NetworkQualityResult> result, bool cancelled) {
    runner_.reset();
    if (!result) {
        message_ = std::string(NetworkQualityRules::endMessage(cancelled));
    } else {
        history_ = NetworkQuality::history(*result, history_);
        if (const auto text = NetworkQuality::encodeHistory(history_))
            defaults_.setData(NetworkQualityRules::historyKey, *text);
    }
    rebuild();
}

void NetworkQualityCard::rebuild() {
    namespace R = NetworkQualityRules;
    clearLayout(controls_->layout());
    auto* controls = static_cast<QHBoxLayout*>(controls_->layout());
    if (runner_) {
        controls->addWidget(spinner(controls_));
        controls->addWidget(
            makeLabel("Testing…", ViewFonts::style(St::caption), NamedColor::secondary, controls_));
        auto* stop = button("Stop", controls_);
        connect(stop, &QPushButton::clicked, this, [this] {
            if (runner_) runner_->cancel();
        });
        controls->addWidget(stop);
    } else {
        auto* run = button("Run network test", controls_);
        connect(run, &QPushButton::clicked, this,
                [this] { QTimer::singleShot(0, this, &NetworkQualityCard::start); });
        controls->addWidget(run);
    }

    auto* layout = content_->layout();
    clearLayout(layout);
    if (!history_.empty()) {
        const auto& newest = history_.front();
        QHBoxLayout* figures = nullptr;
        layout->addWidget(row(content_, 34, &figures));
        for (const auto& f : R::figures(newest)) {
            auto* box = new QWidget(content_);
            auto* v = column(box, 2);
            v->addWidget(makeLabel(f.label, ViewFonts::style(St::caption), NamedColor::secondary, box));
            v->addWidget(makeLabel(f.value, ViewFonts::size(26, W::semibold, std::nullopt, true),
                                   NamedColor::primary, box));
            v->addWidget(makeLabel(f.unit, ViewFonts::style(St::caption), NamedColor::secondary, box));
            figures->addWidget(box, 0, Qt::AlignTop);
        }
        figures->addStretch(1);
        figures->addWidget(makeLabel("Measured " + shortDateTime(newest.date), ViewFonts::style(St::caption),
                                     NamedColor::secondary, content_),
                           0, Qt::AlignTop);
        if (const auto line = R::responsivenessLine(newest))
            layout->addWidget(
                makeLabel(*line, ViewFonts::style(St::caption), NamedColor::tertiary, content_));
    }
    if (message_)
        layout->addWidget(
            makeLabel(*message_, ViewFonts::style(St::callout), NamedColor::secondary, content_));
    if (history_.size() >= 2) {
        layout->addWidget(divider(content_, 1.0));
        layout->addWidget(
            makeLabel("Earlier results", ViewFonts::style(St::caption), NamedColor::secondary, content_));
        const QFont font = ViewFonts::style(St::caption, std::nullopt, true);
        for (std::size_t i = 1; i < history_.size(); ++i) {
            QHBoxLayout* r = nullptr;
            layout->addWidget(row(content_, 18, &r));
            const auto cells = R::earlierRow(history_[i]);
            const int widths[] = {150, 110, 110, 80};
            auto* date = makeLabel(shortDateTime(history_[i].date), font, NamedColor::primary, content_);
            date->setFixedWidth(widths[0]);
            r->addWidget(date);
            for (std::size_t k = 0; k < cells.size(); ++k) {
                auto* cell =
                    makeLabel(cells[k], font, k == 3 ? NamedColor::secondary : NamedColor::primary, content_);
                if (k < 3) cell->setFixedWidth(widths[k + 1]);
                r->addWidget(cell);
            }
            r->addStretch(1);
        }
    }
}

// --- Wi-Fi around you
// ----------------------------------------------------------------------------------------

BandChartView::BandChartView(WiFiScanRules::BandChart chart, QWidget* parent)
    : QWidget(parent), chart_(std::move(chart)) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(static_cast<int>(chart_.maxWidth));
}

QSize BandChartView::sizeHint() const {
    const QFontMetrics fm(ViewFonts::style(St::caption));
    return {static_cast<int>(chart_.maxWidth),
            static_cast<int>(WiFiScanRules::trackHeight) + fm.height() * 3 + 8};
}

void BandChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont caption = ViewFonts::style(St::caption, std::nullopt, true);
    const QFont bold = ViewFonts::style(St::caption, W::bold, true);
    const QFont small = ViewFonts::style(St::caption2, std::nullopt, true);
    const QFontMetrics fm(caption);
    const auto n = static_cast<double>(chart_.columns.size());
    const double gap = 3;
    const double w = std::min(WiFiScanRules::columnWidth, (width() - gap * (n - 1)) / std::max(n, 1.0));
    const double trackTop = fm.height() + 2;
    const double track = WiFiScanRules::trackHeight;
    for (std::size_t i = 0; i < chart_.columns.size(); ++i) {
        const auto& c = chart_.columns[i];
        const double x = static_cast<double>(i) * (w + gap);
        p.setFont(caption);
        p.setPen(pal().named(NamedColor::secondary));
        p.drawText(QRectF(x, 0, w, fm.height()), Qt::AlignCenter, QString::fromStdString(c.count));
        QColor trackColor = pal().named(NamedColor::quaternary);
        trackColor.setAlphaF(trackColor.alphaF() * 0.35);
        p.setPen(Qt::NoPen);
        p.setBrush(trackColor);
        const double barX = x + w * 0.2;
        const double barW = w * 0.6;
        p.drawRoundedRect(QRectF(barX, trackTop, barW, track), 3, 3);
        if (c.barHeight > 0) {
            QColor fill = pal().named(c.own ? NamedColor::teal : NamedColor::secondary);
            fill.setAlphaF(c.own ? 0.95 : 0.55);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(barX, trackTop + track - c.barHeight, barW, c.barHeight), 3, 3);
        }
        p.setFont(c.own ? bold : caption);
        p.setPen(pal().named(c.own ? NamedColor::teal : NamedColor::primary));
        p.drawText(QRectF(x, trackTop + track + 2, w, fm.height()), Qt::AlignCenter,
                   QString::number(c.channel));
        p.setFont(small);
        p.setPen(pal().named(NamedColor::tertiary));
        p.drawText(QRectF(x, trackTop + track + 2 + fm.height(), w, fm.height()), Qt::AlignCenter,
                   QString::fromStdString(c.strongest));
    }
}

bool BandChartView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const auto n = static_cast<double>(chart_.columns.size());
        const double w = std::min(WiFiScanRules::columnWidth, (width() - 3 * (n - 1)) / std::max(n, 1.0));
        const auto index = static_cast<std::size_t>(help->pos().x() / (w + 3));
        if (index < chart_.columns.size())
            QToolTip::showText(help->globalPos(), escapedToolTip(chart_.columns[index].tooltip), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

WiFiScanCard::WiFiScanCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent)
    : Card(parent), monitor_(monitor), background_(background) {
    isSample_ =
        WiFiScanRules::sampleRequested(std::getenv(std::string(WiFiScanRules::sampleVariable).c_str()));
    if (isSample_) result_ = WiFiScanRules::sample();
    QHBoxLayout* header = nullptr;
    body()->addWidget(row(this, 8, &header));
    header->addWidget(new CardHeader(std::string(WiFiScanRules::title), "dot.radiowaves.left.and.right",
                                     NamedColor::teal, std::nullopt, std::nullopt, this));
    header->addStretch(1);
    controls_ = new QWidget(this);
    auto* c = new QHBoxLayout(controls_);
    c->setContentsMargins(0, 0, 0, 0);
    header->addWidget(controls_);
    content_ = new QWidget(this);
    column(content_, static_cast<int>(body()->spacing()));
    body()->addWidget(content_);
    connect(&monitor_, &MonitorReader::snapshotChanged, this, &WiFiScanCard::refreshLive);
    rebuild();
}

void WiFiScanCard::scanTapped() {
    if (scanning_ || isSample_) return;
    error_.reset();
    scanning_ = true;
    rebuild();
    loadOffMain(
        background_, this, [] { return WiFiScanner::scan(); },
        [](WiFiScanCard& card, auto outcome) {
            if (outcome.result) {
                card.result_ = std::move(outcome.result);
                card.error_.reset();
            } else {
                card.error_ = std::string(WiFiScanRules::errorPrefix) + outcome.error;
            }
            card.scanning_ = false;
            card.rebuild();
        });
}

void WiFiScanCard::refreshLive() {
    if (isSample_ || !result_ || liveRows_.empty()) return;
    const auto rows = WiFiScanRules::ownDetails(*result_, monitor_.snapshot().wifi, false);
    for (auto& [line, label] : liveRows_)
        for (const auto& [l, value] : rows)
            if (l == label) line->setValue(value);
}

void WiFiScanCard::rebuild() {
    namespace R = WiFiScanRules;
    liveRows_.clear();
    clearLayout(controls_->layout());
    auto* controls = static_cast<QHBoxLayout*>(controls_->layout());
    if (scanning_) controls->addWidget(spinner(controls_));
    if (!isSample_) {
        auto* scan = button(std::string(R::buttonTitle(result_.has_value())), controls_);
        scan->setEnabled(!scanning_);
        scan->setToolTip(escapedToolTip(std::string(R::buttonTip)));
        connect(scan, &QPushButton::clicked, this,
                [this] { QTimer::singleShot(0, this, &WiFiScanCard::scanTapped); });
        controls->addWidget(scan);
    }

    auto* layout = content_->layout();
    clearLayout(layout);
    if (isSample_) {
        QHBoxLayout* note = nullptr;
        layout->addWidget(row(content_, 4, &note));
        const QFont caption = ViewFonts::style(St::caption);
        note->addWidget(new SymbolView("exclamationmark.triangle", NamedColor::orange,
                                       QFontMetrics(caption).ascent() + 2, content_));
        note->addWidget(makeLabel(std::string(R::sampleLabel), caption, NamedColor::orange, content_));
        note->addStretch(1);
    }
    if (error_) layout->addWidget(wrapped(*error_, St::callout, NamedColor::red, content_));
    if (!result_) {
        if (!scanning_)
            layout->addWidget(wrapped(std::string(R::intro), St::callout, NamedColor::secondary, content_));
        return;
    }
    const auto& r = *result_;
    if (r.noInterface) {
        // Nothing was scanned: no charts of empty bands, no advice about a link that cannot exist.
        layout->addWidget(wrapped(std::string(R::noInterface), St::callout, NamedColor::secondary, content_));
        return;
    }
    if (r.networks.empty())
        layout->addWidget(wrapped(std::string(R::noNetworks), St::callout, NamedColor::secondary, content_));
    const int spacing = ViewScale::di(28);
    QHBoxLayout* main = nullptr;
    layout->addWidget(row(content_, spacing, &main));
    auto* details = new QWidget(content_);
    details->setFixedWidth(250);
    auto* dl = column(details, 6);
    if (!r.own)
        dl->addWidget(wrapped(std::string(R::notConnected), St::callout, NamedColor::secondary, details));
    for (const auto& [label, value] : R::ownDetails(r, monitor_.snapshot().wifi, isSample_)) {
        auto* line = new StatLine(label, value, std::nullopt, details);
        if (label == "Signal" || label == "Noise") liveRows_.emplace_back(line, label);
        dl->addWidget(line);
    }
    if (r.namesHidden())
        dl->addWidget(makeLabel(std::string(R::namesHidden), ViewFonts::style(St::caption),
                                NamedColor::secondary, details));
    dl->addWidget(new StatLine("Networks seen", std::to_string(r.networks.size()), std::nullopt, details));
    dl->addStretch(1);
    main->addWidget(details, 0, Qt::AlignTop);
    auto* charts = new QWidget(content_);
    auto* cl = column(charts, ViewScale::di(10));
    for (const auto band : {WiFiBand::ghz24, WiFiBand::ghz5, WiFiBand::ghz6}) {
        const auto chart = R::bandChart(band, r.networks, r.own);
        QHBoxLayout* titleRow = nullptr;
        cl->addWidget(row(charts, 6, &titleRow));
        titleRow->addWidget(makeLabel(chart.title, ViewFonts::style(St::subheadline, W::semibold),
                                      NamedColor::primary, charts));
        titleRow->addWidget(
            makeLabel(chart.summary, ViewFonts::style(St::caption), NamedColor::secondary, charts));
        titleRow->addStretch(1);
        if (chart.columns.empty())
            cl->addWidget(makeLabel("No networks on this band.", ViewFonts::style(St::caption),
                                    NamedColor::tertiary, charts));
        else
            cl->addWidget(new BandChartView(chart, charts), 0, Qt::AlignLeft);
    }
    main->addWidget(charts, 1, Qt::AlignTop);
    const auto advice = WiFiChannelAnalysis::advice(r);
    auto* adviceBox = new QWidget(content_);
    auto* al = column(adviceBox, 4);
    al->setContentsMargins(0, 2, 0, 0);
    for (const auto& line : advice.lines)
        al->addWidget(wrapped(line, St::callout, NamedColor::primary, adviceBox));
    al->addWidget(wrapped(std::string(R::hint), St::caption, NamedColor::secondary, adviceBox));
    layout->addWidget(adviceBox);
}

// --- Connections
// ---------------------------------------------------------------------------------------------

ConnectionsView::ConnectionsView(MonitorReader& monitor, Defaults& defaults, BackgroundQueue& background,
                                 QWidget* parent)
    : QScrollArea(parent), monitor_(monitor), defaults_(defaults), background_(background) {
    setWindowTitle(QStringLiteral("Connections"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    auto* v = new QVBoxLayout(content);
    const int pad = ViewScale::di(20);
    v->setContentsMargins(pad, pad, pad, pad);
    v->setSpacing(ViewScale::di(14));
    QHBoxLayout* header = nullptr;
    v->addWidget(row(content, 8, &header));
    header->addWidget(makeLabel(std::string(ConnectionsRules::header), ViewFonts::style(St::body),
                                NamedColor::secondary, content));
    header->addStretch(1);
    hostsToggle_ = new QCheckBox(QStringLiteral("Host names"), content);
    hostsToggle_->setFont(ViewFonts::style(St::caption));
    hostsToggle_->setChecked(defaults_.getBool(InspectorRules::resolveHostNamesKey, false));
    hostsToggle_->setToolTip(escapedToolTip(std::string(ConnectionsRules::toggleTip)));
    header->addWidget(hostsToggle_);
    auto* refresh = new QPushButton(content);
    // The refresh symbol where the icon theme or the bundled drawings have it, else its character.
    if (Symbols::hasBundled("arrow.clockwise") || !Symbols::themeName("arrow.clockwise").empty())
        refresh->setIcon(QIcon(Symbols::pixmap("arrow.clockwise", 16, pal().named(NamedColor::secondary))));
    else
        refresh->setText(QStringLiteral("\u21bb"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setFlat(true);
    header->addWidget(refresh);

    placeholder_ = new QWidget(content);
    placeholder_->setMinimumHeight(240);
    auto* pv = new QVBoxLayout(placeholder_);
    pv->addStretch(1);
    auto* symbol =
        new SymbolView("point.3.connected.trianglepath.dotted", NamedColor::secondary, 36, placeholder_);
    pv->addWidget(symbol, 0, Qt::AlignHCenter);
    placeholderText_ =
        makeLabel("", ViewFonts::style(St::title3, W::semibold), NamedColor::secondary, placeholder_);
    pv->addWidget(placeholderText_, 0, Qt::AlignHCenter);
    pv->addStretch(1);
    v->addWidget(placeholder_);
    list_ = new Card(content);
    v->addWidget(list_);
    v->addStretch(1);
    setWidget(content);

    connect(refresh, &QPushButton::clicked, this, &ConnectionsView::load);
    connect(hostsToggle_, &QCheckBox::toggled, this, [this](bool on) {
        defaults_.setBool(InspectorRules::resolveHostNamesKey, on);
        load();
    });
    timer_.setInterval(static_cast<int>(ConnectionsRules::refreshSeconds * 1000));
    connect(&timer_, &QTimer::timeout, this, &ConnectionsView::load);
    timer_.start();
    rebuild();
    load();
}

void ConnectionsView::load() {
    loadOffMain(
        background_, this,
        [] {
            return std::pair{ProcessInspector::connectionsByPID(), ConnectionsRules::machineAddresses()};
        },
        [](ConnectionsView& view, auto table) {
            view.byApp_ = ConnectionsRules::rows(view.monitor_.snapshot().apps, table.first, table.second);
            view.updated_ = true;
            view.rebuild();
            if (!view.defaults_.getBool(InspectorRules::resolveHostNamesKey, false)) return;
            loadOffMain(
                view.background_, &view,
                [remotes = ConnectionsRules::remotes(view.byApp_)] { return HostNames::resolve(remotes); },
                [](ConnectionsView& v, auto names) {
                    v.hosts_ = std::move(names);
                    v.rebuild();
                });
        });
}

void ConnectionsView::rebuild() {
    placeholder_->setVisible(byApp_.empty());
    // An empty card under the placeholder would read as a list that failed to draw.
    list_->setVisible(!byApp_.empty());
    placeholderText_->setText(QString::fromStdString(std::string(ConnectionsRules::placeholder(updated_))));
    auto* layout = list_->body();
    clearLayout(layout);
    for (const auto& entry : byApp_) {
        const bool open = expanded_.contains(entry.app.id);
        auto* appRow = new QWidget(list_);
        auto* h = new QHBoxLayout(appRow);
        h->setContentsMargins(0, 5, 0, 5);
        h->setSpacing(10);
        auto* chevron =
            new SymbolView("chevron.right", NamedColor::tertiary,
                           QFontMetrics(ViewFonts::style(St::caption, W::semibold)).ascent() + 2, appRow);
        chevron->setRotation(open ? 90 : 0);
        h->addWidget(chevron);
        h->addWidget(new AppIconView(entry.app, 22, appRow));
        auto* names = new QWidget(appRow);
        auto* nv = column(names, 1);
        nv->addWidget(
            makeLabel(entry.app.name, ViewFonts::style(St::body, W::medium), NamedColor::primary, names));
        nv->addWidget(makeLabel(ConnectionsRules::caption(entry.connections, hosts_),
                                ViewFonts::style(St::caption), NamedColor::secondary, names));
        h->addWidget(names);
        h->addStretch(1);
        h->addWidget(makeLabel(Format::networkRate(entry.app.netInRate + entry.app.netOutRate),
                               ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary,
                               appRow));
        appRow->setCursor(Qt::PointingHandCursor);
        appRow->installEventFilter(this);
        appRow->setProperty("appID", QString::fromStdString(entry.app.id));
        layout->addWidget(appRow);
        if (open)
            for (const auto& d : ConnectionsRules::destinations(entry.connections, hosts_)) {
                QHBoxLayout* r = nullptr;
                layout->addWidget(row(list_, 6, &r));
                r->addSpacing(44);
                auto* key = makeLabel(d.key, ViewFonts::style(St::callout), NamedColor::primary, list_);
                key->setTextInteractionFlags(Qt::TextSelectableByMouse);
                r->addWidget(key);
                r->addStretch(1);
                r->addWidget(
                    makeLabel(d.protocols, ViewFonts::style(St::caption), NamedColor::secondary, list_));
                r->addWidget(makeLabel(std::to_string(d.count) + "\u00d7",
                                       ViewFonts::style(St::caption, std::nullopt, true),
                                       NamedColor::tertiary, list_));
            }
        layout->addWidget(divider(list_, 0.4));
    }
}

bool ConnectionsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto id = watched->property("appID").toString().toStdString();
        if (!id.empty()) {
            if (!expanded_.erase(id)) expanded_.insert(id);
            QTimer::singleShot(0, this, &ConnectionsView::rebuild);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void registerNetworkViews(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                          Defaults& defaults, BackgroundQueue& background) {
    pages.registerCard("WiFiScanCard",
                       [&monitor, &background](const SystemSnapshot&, QWidget* parent) -> QWidget* {
                           // No wireless interface, nothing to scan: no card and no Scan button.
                           if (!WiFiScanRules::sampleRequested(
                                   std::getenv(std::string(WiFiScanRules::sampleVariable).c_str())) &&
                               !platform::hasWirelessInterface())
                               return nullptr;
                           return new WiFiScanCard(monitor, background, parent);
                       });
    pages.registerCard(
        "ConnectionQualityCard",
        [&pipeline, &defaults, &background](const SystemSnapshot&, QWidget* parent) -> QWidget* {
            return new ConnectionQualityCard(pipeline, defaults, background, parent);
        });
    // Linux has no quality test of its own: the card shows only while a test tool is installed.
    pages.registerCard("NetworkQualityCard",
                       [&defaults, &background](const SystemSnapshot&, QWidget* parent) -> QWidget* {
                           if (NetworkQuality::toolPath().empty()) return nullptr;
                           return new NetworkQualityCard(defaults, background, parent);
                       });
    pages.registerPage("connections", [&monitor, &defaults, &background](QWidget* parent) -> QWidget* {
        return new ConnectionsView(monitor, defaults, background, parent);
    });
}

}  // namespace korvista
