/*
 * Shortens a label's text at paint time and leaves the stored text whole. Painting, the shown text
 * and the cut width all start from one rectangle, computed afresh on each call, so a resize or a
 * new text needs no cached state to be refreshed.
 */
#include "Korvista/Views/Components/ElidingLabel.hpp"

#include <QPainter>
#include <QStyle>

#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

ElidingLabel::ElidingLabel(const std::string& text, const QFont& font, NamedColor color, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(QString::fromStdString(text));
    setFont(font);
    setLabelColor(this, ViewPalette::current().named(color));
    // Ignored lets a layout disregard the full text's width; the minimum hint below still holds.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QRect ElidingLabel::textRect() const {
    const int m = margin();
    // With a margin of 2, a contents rectangle 100 wide leaves 96 for the text.
    return contentsRect().adjusted(m, m, -m, -m);
}

QString ElidingLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

QSize ElidingLabel::minimumSizeHint() const {
    // Room for three ellipses keeps a squeezed label from vanishing.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 3,
            QLabel::minimumSizeHint().height()};
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // QLabel's own painting is not called, since it would draw the uncut text.
    style()->drawItemText(&painter, textRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shownText(), foregroundRole());
}

}  // namespace korvista
