#pragma once

#include <functional>
#include <optional>
#include <string>

// Opens the main window on a page, or the settings window on a tab, from anywhere in the application.
namespace korvista::WindowOpener {

inline constexpr std::string_view settingsTabKey = "settingsTab";

// Asks for the page (the main window shows it and clears the request), then brings the main window forward,
// creating it when none is open.
void openMain(const std::optional<std::string>& page);
// Stores the tab for the settings window, then opens it through the opener the settings window registers.
void openSettings(const std::optional<std::string>& tab);
// At launch: applies the light or dark look, then opens the main window.
void showAtLaunch();
// Set by the settings window: how it is opened.
void setSettingsOpener(std::function<void()> opener);

}  // namespace korvista::WindowOpener
