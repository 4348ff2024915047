/*
 * Paints small symbols by name with vector shapes, in any colour, weight and box. A caller asks
 * for the natural size at a given height and then draws into a box of its choice, or takes a
 * finished square pixmap, which does both steps. Shapes are given as fractions of the box, with y
 * growing downwards. A name without a shape here falls back to the bundled drawings, and after
 * that to a plain square.
 */
#include "Korvista/MenuBar/MenuBarSymbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "WidgetUI/Symbols.hpp"

namespace korvista::MenuBarSymbols {

namespace {

// Width for a height of 1, matched on the exact name. Names not listed count as square, so a new
// symbol that is wider or narrower needs an entry here as well as a branch in draw.
double widthFactor(std::string_view s) {
    if (s == "exclamationmark.triangle.fill") return 1.12;
    if (s == "bolt.fill" || s == "bolt") return 0.64;
    if (s == "powerplug.portrait.fill") return 0.62;
    if (s == "waveform.path.ecg") return 1.2;
    if (s == "memorychip") return 1.15;
    if (s == "internaldrive") return 1.2;
    if (s == "thermometer.medium") return 0.55;
    if (s == "battery.75percent") return 1.6;
    return 1.0;
}

// Stroke width as a share of the box height: at 16 high, regular gives 1.36 and black 2.56.
double strokeFactor(Weight w) {
    switch (w) {
        case Weight::regular: return 0.085;
        case Weight::medium: return 0.1;
        case Weight::semibold: return 0.115;
        case Weight::bold: return 0.13;
        case Weight::black: return 0.16;
    }
    // Reached only by a value outside the enumerators; it then gets the medium stroke.
    return 0.1;
}

// Maps a point of the unit square onto the box.
struct Unit {
    QRectF box;
    QPointF operator()(double x, double y) const {
        return {box.x() + x * box.width(), box.y() + y * box.height()};
    }
    // Width and height scale by different sides, so equal fractions give a square or circle only
    // in a square box.
    QRectF rect(double x, double y, double w, double h) const {
        return {box.x() + x * box.width(), box.y() + y * box.height(), w * box.width(), h * box.height()};
    }
};

// Shared by the filled and the outlined bolt, which differ only in the box they pass and in pen
// and brush.
QPolygonF boltPolygon(const Unit& u) {
    return QPolygonF(
        {u(0.62, 0.0), u(0.0, 0.58), u(0.45, 0.58), u(0.36, 1.0), u(1.0, 0.4), u(0.55, 0.4), u(0.62, 0.0)});
}

}  // namespace

// The proportions that draw expects but does not enforce: it stretches a shape to whatever box it
// gets. For example, the battery at 16 points is 25.6 by 16.
QSizeF size(std::string_view symbol, double points) {
    return {points * widthFactor(symbol), points};
}

void draw(QPainter& p, std::string_view s, const QRectF& box, const QColor& color, Weight weight) {
    // Branches change pen, brush and transform freely; the restore at the end undoes it all, so no
    // branch may return early.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The floor keeps thin lines visible in small boxes: at 8 high, regular would be 0.68 and is
    // raised to 0.8.
    const double stroke = std::max(0.8, box.height() * strokeFactor(weight));
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Strokes stay inside the box.
    const Unit u{box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2)};
    // Filled shapes use the whole box, as they normally have no pen that would spill over its
    // edge.
    const Unit full{box};
    // Filled shapes grow with the heaviest weight, as a cut-out drawn at that weight must leave a margin
    // around the same symbol drawn at a normal weight.
    const QPen fillPen = weight == Weight::black
                             ? QPen(color, box.height() * 0.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                             : QPen(Qt::NoPen);

    if (s == "exclamationmark.triangle.fill") {
        QPainterPath path;
        // With this rule the bar and the dot inside the triangle become holes. At the black weight
        // the wide pen closes them: in a 17.92 by 16 box the bar is 1.97 wide, while the 3.2 pen
        // reaches 1.6 in from each side.
        path.setFillRule(Qt::OddEvenFill);
        path.moveTo(full(0.5, 0.02));
        path.lineTo(full(1.0, 0.96));
        path.lineTo(full(0.0, 0.96));
        path.closeSubpath();
        path.addRoundedRect(full.rect(0.445, 0.3, 0.11, 0.38), box.width() * 0.04, box.width() * 0.04);
        // The height fraction is corrected by the box's proportions so that the dot stays round.
        path.addEllipse(full.rect(0.44, 0.74, 0.12, 0.12 * box.width() / box.height()));
        p.setPen(fillPen);
        p.setBrush(color);
        p.drawPath(path);
    } else if (s == "bolt.fill") {
        p.setPen(fillPen);
        p.setBrush(color);
        p.drawPolygon(boltPolygon(full));
    } else if (s == "bolt") {
        p.drawPolygon(boltPolygon(u));
    } else if (s == "powerplug.portrait.fill") {
        p.setPen(fillPen);
        p.setBrush(color);
        // The prongs end at 0.3, below the body's top at 0.26, and the cord starts above its
        // bottom; the overlaps avoid seams.
        p.drawRect(full.rect(0.22, 0.0, 0.14, 0.3));
        p.drawRect(full.rect(0.64, 0.0, 0.14, 0.3));
        p.drawRoundedRect(full.rect(0.0, 0.26, 1.0, 0.44), box.width() * 0.15, box.width() * 0.15);
        p.drawRect(full.rect(0.38, 0.66, 0.24, 0.34));
    } else if (s == "waveform.path.ecg") {
        QPainterPath path;
        path.moveTo(u(0.0, 0.55));
        path.lineTo(u(0.28, 0.55));
        path.lineTo(u(0.38, 0.15));
        path.lineTo(u(0.52, 0.95));
        path.lineTo(u(0.64, 0.4));
        path.lineTo(u(0.72, 0.55));
        path.lineTo(u(1.0, 0.55));
        p.drawPath(path);
    } else if (s == "cpu") {
        p.drawRoundedRect(u.rect(0.18, 0.18, 0.64, 0.64), box.width() * 0.08, box.width() * 0.08);
        p.drawRect(u.rect(0.38, 0.38, 0.24, 0.24));
        for (const double t : {0.35, 0.5, 0.65}) {
            p.drawLine(u(t, 0.0), u(t, 0.18));
            p.drawLine(u(t, 0.82), u(t, 1.0));
            p.drawLine(u(0.0, t), u(0.18, t));
            p.drawLine(u(0.82, t), u(1.0, t));
        }
    } else if (s == "memorychip") {
        p.drawRoundedRect(u.rect(0.0, 0.15, 1.0, 0.55), box.width() * 0.05, box.width() * 0.05);
        for (const double t : {0.15, 0.32, 0.5, 0.68, 0.85}) p.drawLine(u(t, 0.7), u(t, 0.95));
        p.drawLine(u(0.3, 0.35), u(0.7, 0.35));
    } else if (s == "square.stack.3d.up") {
        // Runs from the lowest layer to the top one, so the filled diamond is painted last. The
        // lower layers show only their two front edges.
        for (int layer = 2; layer >= 0; --layer) {
            const double dy = 0.22 * layer;
            QPolygonF diamond({u(0.5, 0.0 + dy), u(1.0, 0.2 + dy), u(0.5, 0.4 + dy), u(0.0, 0.2 + dy)});
            if (layer == 0) {
                p.setBrush(color);
                p.drawPolygon(diamond);
                p.setBrush(Qt::NoBrush);
            } else {
                p.drawPolyline(QPolygonF({u(0.0, 0.2 + dy), u(0.5, 0.4 + dy), u(1.0, 0.2 + dy)}));
            }
        }
    } else if (s == "internaldrive") {
        p.drawRoundedRect(u.rect(0.0, 0.25, 1.0, 0.55), box.width() * 0.08, box.width() * 0.08);
        p.drawLine(u(0.0, 0.55), u(1.0, 0.55));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The dot is sized from the stroke, so it grows with the weight.
        const double dot = stroke * 1.3;
        p.drawEllipse(QPointF(u(0.82, 0.675)), dot / 2, dot / 2);
    } else if (s == "network") {
        const QRectF circle = u.rect(0.0, 0.0, 1.0, 1.0);
        p.drawEllipse(circle);
        p.drawEllipse(u.rect(0.27, 0.0, 0.46, 1.0));
        p.drawLine(u(0.0, 0.5), u(1.0, 0.5));
        p.drawLine(u(0.5, 0.0), u(0.5, 1.0));
    } else if (s == "thermometer.medium") {
        p.drawRoundedRect(u.rect(0.28, 0.0, 0.44, 0.7), box.width() * 0.22, box.width() * 0.22);
        p.setBrush(color);
        p.drawEllipse(u.rect(0.0, 0.56, 1.0, 1.0 - 0.56));
        p.drawLine(u(0.5, 0.35), u(0.5, 0.7));
    } else if (s == "fan") {
        const QPointF c = u(0.5, 0.5);
        p.setBrush(color);
        for (int blade = 0; blade < 3; ++blade) {
            // Saved per blade so that the turns of 0, 120 and 240 degrees do not add up. The
            // restore also brings back the outline pen, which the hub after the loop is drawn
            // with.
            p.save();
            p.translate(c);
            p.rotate(120.0 * blade);
            QPainterPath leaf;
            const double r = box.height() * 0.48;
            leaf.moveTo(0, 0);
            leaf.cubicTo(r * 0.1, -r * 0.9, r * 0.75, -r * 0.95, r * 0.55, -r * 0.2);
            leaf.closeSubpath();
            p.setPen(Qt::NoPen);
            p.drawPath(leaf);
            p.restore();
        }
        p.drawEllipse(c, box.height() * 0.1, box.height() * 0.1);
    } else if (s == "battery.75percent") {
        p.drawRoundedRect(u.rect(0.0, 0.2, 0.9, 0.6), box.height() * 0.12, box.height() * 0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRect(u.rect(0.93, 0.38, 0.07, 0.24));
        // The bar has a fixed width, so the symbol does not reflect a real charge.
        p.drawRect(u.rect(0.1, 0.33, 0.52, 0.34));
    } else if (s == "record.circle") {
        p.drawEllipse(u.rect(0.0, 0.0, 1.0, 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(u.rect(0.27, 0.27, 0.46, 0.46));
    } else if (s == "stop.circle.fill" || s == "minus.circle") {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(full.rect(0.0, 0.0, 1.0, 1.0));
        // The odd-even rule turns the square into a hole in the disc.
        if (s == "stop.circle.fill") path.addRect(full.rect(0.33, 0.33, 0.34, 0.34));
        if (s == "stop.circle.fill") {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(path);
        } else {
            p.drawEllipse(u.rect(0.0, 0.0, 1.0, 1.0));
            p.drawLine(u(0.28, 0.5), u(0.72, 0.5));
        }
    } else if (s == "clock") {
        p.drawEllipse(u.rect(0.0, 0.0, 1.0, 1.0));
        p.drawLine(u(0.5, 0.5), u(0.5, 0.2));
        p.drawLine(u(0.5, 0.5), u(0.72, 0.62));
    } else if (Symbols::hasBundled(s)) {
        // Names the tray does not draw itself take the bundled drawing, square in the box.
        const double side = std::min(box.width(), box.height());
        const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        const qreal ratio = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
        // Rounded up so the drawing is scaled down rather than up: a side of 15.2 asks for 16
        // points.
        const int points = std::max(1, static_cast<int>(std::ceil(side)));
        const QPixmap drawing = Symbols::pixmap(s, points, color, ratio);
        // The source rectangle counts the pixmap's own pixels, so it takes the full size, not the
        // size divided by the ratio.
        p.drawPixmap(square, drawing, QRectF(QPointF(0, 0), QSizeF(drawing.size())));
    } else {
        // An unknown name still shows something: an outlined square.
        p.drawRect(u.rect(0.2, 0.2, 0.6, 0.6));
    }
    p.restore();
}

QPixmap pixmap(std::string_view symbol, int size, const QColor& color, double devicePixelRatio) {
    // At least one pixel, so a size of 0 still gives a valid pixmap.
    const int px = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QPixmap out(px, px);
    // A new pixmap's contents are undefined until filled.
    out.fill(Qt::transparent);
    // Set before the painter opens, so that all coordinates below are in logical units rather than
    // pixels.
    out.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&out);
    const QSizeF shape = MenuBarSymbols::size(symbol, size);
    // Only ever shrinks, to fit wide symbols into the square. At size 16 the battery's 25.6 by 16
    // is scaled by 0.625 to 16 by 10 and starts 3 down; a narrow bolt keeps its full height.
    const double scale = std::min(1.0, size / std::max(shape.width(), shape.height()));
    const QSizeF box(shape.width() * scale, shape.height() * scale);
    draw(p, symbol, QRectF((size - box.width()) / 2, (size - box.height()) / 2, box.width(), box.height()),
         color);
    return out;
}

}  // namespace korvista::MenuBarSymbols
