#pragma once

#include <QFont>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"

class QColor;
class QFrame;
class QLabel;
class QVBoxLayout;

namespace korvista {

struct ViewPalette;

// The fonts, labels and figures the tray panel's parts draw with.
namespace MenuBarPanelWidgets {

// Every surface but the main window keeps the standard text size.
QFont styleFont(AppFont::Style style, std::optional<AppFont::Weight> weight = std::nullopt,
                bool monospacedDigit = false);
QFont sizeFont(double points, std::optional<AppFont::Weight> weight = std::nullopt);
QLabel* plainLabel(const std::string& value, const QFont& font, const QColor& color, QWidget* parent);
void setText(QLabel* label, const std::string& value);
QFrame* divider(const ViewPalette& look, QWidget* parent);

// A large figure with its unit set smaller, in the panel's own look.
class Figure final : public QWidget {
public:
    Figure(std::string value, double size, const ViewPalette& look, QWidget* parent);
    void setText(std::string value);
    const std::string& value() const { return value_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont number() const;
    QFont unit() const;
    std::string value_;
    double size_;
    const ViewPalette& look_;
};

// A label at the left and its value at the right.
class Line final : public QWidget {
public:
    Line(const MenuBarPanelRules::StatLine& line, const ViewPalette& look, QWidget* parent);
    void setLine(const MenuBarPanelRules::StatLine& line);
    QString labelText() const;
    QString valueText() const;

private:
    QLabel* label_;
    QLabel* value_;
};

// A line widget for each line, added to `column` in order.
std::vector<Line*> addLines(const std::vector<MenuBarPanelRules::StatLine>& lines, const ViewPalette& look,
                            QWidget* parent, QVBoxLayout* column);
// Each widget takes the line of its place; a widget past the end of `lines` keeps what it shows.
void setLines(const std::vector<Line*>& widgets, const std::vector<MenuBarPanelRules::StatLine>& lines);

}  // namespace MenuBarPanelWidgets

}  // namespace korvista
