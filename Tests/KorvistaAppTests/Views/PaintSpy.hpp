#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <QWidget>

namespace korvista::test {

// Gathers the regions a widget paints.
class PaintSpy final : public QObject {
public:
    explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// Paints what the updates asked for so far, now: the posted events are delivered (a layout that moves
// something asks for more), then each shown window, once on screen, paints its dirty parts as its own
// update request would.
inline void settlePaints() {
    QCoreApplication::sendPostedEvents();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !QTest::qWaitForWindowExposed(window, 60'000)) continue;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &request);
    }
}

}  // namespace korvista::test
