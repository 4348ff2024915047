#pragma once

#include <QFont>
#include <QWidget>
#include <string>

#include "Korvista/Models/Components/ViewColors.hpp"

namespace korvista {

// A small coloured capsule with a text: the "Paused" tag and the memory-pressure badge.
class CapsuleTag : public QWidget {
    Q_OBJECT
public:
    CapsuleTag(std::string text, NamedColor color, const QFont& font, int padX, int padY,
               QWidget* parent = nullptr);
    void setText(std::string text, NamedColor color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string text_;
    NamedColor color_;
    QFont font_;
    int padX_;
    int padY_;
};

}  // namespace korvista
