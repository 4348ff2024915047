#pragma once

#include <QWidget>
#include <functional>
#include <set>
#include <string>

#include "Korvista/Views/Settings/SettingsForm.hpp"

class QListWidget;

namespace korvista {

class Defaults;

// The Window pane: text size, density, opening page, chart span, sidebar pages and overview cards.
class WindowSettings final : public SettingsForm {
    Q_OBJECT
public:
    WindowSettings(Defaults& defaults, std::function<void()> changed, QWidget* parent = nullptr);

    void setPageShown(const std::string& key, bool shown);
    void setCardShown(const std::string& card, bool shown);
    void moveCards(const std::set<std::size_t>& offsets, std::size_t destination);
    void resetOrder();
    QListWidget* cardListForTests() const { return cards_; }

private:
    void rebuildCards();

    Defaults& defaults_;
    std::function<void()> changed_;
    QListWidget* cards_ = nullptr;
};

}  // namespace korvista
