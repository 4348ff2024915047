#pragma once

#include <string>

class QDialog;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace korvista {

// The parts the Other Computers page's sheets and machine cards share.
namespace OtherMacsWidgets {

// A busy indicator, hidden until the work starts.
QWidget* spinner(QWidget* parent);
// The title, the body and the button row of a sheet, at its fixed width.
QVBoxLayout* sheetFrame(QDialog* sheet, int width, const std::string& title);
// A sheet's button row: the busy indicator when given, then Cancel at the right; the sheet adds its own
// buttons after it.
QHBoxLayout* buttonRow(QDialog* sheet, QWidget* busy);
QLabel* errorLabel(QWidget* parent, int width);

}  // namespace OtherMacsWidgets

}  // namespace korvista
