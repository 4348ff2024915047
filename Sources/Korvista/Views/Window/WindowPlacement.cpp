/*
 * Chooses the screen area for a window and fits the window into it, frame included. The frame is
 * subtracted before the content is sized and centred, then allowed for again when the window is
 * moved.
 */
#include "Korvista/Views/Window/WindowPlacement.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "Korvista/Models/Window/ScreenFit.hpp"

namespace korvista {

QRect usableScreenArea() {
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void placeInside(QWidget& window, QSize wanted, const QRect& screenArea) {
    // With no screen the area is an invalid QRect, so only the size is set.
    if (!screenArea.isValid()) {
        window.resize(wanted);
        return;
    }
    QMargins frame(4, 32, 4, 4);
    // A window whose frame equals its content rectangle tells nothing about the margins, so it is
    // passed over.
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != &window && w->isVisible() && w->isWindow() && w->frameGeometry() != w->geometry()) {
            const QRect f = w->frameGeometry();
            const QRect g = w->geometry();
            frame = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                             f.bottom() - g.bottom());
            break;
        }
    // With the fallback margins, a 1920x1080 area at 0,0 leaves 1912x1044 at 4,32 for the content.
    const QRect area = screenArea.marginsRemoved(frame);
    const auto box = ScreenFit::centred(wanted.width(), wanted.height(),
                                        {area.x(), area.y(), area.width(), area.height()});
    // Lowered before the resize, because Qt will not size a widget below its minimum.
    window.setMinimumSize(std::min(window.minimumWidth(), box.width),
                          std::min(window.minimumHeight(), box.height));
    window.resize(box.width, box.height);
    // A window's position is its frame's.
    window.move(box.x - frame.left(), box.y - frame.top());
}

}  // namespace korvista
