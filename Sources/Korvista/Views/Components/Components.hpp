#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
// The widget classes, one header each; including this one brings them all.
#include "Korvista/Views/Components/AdaptiveGridLayout.hpp"
#include "Korvista/Views/Components/AppIconView.hpp"
#include "Korvista/Views/Components/BigNumber.hpp"
#include "Korvista/Views/Components/CapsuleTag.hpp"
#include "Korvista/Views/Components/Card.hpp"
#include "Korvista/Views/Components/CardHeader.hpp"
#include "Korvista/Views/Components/ColorDot.hpp"
#include "Korvista/Views/Components/InfoButton.hpp"
#include "Korvista/Views/Components/PausedTag.hpp"
#include "Korvista/Views/Components/PressureBadge.hpp"
#include "Korvista/Views/Components/StatLine.hpp"
#include "Korvista/Views/Components/SymbolView.hpp"
#include "Korvista/Views/Components/UsageBar.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace korvista {

class DesktopActions;

// A label for text of the program or of the outside world: always plain text, in a font and named colour.
QLabel* makeLabel(const std::string& text, const QFont& font, NamedColor color = NamedColor::primary,
                  QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);
// The same, wrapping onto as many lines as it needs.
QLabel* makeWrappedLabel(const std::string& text, const QFont& font, NamedColor color = NamedColor::primary,
                         QWidget* parent = nullptr);
// A borderless button in the link colour.
QPushButton* makeLinkButton(const std::string& text, const QFont& font, QWidget* parent = nullptr);
// The prominent button of a page's main action: filled with the colour, its symbol and text in white.
QPushButton* makeProminentButton(const std::string& text, const std::string& symbol, NamedColor tint,
                                 QWidget* parent = nullptr);

// Shows the item selected in the desktop's file manager. When none answers, `failed` gets the error's text,
// or without one a warning box shows it.
void revealInFileManager(DesktopActions& desktop, const std::string& path,
                         std::function<void(const std::string& title, const std::string& text)> failed = {});

// Shows the file in the desktop's file previewer. When it does not, `failed` gets the error's text, or
// without one a warning box shows it.
void previewFile(DesktopActions& desktop, const std::string& path,
                 std::function<void(const std::string& title, const std::string& text)> failed = {});

// Removes and deletes every item and widget of a layout.
void clearLayout(QLayout* layout);

}  // namespace korvista
