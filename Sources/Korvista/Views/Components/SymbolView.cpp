/*
 * Paints a named symbol in a square of fixed size, optionally turned about its centre. The setters
 * store a value and ask for a repaint; the pixmap and the tint's colour are looked up while
 * painting, so a palette change shows at the next paint.
 */
#include "Korvista/Views/Components/SymbolView.hpp"

#include <QPainter>

#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

SymbolView::SymbolView(std::string symbol, NamedColor tint, int size, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tint_(tint), size_(size) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

void SymbolView::setTint(NamedColor tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void SymbolView::setRotation(double degrees) {
    rotation_ = degrees;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pm = Symbols::pixmap(symbol_, size_, ViewPalette::current().named(tint_), 2.0);
    if (rotation_ != 0) {
        // Moving the origin to the centre and back makes the symbol turn in place.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(rotation_);
        p.translate(-width() / 2.0, -height() / 2.0);
    }
    p.drawPixmap(QRectF(0, 0, size_, size_), pm, QRectF(0, 0, pm.width(), pm.height()));
}

}  // namespace korvista
