/*
 * Paints a rounded track over the whole widget and, on top of it, a gradient fill whose width
 * CardRules derives from the fraction and the current width. Colours are looked up at each paint,
 * so a changed palette shows with the next one.
 */
#include "Korvista/Views/Components/UsageBar.hpp"

#include <QLinearGradient>
#include <QPainter>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

UsageBar::UsageBar(double fraction, NamedColor tint, QWidget* parent)
    : QWidget(parent), fraction_(fraction), tint_(tint) {
    setFixedHeight(static_cast<int>(CardRules::usageBarHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBar::setFraction(double fraction) {
    // An unchanged fraction costs no repaint, so the setter can be called with every sample.
    if (fraction == fraction_) return;
    fraction_ = fraction;
    update();
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    const double w = width();
    p.setPen(Qt::NoPen);
    p.setBrush(ViewPalette::current().named(NamedColor::quaternary));
    p.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    const double fill = CardRules::usageBarFill(fraction_, w);
    const QColor c = ViewPalette::current().named(tint_);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, c.lighter(115));
    g.setColorAt(1, c);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, fill, h), h / 2, h / 2);
}

}  // namespace korvista
