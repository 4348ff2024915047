#include "Korvista/Views/Components/Card.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

Card::Card(QWidget* parent) : QFrame(parent) {
    body_ = new QVBoxLayout(this);
    const int pad = static_cast<int>(CardRules::cardPadding(ViewScale::density()));
    body_->setContentsMargins(pad, pad, pad, pad);
    body_->setSpacing(static_cast<int>(CardRules::cardSpacing(ViewScale::density())));
    body_->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // A member's update repaints the card under it, mostly well inside the rounded border, where the card
    // is one colour: filling those rects gives the same pixels as the outline's fill, without rasterising
    // the whole card's outline (which also wakes Qt's fill threads) every sample.
    const int edge = static_cast<int>(std::ceil(CardRules::cardCornerRadius)) + 2;
    const QRect inside = rect().adjusted(edge, edge, -edge, -edge);
    if (inside.contains(event->region().boundingRect())) {
        for (const QRect& r : event->region()) p.fillRect(r, ViewPalette::current().card);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, CardRules::cardCornerRadius, CardRules::cardCornerRadius);
    p.fillPath(path, ViewPalette::current().card);
    QColor border = ViewPalette::current().separator;
    border.setAlphaF(border.alphaF() * 0.5f * 2);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

void fillsCardGround(QWidget* member) {
    // An automatic background of an opaque colour makes the widget opaque to Qt's repaints.
    QPalette palette = member->palette();
    palette.setColor(QPalette::Window, ViewPalette::current().card);
    member->setPalette(palette);
    member->setAutoFillBackground(true);
}

}  // namespace korvista
