/*
 * Keeps factories in two maps, one for pages and one for cards, and runs the matching one on each
 * create call, so no widget is cached here.
 */
#include "Korvista/Views/Window/PageRegistry.hpp"

namespace korvista {

void PageRegistry::registerPage(const std::string& key, PageFactory factory) {
    pages_[key] = std::move(factory);
}

QWidget* PageRegistry::createPage(const std::string& key, QWidget* parent) const {
    const auto it = pages_.find(key);
    // An empty factory counts as unregistered, since calling an empty std::function would throw.
    return it == pages_.end() || !it->second ? nullptr : it->second(parent);
}

void PageRegistry::registerCard(const std::string& name, CardFactory factory) {
    cards_[name] = std::move(factory);
}

QWidget* PageRegistry::createCard(const std::string& name, const SystemSnapshot& snapshot,
                                  QWidget* parent) const {
    const auto it = cards_.find(name);
    return it == cards_.end() || !it->second ? nullptr : it->second(snapshot, parent);
}

}  // namespace korvista
