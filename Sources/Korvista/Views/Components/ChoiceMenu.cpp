#include "Korvista/Views/Components/ChoiceMenu.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace korvista {

bool ChoiceMenu::isOnScreen() const {
    const QWindow* window = windowHandle();
    return isVisible() && window != nullptr && window->isExposed();
}

void ChoiceMenu::showEvent(QShowEvent* event) {
    openingPressHeld_ = QGuiApplication::mouseButtons() != Qt::NoButton;
    moved_ = false;
    openedAt_ = QCursor::pos();
    QMenu::showEvent(event);
}

void ChoiceMenu::hideEvent(QHideEvent* event) {
    openingPressHeld_ = false;
    moved_ = false;
    QMenu::hideEvent(event);
}

void ChoiceMenu::mousePressEvent(QMouseEvent* event) {
    // A press while the opening one is still down is that press again (a window system or a window manager
    // handing it over to the new popup): it would make the item under the pointer the one its release
    // chooses.
    if (openingPressHeld_ || !isOnScreen()) {
        event->accept();
        return;
    }
    QMenu::mousePressEvent(event);
}

void ChoiceMenu::mouseMoveEvent(QMouseEvent* event) {
    if (isOnScreen() && event->globalPosition() != openedAt_) moved_ = true;
    QMenu::mouseMoveEvent(event);
}

void ChoiceMenu::mouseReleaseEvent(QMouseEvent* event) {
    const bool opening = openingPressHeld_;
    openingPressHeld_ = false;
    // The release of the opening press chooses only after the pointer moved to an item (press, drag,
    // release); released where it was pressed, the menu stays open for a click.
    if (!isOnScreen() || (opening && !moved_)) {
        event->accept();
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void ChoiceMenu::keyPressEvent(QKeyEvent* event) {
    if (!isOnScreen()) {
        event->accept();
        close();
        return;
    }
    QMenu::keyPressEvent(event);
}

}  // namespace korvista
