/*
 * Declares a bar widget whose fraction can change through setFraction, while its tint is fixed at
 * construction.
 */
#pragma once

#include <QWidget>

#include "Korvista/Models/Components/ViewColors.hpp"

namespace korvista {

// A thin bar filled to a fraction.
class UsageBar final : public QWidget {
    Q_OBJECT
public:
    UsageBar(double fraction, NamedColor tint, QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    // Only a preferred width: the constructor fixes the height.
    QSize sizeHint() const override { return {90, 5}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double fraction_;
    NamedColor tint_;
};

}  // namespace korvista
