/*
 * Paints a text centred in a rounded capsule, over a faint wash of the same colour. sizeHint
 * measures the text plus its padding, and paintEvent draws at that size, so layout and painting
 * agree.
 */
#include "Korvista/Views/Components/CapsuleTag.hpp"

#include <QFontMetrics>
#include <QPainter>

#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

CapsuleTag::CapsuleTag(std::string text, NamedColor color, const QFont& font, int padX, int padY,
                       QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color), font_(font), padX_(padX), padY_(padY) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleTag::setText(std::string text, NamedColor color) {
    if (text == text_ && color == color_) return;
    text_ = std::move(text);
    color_ = color;
    // The size policy is fixed, so the layout must ask sizeHint again for the new text's width.
    updateGeometry();
    update();
}

QSize CapsuleTag::sizeHint() const {
    const QFontMetrics fm(font_);
    return {fm.horizontalAdvance(QString::fromStdString(text_)) + 2 * padX_, fm.height() + 2 * padY_};
}

void CapsuleTag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize s = sizeHint();
    // In a taller widget the capsule is centred vertically: 30 high with a hint of 20 puts its top
    // at 5.
    const QRectF r(0, (height() - s.height()) / 2.0, s.width(), s.height());
    QColor fill = ViewPalette::current().named(color_);
    fill.setAlphaF(0.15f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(font_);
    p.setPen(ViewPalette::current().named(color_));
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(text_));
}

}  // namespace korvista
