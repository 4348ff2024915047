#pragma once

#include <QFrame>

class QVBoxLayout;

namespace korvista {

// The frame of every card: rounded background, hairline border, its members stacked with density spacing.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* body_;
};

// A member of a card that changes with most samples, placed in the card's body (inside its padding, away from
// the rounded border), fills the card's colour under itself: a new figure then repaints the member alone, not
// the card and the page beneath it, with the same pixels.
void fillsCardGround(QWidget* member);

}  // namespace korvista
