#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace korvista {

// The usable area of the screen under the pointer, else of the primary screen; empty when there is none.
QRect usableScreenArea();

// Puts a top-level window that is not shown yet inside a screen's usable area: its wanted size shrunk to the
// area (its least size as well, where the screen is smaller; the content scrolls), centred there. The frame
// the window manager adds is allowed for: another shown window's, else a usual title bar and border.
void placeInside(QWidget& window, QSize wanted, const QRect& area);

}  // namespace korvista
