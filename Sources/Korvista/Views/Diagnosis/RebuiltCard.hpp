#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Korvista/Views/Components/Components.hpp"

class QPushButton;

namespace korvista {

// A card rebuilt whole from its state; the texts it shows are kept for tests.
class RebuiltCard : public Card {
    Q_OBJECT
public:
    using Card::Card;
    // Every text the card shows now, top to bottom.
    std::vector<std::string> texts() const;
    // The first button with this text, or nullptr.
    QPushButton* buttonNamedForTests(const std::string& text) const;

protected:
    void clear();
    // Draws the card again from its state.
    virtual void rebuild() = 0;
    // `total` rows behind dividers, the first `collapsed` of them until the user asks for all, and the
    // button that switches.
    void addRows(std::size_t total, std::size_t collapsed, const std::function<QWidget*(std::size_t)>& row,
                 const std::function<std::string(std::size_t total, bool showAll)>& toggleTitle);

    bool showAll_ = false;
};

}  // namespace korvista
