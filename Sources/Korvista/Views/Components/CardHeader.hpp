/*
 * Declares a row of child widgets built once by the constructor and then updated in place by the
 * setters.
 */
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>
#include <string>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Views/Components/InfoButton.hpp"
#include "Korvista/Views/Components/SymbolView.hpp"

class QLabel;

namespace korvista {

// The title row of a card: symbol, title, help button, and a small trailing text.
class CardHeader final : public QWidget {
    Q_OBJECT
public:
    CardHeader(const std::string& title, const std::string& symbol, NamedColor tint,
               const std::optional<std::string>& trailing = std::nullopt,
               const std::optional<std::string>& info = std::nullopt, QWidget* parent = nullptr);
    void setTitle(const std::string& title);
    void setSymbol(const std::string& symbol);
    void setTint(NamedColor tint);
    // No value hides the label. A slightly shorter text keeps the width: at 100, a hint of 80
    // stays, one of 70 shrinks it.
    void setTrailing(const std::optional<std::string>& trailing);
    InfoButton* infoButtonForTests() const { return info_; }

private:
    SymbolView* symbol_;
    QLabel* title_;
    // The colour last given to the title; setTint skips the palette work when it is unchanged.
    QColor titleColor_;
    // Stays null when there is no help text.
    InfoButton* info_ = nullptr;
    QLabel* trailing_;
};

}  // namespace korvista
