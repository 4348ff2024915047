/*
 * Declares a square widget that paints one symbol; its tint is kept as a colour name and resolved
 * at paint time.
 */
#pragma once

#include <QWidget>
#include <string>

#include "Korvista/Models/Components/ViewColors.hpp"

namespace korvista {

// A symbol drawn in a colour.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(std::string symbol, NamedColor tint, int size, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    void setTint(NamedColor tint);
    // Clockwise for positive angles; sets the angle, does not add to it.
    void setRotation(double degrees);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    NamedColor tint_;
    // The side of the square, fixed at construction.
    int size_;
    double rotation_ = 0;
};

}  // namespace korvista
