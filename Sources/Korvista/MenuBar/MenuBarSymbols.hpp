#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <string_view>

class QPainter;

namespace korvista::MenuBarSymbols {

// The weights the tray glyphs ask for; heavier weights draw thicker strokes.
enum class Weight { regular, medium, semibold, bold, black };

// The box a symbol takes at a point size (its height is the size; its width follows the symbol's shape).
QSizeF size(std::string_view symbol, double points);

// Draws the symbol into the box in one colour. The tray's symbols are drawn here rather than taken from the
// icon theme so that every tray item looks the same on every desktop; a name it has no shape for takes the
// bundled drawing of WidgetUI/Symbols, and one without either draws a small square.
void draw(QPainter& painter, std::string_view symbol, const QRectF& box, const QColor& color,
          Weight weight = Weight::regular);

// The symbol centred in a square picture of `size` points, for menus and buttons.
QPixmap pixmap(std::string_view symbol, int size, const QColor& color, double devicePixelRatio = 2.0);

}  // namespace korvista::MenuBarSymbols
