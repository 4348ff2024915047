#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

namespace korvista {

// Texts laid out once for their font and then drawn again and again: the figures and names a view paints with
// every sample repeat, and a QStaticText keeps their glyphs placed. The cache forgets everything once it
// holds `limit` texts, so a view showing ever new figures keeps a bounded number.
class StaticTextCache {
public:
    explicit StaticTextCache(int limit = 2048) : limit_(limit) {}
    const QStaticText& get(const QString& text, const QFont& font);
    // Draws `text` with its baseline's left end at `baseline`, as QPainter::drawText(QPointF, QString) does.
    void draw(class QPainter& p, const QPointF& baseline, const QString& text);
    // Draws `text` in `rect` with the alignment of QPainter::drawText(QRectF, flags, QString) for one line
    // (left, right or centred; top, bottom or centred).
    void draw(class QPainter& p, const QRectF& rect, int flags, const QString& text);
    int size() const { return static_cast<int>(texts_.size()); }

private:
    QHash<QString, QStaticText> texts_;
    int limit_;
};

}  // namespace korvista
