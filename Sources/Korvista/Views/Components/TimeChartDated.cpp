/*
 * Paints a chart of areas, lines and bars at dates over a vertical scale from 0. setDated stores
 * the series and axes and asks for a repaint; paintDated then lays everything out anew from those
 * two members and the widget's size. It finds the date span first, then measures labels to size
 * the plot, since the two mappings from date and value to pixels depend on both. Grid and labels
 * are painted before the series, and the series in list order, so later ones cover earlier ones.
 */
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

void TimeChart::setDated(std::vector<DatedSeries> series, DatedAxes axes) {
    dated_ = std::move(series);
    datedAxes_ = std::move(axes);
    update();
}

void TimeChart::paintDated(QPainter& p) {
    const ViewPalette& pal = ViewPalette::current();
    const double scale = ViewScale::uiScale();
    const QFont axisFont = ViewFonts::size(10 * scale);
    const QFontMetrics fm(axisFont);
    p.setFont(axisFont);
    const DatedAxes& axes = datedAxes_;
    // A top of zero or less falls back to 1, which keeps the division in yOf defined.
    const double top = axes.top > 0 ? axes.top : 1;

    // One span over the points of every series, so they share the same date axis.
    double first = INFINITY, last = -INFINITY;
    for (const auto& s : dated_)
        for (const auto& [date, value] : s.points) {
            first = std::min(first, date);
            last = std::max(last, date);
        }
    // Without points the span stays infinite, and not even the axes are drawn.
    if (!std::isfinite(first)) return;
    // Bars stand on their date and reach one bar width to the right.
    const double half = axes.barWidth / 2;
    // Bars are centred on their dates, so the span grows by half a bar at both ends to keep the
    // outer ones whole.
    if (axes.barWidth > 0) {
        first -= half;
        last += half;
    }
    // A single date would give a span of 0 and a division by zero in xOf.
    if (last - first < 1) last = first + 1;

    std::vector<std::pair<double, QString>> leading;
    int leadingWidth = 0;
    // Without a leading formatter there are no value labels and no grid lines, and the plot starts
    // at the left edge.
    if (axes.leading)
        for (double v : ChartRules::valueMarks(top, 4)) {
            leading.emplace_back(v, QString::fromStdString(axes.leading(v)));
            leadingWidth = std::max(leadingWidth, fm.horizontalAdvance(leading.back().second));
        }
    int trailingWidth = 0;
    for (const auto& [v, label] : axes.trailing)
        trailingWidth = std::max(trailingWidth, fm.horizontalAdvance(QString::fromStdString(label)));
    // Room for a full text line over the tallest bar, or for the upper half of the topmost axis
    // label.
    const double valuesRoom = axes.barValues ? fm.height() + 2 : fm.height() / 2.0;
    const double left = leadingWidth > 0 ? leadingWidth + 6 : 0;
    const double right = trailingWidth > 0 ? trailingWidth + 6 : 0;
    const QRectF plot(left, valuesRoom, width() - left - right, height() - valuesRoom - fm.height() - 6);
    if (plot.width() <= 4 || plot.height() <= 4) return;
    const auto xOf = [&](double date) {
        return plot.left() + plot.width() * (date - first) / (last - first);
    };
    // With a top of 100 and a plot 200 pixels high, 25 lies 50 pixels above the bottom; 130 is
    // held at the upper edge.
    const auto yOf = [&](double v) { return plot.bottom() - plot.height() * std::clamp(v / top, 0.0, 1.0); };

    const QColor grid = pal.named(NamedColor::quaternary);
    const QColor labelColor = pal.named(NamedColor::secondary);
    for (const auto& [v, label] : leading) {
        const double y = yOf(v);
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(labelColor);
        p.drawText(QPointF(0, y + fm.ascent() / 2.0 - 1), label);
    }
    for (const auto& [v, label] : axes.trailing) {
        p.setPen(labelColor);
        p.drawText(QPointF(plot.right() + 6, yOf(v) + fm.ascent() / 2.0 - 1), QString::fromStdString(label));
    }
    std::vector<double> marks = axes.dateMarks;
    // The default marks sit in the middle of four equal parts, at 1/8, 3/8, 5/8 and 7/8 of the
    // span.
    if (marks.empty())
        for (int i = 0; i < 4; ++i) marks.push_back(first + (last - first) * (0.5 + i) / 4);
    if (axes.dateLabel)
        for (double date : marks) {
            const QString label = QString::fromStdString(axes.dateLabel(date));
            const int lw = fm.horizontalAdvance(label);
            const double lx = std::clamp(xOf(date) - lw / 2.0, 0.0, width() - static_cast<double>(lw));
            p.setPen(labelColor);
            p.drawText(QPointF(lx, plot.bottom() + 4 + fm.ascent()), label);
        }

    for (const auto& s : dated_) {
        const QColor c = pal.named(s.color);
        if (s.style == DatedSeries::Style::bars) {
            // Seven daily bars on 700 pixels get 100 each and fill 60; the minimum of 2 keeps bars
            // visible over long spans.
            const double w = std::max(2.0, plot.width() * axes.barWidth / (last - first) * 0.6);
            for (const auto& [date, value] : s.points) {
                const QRectF bar(xOf(date) - w / 2, yOf(value), w, plot.bottom() - yOf(value));
                QLinearGradient g(0, bar.top(), 0, bar.bottom());
                QColor a = c, b = c;
                b.setAlphaF(0.55f);
                g.setColorAt(0, a);
                g.setColorAt(1, b);
                QPainterPath path;
                path.addRoundedRect(bar, 3, 3);
                p.fillPath(path, g);
                if (axes.barValues) {
                    // The number comes from the value itself, so a bar cut off at the top still
                    // shows its real figure, rounded: 12.5 reads 13.
                    const QString text = QString::number(static_cast<long long>(std::llround(value)));
                    p.setPen(labelColor);
                    p.drawText(QPointF(bar.center().x() - fm.horizontalAdvance(text) / 2.0, bar.top() - 3),
                               text);
                }
            }
            continue;
        }
        QPainterPath path;
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            const QPointF pt(xOf(s.points[i].first), yOf(s.points[i].second));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        // One point makes no segment, so neither an area nor a line is drawn for it.
        if (s.points.size() < 2) continue;
        if (s.style == DatedSeries::Style::area) {
            // Closing along the bottom edge relies on the points being in date order. Only the
            // fill is painted; an outline takes a line series of its own.
            QPainterPath area = path;
            area.lineTo(xOf(s.points.back().first), plot.bottom());
            area.lineTo(xOf(s.points.front().first), plot.bottom());
            area.closeSubpath();
            QLinearGradient g(0, plot.top(), 0, plot.bottom());
            QColor a = c, b = c;
            a.setAlphaF(0.25f);
            b.setAlphaF(0.05f);
            g.setColorAt(0, a);
            g.setColorAt(1, b);
            p.fillPath(area, g);
        } else {
            p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // drawPath also fills with the current brush, which would shade the open curve.
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }
}

}  // namespace korvista
