#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// Pages and cards that other parts of the application provide. The main window routes a page key to the
// page registered for it, and the overview and metric pages place the cards registered under their names
// (for example "CoreTypeCard", "SpeedTestCard", "PrivacyBanner"). Until a page is registered the window shows
// a plain page with its title; an unregistered card is left out. Main thread only.
class PageRegistry {
public:
    using PageFactory = std::function<QWidget*(QWidget* parent)>;
    using CardFactory = std::function<QWidget*(const SystemSnapshot& snapshot, QWidget* parent)>;

    void registerPage(const std::string& key, PageFactory factory);
    // The registered page for a key, or nullptr.
    QWidget* createPage(const std::string& key, QWidget* parent) const;

    void registerCard(const std::string& name, CardFactory factory);
    // The registered card, or nullptr.
    QWidget* createCard(const std::string& name, const SystemSnapshot& snapshot, QWidget* parent) const;

private:
    std::map<std::string, PageFactory> pages_;
    std::map<std::string, CardFactory> cards_;
};

}  // namespace korvista
