/*
 * Draws time series in one of several modes: a small sparkline, a live chart that ends at now, a
 * dated chart, or a plot with bands, rules and a selection. The setters store data and request a
 * repaint; the paint event then picks the painter for the mode. ChartRules supplies ranges, marks
 * and thinning, and the code here maps them to pixels. Sparklines and live charts on a card keep a
 * picture between paints, so a setter that changes what such a picture shows has to drop it or
 * alter what it is compared by.
 */
#include "Korvista/Views/Components/TimeChart.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "Korvista/Views/Components/ChartDrawing.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "WidgetUI/Symbols.hpp"

namespace korvista {

TimeChart::TimeChart(Mode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TimeChart::sizeHint() const {
    // The height is binding under the fixed vertical policy; the width is a starting point a
    // layout may change.
    return {200, mode_ == Mode::sparkline ? 38 : 150};
}

std::int64_t TimeChart::chartMinutes(const Defaults& defaults) {
    const auto minutes = defaults.getInt(ChartRules::chartMinutesKey, ChartRules::defaultChartMinutes);
    // A stored zero or negative span falls back to the default.
    return minutes > 0 ? minutes : ChartRules::defaultChartMinutes;
}

void TimeChart::setMinutes(std::int64_t minutes) {
    if (minutes == minutes_) return;
    minutes_ = minutes;
    update();
}

void TimeChart::setSparkline(std::vector<double> values, NamedColor tint, std::optional<double> maxValue) {
    // A flat or idle series often comes back unchanged: nothing to paint again.
    if (lines_.size() == 1 && sameValues(lines_.front().values, values) && lines_.front().color == tint &&
        maxValue_ == maxValue)
        return;
    lines_ = {ChartRules::Line{"", std::move(values), tint}};
    maxValue_ = maxValue;
    // The picture is otherwise checked by size, pixel ratio and colour, not by values, so new
    // values have to drop it here.
    sparkImage_ = QImage();
    update();
}

void TimeChart::setLines(std::vector<ChartRules::Line> lines, Formatter format,
                         std::optional<double> maxValue, double interval, bool binaryAxis) {
    // Lines that come back unchanged (a steady figure over a full span) paint nothing again; the formatter
    // follows the page's metric, the same for the chart's life.
    const bool same =
        lines == lines_ && maxValue == maxValue_ && interval == interval_ && binaryAxis == binaryAxis_;
    // Taken over even when the lines are unchanged; the comparison leaves the formatter out, so a
    // new one alone does not repaint.
    format_ = std::move(format);
    if (same) return;
    lines_ = std::move(lines);
    maxValue_ = maxValue;
    interval_ = interval;
    binaryAxis_ = binaryAxis;
    update();
}

void TimeChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (mode_ == Mode::sparkline)
        paintSparkline(p);
    else if (mode_ == Mode::dated)
        paintDated(p);
    else if (mode_ == Mode::plot)
        paintPlot(p);
    else
        paintLive(p);
}

void TimeChart::setPlot(ChartRules::Plot plot, Formatter format) {
    plot_ = std::move(plot);
    format_ = std::move(format);
    // Unlike the other setters there is no comparison; each call repaints.
    update();
}

// The plot's drawing area, used for painting and for pointer positions alike, so a click lands on
// the value drawn there. With scale 1, a font 12 high, value labels, a visible titled axis, no
// symbols and a height of 150, the top is 6 and the bottom 150 - 16 - 14 = 120.
QRectF TimeChart::layoutPlot() const {
    const double scale = ViewScale::uiScale();
    const QFontMetricsF fm(ViewFonts::size(10 * scale));
    bool symbols = false;
    for (const auto& r : plot_.rules) symbols = symbols || !r.symbol.empty();
    // Symbols of 9 units stand above the plot and need this strip; without them, half a line keeps
    // the topmost value label whole.
    const double top = symbols ? 11 * scale : (plot_.valueLabels ? fm.height() / 2 : 0);
    double bottom = height();
    if (plot_.xAxis != ChartRules::XAxis::hidden) bottom -= fm.height() + 4;
    if (!plot_.xTitle.empty()) bottom -= fm.height() + 2;
    // With no axis text below, the lowest value label needs its own half line.
    if (plot_.valueLabels && plot_.xAxis == ChartRules::XAxis::hidden) bottom -= fm.height() / 2;
    const double right = width() - ChartRules::labelColumn * scale;
    // A widget smaller than its margins gives an empty area, not a negative one.
    return QRectF(0, top, std::max(0.0, right), std::max(0.0, bottom - top));
}

void TimeChart::pointAt(double x) {
    const QRectF area = layoutPlot();
    if (area.width() <= 0 || !onSelect_) return;
    // The position is passed as a fraction of the width: 75 in an area 300 wide is 0.25. A drag
    // past the edges gives fractions below 0 or above 1.
    onSelect_(ChartRules::xAt(plot_.x, (x - area.left()) / area.width()));
}

void TimeChart::mousePressEvent(QMouseEvent* event) {
    // Other modes and buttons go to the base class, which lets the event travel on to the parent.
    if (mode_ != Mode::plot || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pointAt(event->position().x());
}

void TimeChart::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button of its own, so the held buttons are tested.
    if (mode_ != Mode::plot || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    pointAt(event->position().x());
}

void TimeChart::paintSparkline(QPainter& p) {
    if (lines_.empty() || lines_.front().values.empty()) return;
    // Drawn once per series (and size and colour): other repaints, a neighbour's or an exposed window's,
    // only copy the picture.
    const QColor c = ViewPalette::current().named(lines_.front().color);
    const double dpr = devicePixelRatioF();
    // Sized in device pixels so the copy stays sharp: 200 by 38 at a ratio of 1.5 is 300 by 57.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (sparkImage_.isNull() || sparkImage_.size() != pixels || sparkImage_.devicePixelRatio() != dpr ||
        sparkColor_ != c) {
        sparkImage_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        sparkImage_.setDevicePixelRatio(dpr);
        sparkImage_.fill(Qt::transparent);
        sparkColor_ = c;
        QPainter into(&sparkImage_);
        drawSparkline(into, c);
    }
    p.drawImage(QPointF(0, 0), sparkImage_);
}

void TimeChart::drawSparkline(QPainter& p, const QColor& c) const {
    const auto& line = lines_.front();
    const auto range = ChartRules::sparklineRange(line.values, maxValue_);
    const double span = ChartRules::sparklineSpan(line.values.size());
    // The 1.5 stroke reaches 0.75 to each side of its centre, so the curve is inset by that much.
    // At a height of 38 the highest value lies at 0.75 and the lowest at 37.25.
    const double w = width() - 1.5;
    const double h = height() - 1.5;
    std::vector<std::pair<double, double>> series;
    series.reserve(line.values.size());
    for (std::size_t i = 0; i < line.values.size(); ++i)
        series.emplace_back(static_cast<double>(i), line.values[i]);
    // Each stretch with readings is a curve of its own: the line breaks where readings stopped.
    for (const auto& run : ChartRules::runs(series)) {
        // The run is thinned to the device pixels available across, since more points could not be
        // told apart.
        const auto thinned = ChartRules::thinToColumns(run, 0, span, w * devicePixelRatioF());
        std::vector<QPointF> points;
        points.reserve(thinned.size());
        for (const auto& [i, v] : thinned) {
            const double x = 0.75 + w * i / span;
            const double f = (v - range.lo) / (range.hi - range.lo);
            // A value beyond the range is held at the edge; y grows downwards, hence the 1 - f.
            points.emplace_back(x, 0.75 + h * (1 - std::clamp(f, 0.0, 1.0)));
        }
        // The area's upper edge lies under the curve's stroke, so it needs no smoothing of its own.
        p.setRenderHint(QPainter::Antialiasing, false);
        fillArea(p, points, height(), c, 0.18);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        strokeCurve(p, points);
    }
}

void TimeChart::setOnCard(bool onCard) {
    if (onCard == onCard_) return;
    onCard_ = onCard;
    // Qt stops clearing the background for an opaque widget, so this is set for the live mode
    // alone, whose painter then covers the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent, onCard && mode_ == Mode::live);
    frameImage_ = QImage();
    update();
}

// Chooses the marks, measures their labels, fits the plot around them, then draws grid, curves and
// note. On a card the grid and legend come from a kept picture; elsewhere they are drawn directly.
void TimeChart::paintLive(QPainter& p) {
    const ViewPalette& pal = ViewPalette::current();
    shown_ = ChartRules::shown(lines_, minutes_, interval_);
    const double top = ChartRules::liveChartTop(shown_, maxValue_);
    const double scale = ViewScale::uiScale();
    const QFont axisFont = ViewFonts::size(10 * scale);
    const QFontMetrics fm(axisFont);
    const bool opaque = testAttribute(Qt::WA_OpaquePaintEvent);

    LiveFrame frame;
    frame.scale = scale;
    // Marks whose labels read the same (an all-zero chart) are drawn once.
    std::vector<double> marks;
    int labelWidth = 0;
    for (double v : ChartRules::valueMarks(top, 4, binaryAxis_)) {
        const QString label = QString::fromStdString(format_ ? format_(v) : std::to_string(v));
        if (!frame.marks.empty() && frame.marks.back().second == label) continue;
        marks.push_back(v);
        // The height is filled in later: it depends on the plot, and the plot's width depends on
        // the widest label found here.
        frame.marks.emplace_back(0, label);
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(label));
    }
    const bool legend = shown_.lines.size() >= 2;
    const int legendHeight = legend ? fm.height() + 8 : 0;
    // At 200 by 150 with a font 12 high, labels 30 wide and no legend, the plot is 162 wide,
    // starts at 6 and is 150 - 12 - 6 - 6 = 126 high. A legend takes 20 more from the height.
    const QRectF plot(0, fm.height() / 2.0, width() - labelWidth - 8,
                      height() - fm.height() - 6 - legendHeight - fm.height() / 2.0);
    if (plot.width() <= 4 || plot.height() <= 4) {
        // Nothing was cleared for an opaque widget, so even a chart too small to draw has to fill
        // its area.
        if (opaque) p.fillRect(rect(), pal.card);
        return;
    }
    frame.plot = plot;

    // The time span: the longest drawn line, aligned at its newest point.
    std::size_t longest = 0;
    for (const auto& line : shown_.lines) longest = std::max(longest, line.values.size());
    const double t = shown_.secondsPerPoint;
    // Sixty-one points one second apart start at -60. With a single point or none, one interval
    // stands in, so the mapping below does not divide by zero.
    const double oldest = longest > 1 ? -static_cast<double>(longest - 1) * t : -t;
    const auto xOf = [&](double seconds) {
        return plot.left() + plot.width() * (seconds - oldest) / (0 - oldest);
    };
    const auto yOf = [&](double v) { return plot.bottom() - plot.height() * std::clamp(v / top, 0.0, 1.0); };
    // The plot is known now, so the marks get their heights, in the order they were collected.
    for (std::size_t i = 0; i < marks.size(); ++i) frame.marks[i].first = yOf(marks[i]);
    // Newest first, so "now" keeps its label and an older one that would run into it gives way.
    std::vector<AxisLabel> labels;
    for (double x : ChartRules::timeMarks(oldest, 5)) {
        LiveFrame::TimeMark mark{xOf(x), QString::fromStdString(ChartRules::timeLabel(x)), 0};
        labels.push_back({mark.x, static_cast<double>(fm.horizontalAdvance(mark.label))});
        frame.times.push_back(std::move(mark));
    }
    const auto places = placeAxisLabels(labels, plot.right(), plot.bottom() + 4, fm.height(), 4 * scale);
    timeLabels_.clear();
    for (std::size_t i = 0; i < frame.times.size(); ++i) {
        auto& mark = frame.times[i];
        if (!places[i]) {
            // The mark keeps its vertical rule and loses its label alone.
            mark.label.clear();
            continue;
        }
        mark.left = places[i]->left();
        timeLabels_.emplace_back(*places[i], mark.label);
    }
    if (legend)
        for (const auto& line : shown_.lines)
            frame.legend.emplace_back(QString::fromStdString(line.name), pal.named(line.color));

    if (opaque) {
        // The frame moves only when the scale, the span or the legend does: kept as a picture on the card's
        // colour, it is copied under the lines, the same pixels as drawing it there.
        frame.size = size();
        frame.background = pal.card;
        // The picture takes the form of the surface painted on: the window's, or an image a capture renders
        // to.
        const QPaintDevice* surface = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
        const bool image = surface != nullptr && surface->devType() == QInternal::Image;
        frame.dpr = image ? surface->devicePixelRatioF() : devicePixelRatioF();
        frame.format = image ? static_cast<int>(static_cast<const QImage*>(surface)->format())
                             : static_cast<int>(QImage::Format_ARGB32_Premultiplied);
        // Until the lines span the whole time, the time marks move with every sample: the picture then holds
        // the rest, and the marks are drawn over it.
        const bool timesSettled = frame.times == lastTimes_;
        lastTimes_ = frame.times;
        LiveFrame kept = frame;
        // With the moving marks left out, the frame compares equal from one sample to the next and
        // the picture is kept.
        if (!timesSettled) kept.times.clear();
        if (frameImage_.isNull() || !(kept == frame_)) {
            // The size is multiplied by the pixel ratio, and the ratio set on the image, so
            // drawing into it uses the widget's own coordinates.
            frameImage_ =
                QImage((QSizeF(kept.size) * kept.dpr).toSize(), static_cast<QImage::Format>(kept.format));
            frameImage_.setDevicePixelRatio(kept.dpr);
            frameImage_.fill(kept.background);
            QPainter into(&frameImage_);
            into.setRenderHint(QPainter::Antialiasing);
            drawLiveGrid(into, kept, true);
            drawLiveLegend(into, kept);
            frame_ = std::move(kept);
        }
        p.drawImage(QPointF(0, 0), frameImage_);
        // A kept frame without time marks means they are missing from the picture, so they are
        // drawn here; the false leaves out the value grid already in it.
        if (frame_.times.empty()) drawLiveGrid(p, frame, false);
    } else {
        drawLiveGrid(p, frame, true);
    }

    for (const auto& line : shown_.lines) {
        if (line.values.empty()) continue;
        std::vector<std::pair<double, double>> series;
        const std::size_t k = line.values.size();
        series.reserve(k);
        for (std::size_t j = 0; j < k; ++j)
            series.emplace_back(-static_cast<double>(k - 1 - j) * t, line.values[j]);
        const QColor c = pal.named(line.color);
        for (const auto& run : ChartRules::runs(series)) {
            const auto thinned =
                ChartRules::thinToColumns(run, oldest, 0, plot.width() * devicePixelRatioF());
            std::vector<QPointF> points;
            points.reserve(thinned.size());
            for (const auto& [x, v] : thinned) points.emplace_back(xOf(x), yOf(v));
            // Filled for a single line; with several, the areas would cover one another.
            if (shown_.lines.size() == 1) fillArea(p, points, plot.bottom(), c, 0.15);
            p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            strokeCurve(p, points);
        }
    }

    // A line with ticks and no reading says so, instead of an empty plot that reads as zero.
    const auto note = ChartRules::note(shown_);
    // Kept in step with what is painted, and emptied once there is no note.
    note_ = note ? QString::fromStdString(*note) : QString();
    if (note) {
        p.setFont(ViewFonts::size(12 * scale));
        p.setPen(pal.named(NamedColor::secondary));
        p.drawText(plot, Qt::AlignCenter, note_);
    }

    // On a card the legend is already part of the copied picture.
    if (!opaque) drawLiveLegend(p, frame);
}

// Draws into the kept picture or straight onto the widget, so it sets the font itself and takes
// its geometry from the frame. With `values` false it draws the time marks alone.
void TimeChart::drawLiveGrid(QPainter& p, const LiveFrame& frame, bool values) {
    const ViewPalette& pal = ViewPalette::current();
    const QFont axisFont = ViewFonts::size(10 * frame.scale);
    const QFontMetrics fm(axisFont);
    p.setFont(axisFont);
    const QRectF& plot = frame.plot;
    // Grid and value labels at the right.
    const QColor grid = pal.named(NamedColor::quaternary);
    const QColor labelColor = pal.named(NamedColor::secondary);
    if (values) {
        for (const auto& [y, label] : frame.marks) {
            p.setPen(QPen(grid, 1));
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.setPen(labelColor);
            // The baseline goes a little under the grid line so that the label looks centred on
            // it: an ascent of 10 puts it 4 lower.
            texts_.draw(p, QPointF(plot.right() + 6, y + fm.ascent() / 2.0 - 1), label);
        }
    }
    // Time marks below.
    for (const auto& mark : frame.times) {
        p.setPen(QPen(grid, 1));
        verticalRule(p, mark.x, plot.top(), plot.bottom());
        if (mark.label.isEmpty()) continue;
        p.setPen(labelColor);
        texts_.draw(p, QPointF(mark.left, plot.bottom() + 4 + fm.ascent()), mark.label);
    }
}

// Draws one row along the widget's bottom edge, in the height set aside below the time labels when
// there are two lines or more.
void TimeChart::drawLiveLegend(QPainter& p, const LiveFrame& frame) {
    if (frame.legend.empty()) return;
    const ViewPalette& pal = ViewPalette::current();
    const QFont axisFont = ViewFonts::size(10 * frame.scale);
    const QFontMetrics fm(axisFont);
    p.setFont(axisFont);
    const QColor labelColor = pal.named(NamedColor::secondary);
    double x = 0;
    const double y = height() - fm.height() / 2.0 - 2;
    for (const auto& [name, color] : frame.legend) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(x + 4, y), 4, 4);
        p.setPen(labelColor);
        texts_.draw(p, QPointF(x + 12, y + fm.ascent() / 2.0 - 1), name);
        // Dot and gap take 12 and the space after the name 16, so a name 40 wide puts the next
        // entry 68 further on.
        x += 12 + fm.horizontalAdvance(name) + 16;
    }
}

QDateTime dateTimeOf(double date) {
    // No qint64 of milliseconds holds some 292 million years.
    const double ms = date * 1000;
    // Written as a negated comparison so that a value that is not a number is turned away too; the
    // result is then an invalid date, which callers test for.
    if (!(std::abs(ms) < 9.2e18)) return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
}

// The locale's short time with the seconds cut out: a format of "HH:mm:ss" becomes "HH:mm", and
// one without seconds stays as it is. An invalid date gives an empty text.
QString timeOfDay(double date) {
    const QDateTime t = dateTimeOf(date);
    if (!t.isValid()) return {};
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]s+")));
    return locale.toString(t.time(), format);
}

namespace {

// Weekday and month names come in the default locale's language.
QString dateLabel(double date, ChartRules::DateLabel kind) {
    const QDateTime t = dateTimeOf(date);
    if (!t.isValid()) return {};
    const QLocale locale;
    switch (kind) {
        case ChartRules::DateLabel::time: return timeOfDay(date);
        case ChartRules::DateLabel::weekday: return locale.toString(t.date(), QStringLiteral("ddd"));
        case ChartRules::DateLabel::day: return locale.toString(t.date(), QStringLiteral("d MMM"));
    }
    return {};
}

QColor faded(const QColor& color, double opacity) {
    QColor c = color;
    // Scales the alpha the colour already has: 0.5 faded by 0.4 gives 0.2.
    c.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return c;
}

}  // namespace

// Paints from back to front: bands, value grid, horizontal axis, curves, rules with their symbols,
// and the selection on top. The order decides what stays visible where they cross.
void TimeChart::paintPlot(QPainter& p) {
    const ViewPalette& pal = ViewPalette::current();
    const double scale = ViewScale::uiScale();
    const QFont axisFont = ViewFonts::size(10 * scale);
    const QFontMetricsF fm(axisFont);
    p.setFont(axisFont);
    const QRectF area = layoutPlot();
    const auto& dom = plot_.x;
    // An empty or reversed domain, or one with a bound that is not a number, ends here, before the
    // mapping below divides by its length.
    if (area.width() <= 4 || area.height() <= 2 || !(dom.hi > dom.lo)) return;
    const ChartRules::Range range = ChartRules::plotRange(plot_);
    const auto xOf = [&](double x) { return area.left() + area.width() * (x - dom.lo) / (dom.hi - dom.lo); };
    const auto yOf = [&](double v) {
        const double f = (v - range.lo) / (range.hi - range.lo);
        // A fraction that is not finite, such as 0 / 0 for an empty range, is drawn at the bottom.
        // In a range of 0 to 200, a value of 50 sits a quarter of the way up.
        return area.bottom() - area.height() * std::clamp(std::isfinite(f) ? f : 0.0, 0.0, 1.0);
    };
    const QColor grid = pal.named(NamedColor::quaternary);
    const QColor labelColor = pal.named(NamedColor::secondary);

    p.save();
    p.setClipRect(area);
    for (const auto& b : plot_.bands) {
        // A band reaching past the domain is cut at the plot's edge; one wholly outside ends up
        // with no width and is skipped.
        const double x0 = std::max(xOf(b.from), area.left()), x1 = std::min(xOf(b.to), area.right());
        if (x1 <= x0) continue;
        p.fillRect(QRectF(x0, area.top(), x1 - x0, area.height()), faded(pal.named(b.color), b.opacity));
    }
    // The clip has to go before the labels, which are drawn outside the area.
    p.restore();

    // Value marks: a grid line and the label in the trailing column.
    if (plot_.valueLabels) {
        for (double v : ChartRules::plotMarks(plot_)) {
            const double y = yOf(v);
            p.setPen(QPen(grid, 1));
            p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            p.setPen(labelColor);
            const QString label = QString::fromStdString(format_ ? format_(v) : std::to_string(v));
            p.drawText(QPointF(area.right() + 6 * scale, y + fm.ascent() / 2 - 1), label);
        }
    }
    // The horizontal axis.
    if (plot_.xAxis != ChartRules::XAxis::hidden) {
        std::vector<std::pair<double, QString>> marks;
        if (plot_.xAxis == ChartRules::XAxis::dates) {
            const auto dm =
                ChartRules::dateMarks(dom, std::max(2, static_cast<int>(area.width() / (90 * scale))));
            for (double d : dm.dates) marks.emplace_back(d, dateLabel(d, dm.label));
        } else {
            for (double s :
                 ChartRules::secondMarks(dom, std::max(2, static_cast<int>(area.width() / (70 * scale)))))
                marks.emplace_back(s, QString::number(static_cast<long long>(s)));
        }
        std::vector<AxisLabel> labels;
        for (const auto& [x, label] : marks) labels.push_back({xOf(x), fm.horizontalAdvance(label)});
        const auto places = placeAxisLabels(labels, area.right(), area.bottom() + 3, fm.height(), 4 * scale);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            p.setPen(QPen(grid, 1));
            verticalRule(p, labels[i].centre, area.top(), area.bottom());
            // The rule is drawn before this test, so a mark whose label found no room still shows
            // its line.
            if (!places[i]) continue;
            p.setPen(labelColor);
            p.drawText(QPointF(places[i]->left(), area.bottom() + 3 + fm.ascent()), marks[i].second);
        }
        if (!plot_.xTitle.empty()) {
            const QString title = QString::fromStdString(plot_.xTitle);
            // The title goes under the labels, which end at 3 plus the font height; 5 plus that
            // height leaves a gap of 2. The layout has set this room aside.
            p.drawText(QPointF(area.center().x() - fm.horizontalAdvance(title) / 2,
                               area.bottom() + 5 + fm.height() + fm.ascent()),
                       title);
        }
    }

    p.save();
    // One pixel of slack keeps a stroke running along the edge from losing its outer side.
    p.setClipRect(area.adjusted(-1, -1, 1, 1));
    for (const auto& series : plot_.series) {
        std::vector<std::pair<double, double>> dated;
        dated.reserve(series.points.size());
        for (const auto& point : series.points)
            if (std::isfinite(point.first)) dated.push_back(point);
        p.setPen(QPen(faded(pal.named(series.color), series.opacity), 1.6 * scale, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // A missing value (not a number) breaks the line: time without readings is not bridged.
        for (const auto& run : ChartRules::runs(dated)) {
            // Days of minute rows would be thousands of segments on a few hundred pixels.
            const auto thinned =
                ChartRules::thinToColumns(run, dom.lo, dom.hi, area.width() * devicePixelRatioF());
            std::vector<QPointF> points;
            points.reserve(thinned.size());
            for (const auto& [x, y] : thinned) points.emplace_back(xOf(x), yOf(y));
            strokeCurve(p, points);
        }
    }
    p.restore();

    for (const auto& r : plot_.rules) {
        const double x = xOf(r.x);
        // Half a pixel of tolerance keeps a rule on the domain's very edge from being lost to
        // rounding.
        if (x < area.left() - 0.5 || x > area.right() + 0.5) continue;
        QPen pen(faded(pal.named(r.color), r.opacity), r.width * scale, Qt::SolidLine, Qt::FlatCap,
                 Qt::MiterJoin);
        // Qt counts dashes in pen widths, so dividing by the width gives the same dashes for thick
        // and thin rules: at width 2 the pattern is 1.5 and 1, which is 3 and 2 units before
        // scaling.
        if (r.dashed) pen.setDashPattern({3.0 / r.width, 2.0 / r.width});
        p.setPen(pen);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        if (!r.symbol.empty()) {
            const int size = static_cast<int>(9 * scale);
            const QPixmap pm = Symbols::pixmap(r.symbol, size, pal.named(r.color), 2.0);
            // Centred on the rule and one pixel above the plot, in the strip the layout keeps free
            // when a rule has a symbol.
            p.drawPixmap(QRectF(x - size / 2.0, area.top() - size - 1, size, size), pm, QRectF(pm.rect()));
        }
    }
    if (plot_.selected) {
        const double x = xOf(*plot_.selected);
        p.setPen(QPen(faded(pal.named(NamedColor::secondary), 0.5), 1.5 * scale));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
}

}  // namespace korvista
