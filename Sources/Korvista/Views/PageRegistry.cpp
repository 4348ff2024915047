/*
 * Keeps one table of page factories and one of card factories for the whole process, and calls the
 * matching factory when a widget is asked for.
 */
#include "Korvista/Views/PageRegistry.hpp"

#include <map>

namespace korvista::PageRegistry {
namespace {
// Created on the first call, so code that registers during static initialisation finds a
// constructed table.
std::map<std::string, PageFactory>& pages() {
    static std::map<std::string, PageFactory> table;
    return table;
}
std::map<std::string, CardFactory>& cards() {
    static std::map<std::string, CardFactory> table;
    return table;
}
}  // namespace

// A second registration under a key replaces the first.
void registerPage(const std::string& key, PageFactory factory) {
    pages()[key] = std::move(factory);
}

QWidget* createPage(const std::string& key, QWidget* parent) {
    const auto it = pages().find(key);
    return it == pages().end() || !it->second ? nullptr : it->second(parent);
}

void registerCard(const std::string& name, CardFactory factory) {
    cards()[name] = std::move(factory);
}

QWidget* createCard(const std::string& name, const SystemSnapshot& snapshot, QWidget* parent) {
    const auto it = cards().find(name);
    return it == cards().end() || !it->second ? nullptr : it->second(snapshot, parent);
}

}  // namespace korvista::PageRegistry
