#pragma once

#include <cstddef>
#include <string>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"

class QColor;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace korvista {

struct ViewPalette;

// The small widgets the network page's cards and the Connections page share.
namespace NetworkWidgets {

const ViewPalette& pal();
// Abbreviated date and short time in the user's locale.
std::string shortDateTime(double date);
QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout);
QVBoxLayout* column(QWidget* w, int spacing);
QPushButton* button(const std::string& title, QWidget* parent);
QLabel* wrapped(const std::string& text, AppFont::Style style, NamedColor color, QWidget* parent);
// A small busy indicator.
QProgressBar* spinner(QWidget* parent);
QColor seriesColor(std::size_t index);

}  // namespace NetworkWidgets

}  // namespace korvista
