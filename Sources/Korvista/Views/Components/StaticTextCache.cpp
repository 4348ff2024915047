#include "Korvista/Views/Components/StaticTextCache.hpp"

#include <QFontMetricsF>
#include <QPainter>

namespace korvista {

const QStaticText& StaticTextCache::get(const QString& text, const QFont& font) {
    if (texts_.size() >= limit_) texts_.clear();
    const QString key = font.key() + QChar(0x1f) + text;
    auto it = texts_.find(key);
    if (it == texts_.end()) {
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), font);
        it = texts_.insert(key, laid);
    }
    return *it;
}

void StaticTextCache::draw(QPainter& p, const QPointF& baseline, const QString& text) {
    // A static text is placed by its top, the baseline less the font's ascent.
    const QFont& font = p.font();
    p.drawStaticText(QPointF(baseline.x(), baseline.y() - QFontMetricsF(font).ascent()), get(text, font));
}

void StaticTextCache::draw(QPainter& p, const QRectF& rect, int flags, const QString& text) {
    const QFont& font = p.font();
    const QStaticText& laid = get(text, font);
    const QSizeF size = laid.size();
    double x = rect.left();
    if (flags & Qt::AlignRight)
        x = rect.right() - size.width();
    else if (flags & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - size.width()) / 2;
    // The line's own height, as the painter places a line: a static text's size rounds it up to whole pixels.
    const double height = QFontMetricsF(font).height();
    double y = rect.top();
    if (flags & Qt::AlignBottom)
        y = rect.bottom() - height;
    else if (flags & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - height) / 2;
    p.drawStaticText(QPointF(x, y), laid);
}

}  // namespace korvista
