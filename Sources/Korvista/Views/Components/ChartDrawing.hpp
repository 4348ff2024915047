#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace korvista {

// The curves of the charts, drawn so that Qt's antialiasing rasteriser does not slow down on long flat
// ones. It keeps the covered cells of each pixel row in a list that it walks from the left for every new
// cell, so a curve or an area as wide as a chart and nearly flat (an idle processor's) costs it the square of
// its width. When smoothing, both functions draw in vertical bands a few cells wide, cut at whole device
// pixels, each clipped to its band: the same pixels as the whole shape.

// The polyline through `points` with the painter's pen; one point is drawn as a dot.
void strokeCurve(QPainter& p, const std::vector<QPointF>& points);

// The area between the polyline through `points` and `bottomY`, filled with `color` fading from `opacity`
// at the curve's highest point to a third of it at the bottom.
void fillArea(QPainter& p, const std::vector<QPointF>& points, double bottomY, const QColor& color,
              double opacity);

// Runs `draw` once for each band of a few device rows that `area` covers, with the painter clipped to it.
// Qt 6.4 hands every blend of 96 spans or more (a smoothed shape some 40 rows tall) to its global thread
// pool, waking threads and waiting for them: for a thin line or a small bar that costs ten times the
// drawing. A band that short blends fewer spans at a time; the pixels are those of one draw. Under a
// rotation `draw` runs once, unclipped.
void inRowBands(QPainter& p, const QRectF& area, const std::function<void()>& draw);

// A vertical line at `x` from `top` to `bottom` with the painter's pen (a thin one: a grid's time mark), in
// row bands.
void verticalRule(QPainter& p, double x, double top, double bottom);

// Where the labels of an axis go: each centred under its mark (`centre`, `width`), kept within 0 and
// `right`. A label that would come closer than `gap` to one placed before it is left out (none), so the
// order says which win: the live chart places "now" first. Widths come from the font's metrics.
struct AxisLabel {
    double centre = 0;
    double width = 0;
};
std::vector<std::optional<QRectF>> placeAxisLabels(const std::vector<AxisLabel>& labels, double right,
                                                   double top, double height, double gap);

}  // namespace korvista
