#pragma once

#include <QMenu>
#include <QPointF>

namespace korvista {

// A menu whose items are chosen only on the menu as shown. A tool button's instant popup opens it on the
// press: that press, and its release where the pointer did not move, choose nothing, also where the menu
// opens under the pointer or the press reaches it a second time. A release after the pointer moved over the
// shown menu, a click on it and a key on it choose as usual; a menu whose window is not on screen chooses
// nothing and closes at the next press or key.
class ChoiceMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;

    // The window is mapped and exposed: what a person can see and point at.
    bool isOnScreen() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool openingPressHeld_ = false;  // the press that opened the menu is still down
    bool moved_ = false;             // the pointer moved over the shown menu since it opened
    QPointF openedAt_;               // the pointer, globally, when the menu opened
};

}  // namespace korvista
