#pragma once

#include <QColor>
#include <QPixmap>
#include <string>
#include <string_view>

// Symbol names drawn as icons: the icon theme's symbolic icon of the mapped freedesktop name when the theme
// has one, else the bundled drawing, tinted. Shared by the application's views and the desktop widgets.
namespace korvista::Symbols {

// The freedesktop icon name a symbol maps to (empty when none fits).
std::string themeName(std::string_view symbol);
// A square picture of the symbol at `size` device-independent pixels, tinted. Main thread only.
QPixmap pixmap(std::string_view symbol, int size, const QColor& tint, qreal devicePixelRatio = 2.0);
bool hasBundled(std::string_view symbol);

}  // namespace korvista::Symbols
