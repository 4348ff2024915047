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

// Draws the curve through `points` in vertical bands of kBandPixels device pixels: `draw(first, last)`
// draws the points from `first` to `last`, which reach `reach` beyond the band on both sides, with the
// painter clipped to the band. Bands begin and end at whole device pixels, so every pixel lies in one band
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
        p.save();
        p.setClipRect(QRectF(l, top, r - l, bottom - top), Qt::IntersectClip);
        draw(first, last);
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
    const bool banded =
        inBands(p, points, reach, points.front().y(), [&](std::size_t first, std::size_t last) {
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
    const auto fill = [&](std::size_t first, std::size_t last) {
        QPainterPath area(points[first]);
        for (std::size_t i = first + 1; i <= last; ++i) area.lineTo(points[i]);
        area.lineTo(points[last].x(), bottomY);
        area.lineTo(points[first].x(), bottomY);
        area.closeSubpath();
        p.fillPath(area, g);
    };
    if (!inBands(p, points, 1, bottomY, fill)) fill(0, points.size() - 1);
}

}  // namespace korvista
