/*
 * Paints one smoothed ellipse filling the widget, which the constructor fixes to a square so that
 * it comes out round.
 */
#include "Korvista/Views/Components/ColorDot.hpp"

#include <QPainter>

namespace korvista {

ColorDot::ColorDot(QColor color, int diameter, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameter, diameter);
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

}  // namespace korvista
