#pragma once

#include <QLabel>
#include <string>

#include "Korvista/Models/Components/ViewColors.hpp"

namespace korvista {

// A one-line plain-text label that, when its text is wider than the label, paints it cut at a whole
// character and ended with "…"; text() stays whole, and the tooltip shows it. It asks for little width, so a
// row gives the room to its neighbours' figures first.
class ElidingLabel final : public QLabel {
    Q_OBJECT
public:
    ElidingLabel(const std::string& text, const QFont& font, NamedColor color, QWidget* parent = nullptr);
    // The text as it is painted at the label's width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};

}  // namespace korvista
