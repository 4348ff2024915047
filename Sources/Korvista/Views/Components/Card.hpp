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

}  // namespace korvista
