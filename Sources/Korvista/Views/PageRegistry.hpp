#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

// Pages and cards that other parts of the application provide. The main window routes a page key to the
// page registered for it, and the overview and metric pages place the cards registered under their names
// (for example "CoreTypeCard", "SpeedTestCard", "PrivacyBanner"). Until a page is registered the window shows
// a plain page with its title; an unregistered card is left out. Main thread only.
namespace korvista::PageRegistry {

using PageFactory = std::function<QWidget*(QWidget* parent)>;
using CardFactory = std::function<QWidget*(const SystemSnapshot& snapshot, QWidget* parent)>;

void registerPage(const std::string& key, PageFactory factory);
// The registered page for a key, or nullptr.
QWidget* createPage(const std::string& key, QWidget* parent);

void registerCard(const std::string& name, CardFactory factory);
// The registered card, or nullptr.
QWidget* createCard(const std::string& name, const SystemSnapshot& snapshot, QWidget* parent);

}  // namespace korvista::PageRegistry
