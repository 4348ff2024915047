#pragma once

#include <QColor>
#include <QFont>

#include "WidgetData/NamedColor.hpp"

namespace korvista::WidgetStyle {

// The shade of a named colour in the light or the dark look; the hierarchical ones (primary and below) are
// the text colour at falling opacity. The application's palette and the widgets share this one table.
QColor named(NamedColor color, bool dark);
// The standard background of a tile in the light or the dark look.
QColor background(bool dark);
// The system font at `points` (one point is one device-independent pixel); `rounded` asks for the rounded
// design where the desktop has one.
QFont font(double points, QFont::Weight weight = QFont::Normal, bool rounded = false);

}  // namespace korvista::WidgetStyle
