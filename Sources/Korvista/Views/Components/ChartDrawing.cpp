#include "Korvista/Views/Components/ChartDrawing.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace korvista {

namespace {

// Wide enough that a band costs little more than the segments in it, narrow enough that its rows stay short.
constexpr double kBandPixels = 32;
// At most three spans a row (a smoothed edge, the inside, the other edge) stay under Qt's 96.
constexpr double kRowBandPixels = 24;

// Draws the curve through `points` in vertical bands of kBandPixels device pixels: `draw(first, last, band)`
// draws the points from `first` to `last`, which reach `reach` beyond the band on both sides, with the
// painter clipped to `band`. Bands begin and end at whole device pixels, so every pixel lies in one band
// and gets the coverage the whole shape gives it there. False, having drawn nothing, where bands would not
// help or could not be cut between pixels: without smoothing (no cell lists), under a rotation, or when the
// points do not run from left to right.
template <class Draw>
bool inBands(QPainter& p, const std::vector<QPointF>& points, double reach, double bottomY, Draw draw) {
    const QTransform device = p.deviceTransform();
    if (!p.testRenderHint(QPainter::Antialiasing) || device.type() > QTransform::TxScale ||
        device.m11() <= 0 || points.size() < 3 ||
        !std::is_sorted(points.begin(), points.end(),
                        [](const QPointF& l, const QPointF& r) { return l.x() < r.x(); }))
        return false;
    double top = bottomY, bottom = bottomY;
    for (const auto& pt : points) {
        top = std::min(top, pt.y());
        bottom = std::max(bottom, pt.y());
    }
    top -= reach + 4;
    bottom += reach + 4;
    const auto toDevice = [&](double x) { return x * device.m11() + device.dx(); };
    const auto fromDevice = [&](double x) { return (x - device.dx()) / device.m11(); };
    const std::size_t n = points.size();
    std::size_t first = 0;
    for (double left = std::floor(toDevice(points.front().x() - reach)) - 1;
         fromDevice(left) <= points.back().x() + reach; left += kBandPixels) {
        const double l = fromDevice(left), r = fromDevice(left + kBandPixels);
        while (first + 1 < n && points[first + 1].x() <= l - reach) ++first;
        std::size_t last = first;
        while (last + 1 < n && points[last].x() < r + reach) ++last;
        const QRectF band(l, top, r - l, bottom - top);
        p.save();
        p.setClipRect(band, Qt::IntersectClip);
        draw(first, last, band);
        p.restore();
    }
    return true;
}

}  // namespace

void strokeCurve(QPainter& p, const std::vector<QPointF>& points) {
    if (points.empty()) return;
    if (points.size() == 1) {
        p.drawPoint(points.front());
        return;
    }
    const double reach = p.pen().widthF() + 1;
    const bool banded = inBands(p, points, reach, points.front().y(),
                                [&](std::size_t first, std::size_t last, const QRectF&) {
                                    p.drawPolyline(points.data() + first, static_cast<int>(last - first + 1));
                                });
    if (!banded) p.drawPolyline(points.data(), static_cast<int>(points.size()));
}

void fillArea(QPainter& p, const std::vector<QPointF>& points, double bottomY, const QColor& color,
              double opacity) {
    if (points.size() < 2) return;
    double top = bottomY;
    for (const auto& pt : points) top = std::min(top, pt.y());
    QLinearGradient g(0, top, 0, bottomY);
    QColor a = color;
    a.setAlphaF(static_cast<float>(opacity));
    QColor b = color;
    b.setAlphaF(static_cast<float>(opacity * 0.35));
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    const auto outline = [&](std::size_t first, std::size_t last) {
        QPainterPath area(points[first]);
        for (std::size_t i = first + 1; i <= last; ++i) area.lineTo(points[i]);
        area.lineTo(points[last].x(), bottomY);
        area.lineTo(points[first].x(), bottomY);
        area.closeSubpath();
        return area;
    };
    // A band of the area reaches from the curve to the bottom, tall enough to be cut in rows too.
    const bool banded =
        inBands(p, points, 1, bottomY, [&](std::size_t first, std::size_t last, const QRectF& band) {
            const QPainterPath area = outline(first, last);
            inRowBands(p, band.intersected(area.boundingRect().adjusted(-1, -1, 1, 1)),
                       [&] { p.fillPath(area, g); });
        });
    if (!banded) p.fillPath(outline(0, points.size() - 1), g);
}

void inRowBands(QPainter& p, const QRectF& area, const std::function<void()>& draw) {
    const QTransform device = p.deviceTransform();
    if (device.type() > QTransform::TxScale || device.m22() <= 0) {
        draw();
        return;
    }
    const double top = std::floor(area.top() * device.m22() + device.dy());
    const double bottom = std::ceil(area.bottom() * device.m22() + device.dy());
    const auto fromDevice = [&](double y) { return (y - device.dy()) / device.m22(); };
    for (double y = top; y < bottom; y += kRowBandPixels) {
        const double from = fromDevice(y), to = fromDevice(std::min(bottom, y + kRowBandPixels));
        p.save();
        p.setClipRect(QRectF(area.left(), from, area.width(), to - from), Qt::IntersectClip);
        draw();
        p.restore();
    }
}

void verticalRule(QPainter& p, double x, double top, double bottom) {
    inRowBands(p, QRectF(x - 2, top - 2, 4, bottom - top + 4),
               [&] { p.drawLine(QPointF(x, top), QPointF(x, bottom)); });
}

std::vector<std::optional<QRectF>> placeAxisLabels(const std::vector<AxisLabel>& labels, double right,
                                                   double top, double height, double gap) {
    std::vector<std::optional<QRectF>> out;
    out.reserve(labels.size());
    std::vector<QRectF> placed;
    for (const auto& l : labels) {
        const QRectF r(std::clamp(l.centre - l.width / 2, 0.0, std::max(0.0, right - l.width)), top, l.width,
                       height);
        const QRectF reach = r.adjusted(-gap, 0, gap, 0);
        const bool clear =
            std::none_of(placed.begin(), placed.end(), [&](const QRectF& q) { return reach.intersects(q); });
        if (clear) placed.push_back(r);
        out.push_back(clear ? std::optional<QRectF>(r) : std::nullopt);
    }
    return out;
}

}  // namespace korvista
