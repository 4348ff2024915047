#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Korvista/Models/Components/ViewColors.hpp"

class QLabel;

namespace korvista {

class ColorDot;

// A label at the left and a value at the right, with an optional colour dot.
class StatLine final : public QWidget {
    Q_OBJECT
public:
    StatLine(const std::string& label, const std::string& value,
             std::optional<NamedColor> tint = std::nullopt, QWidget* parent = nullptr);
    void setValue(const std::string& value);
    QString valueText() const;
    QString labelText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    // The labels are placed here rather than by a layout: a figure that changes every sample then moves
    // its own label instead of laying out the whole page again.
    void place();
    void texts(const std::function<void()>& change);

    ColorDot* dot_ = nullptr;
    QLabel* label_;
    QLabel* value_;
};

}  // namespace korvista
