#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "KorvistaCore/Settings/SettingsBackup.hpp"

namespace korvista {

class Defaults;

// The application's side of the settings file: writing it, reading one, and putting its settings in place.
// The buttons of the General pane call these after their file dialogs; each failure comes back as the text
// to show.
namespace SettingsTransfer {

// The checks of every record the application stores: the core's and the tray items'.
SettingsBackup::RecordChecks recordChecks();

// Writes the portable settings to the file (atomically; 0600). The reason when it cannot.
std::optional<std::string> exportTo(const Defaults& defaults, const std::filesystem::path& file, double now);

// The settings a file carries, or the text of why it cannot be taken (unreadable, no property list, not a
// settings file).
std::variant<SettingsBackup::Entries, std::string> read(const std::filesystem::path& file);

// The confirmation's texts for a file of which `count` settings are taken.
std::string confirmationMessage(const std::filesystem::path& file);
std::string confirmationDetail(std::size_t count);
inline constexpr std::string_view replaceButton = "Replace and Restart";

}  // namespace SettingsTransfer

}  // namespace korvista
