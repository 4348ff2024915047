#pragma once

#include <QColor>
#include <QWidget>

namespace korvista {

// A filled circle of one colour, `diameter` pixels across.
class ColorDot final : public QWidget {
public:
    ColorDot(QColor color, int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

}  // namespace korvista
