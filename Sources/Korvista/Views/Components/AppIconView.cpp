/*
 * Looks up the group's icon once, at construction, and draws it from that copy into a fixed square
 * with smooth scaling on each paint.
 */
#include "Korvista/Views/Components/AppIconView.hpp"

#include <QPainter>

#include "Korvista/Views/Components/IconCache.hpp"

namespace korvista {

AppIconView::AppIconView(const AppGroup& app, int size, QWidget* parent)
    : QWidget(parent), icon_(IconCache::icon(app)), size_(size) {
    setFixedSize(size, size);
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    icon_.paint(&p, QRect(0, 0, size_, size_));
}

}  // namespace korvista
