#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "WidgetData/WidgetSnapshot.hpp"

// The file through which the application hands its latest reading to the desktop widgets, and the constants
// both sides share; the application writes it with KorvistaCore's WidgetSnapshotFile. Nothing here takes a
// lock: the atomic replacement of the file is what keeps a reader from seeing half of it.
namespace korvista::WidgetStore {

// The folder shared by the application and the widget program.
inline constexpr std::string_view appGroup = "QK5V2N8T7W.at.quorvel.korvista";
inline constexpr std::string_view fileName = "widget-snapshot.json";
inline constexpr std::string_view metricKind = "at.quorvel.korvista.widget.metric";
inline constexpr std::string_view overviewKind = "at.quorvel.korvista.widget.overview";

// $XDG_DATA_HOME/<appGroup> (a relative or empty XDG_DATA_HOME counts as unset, default ~/.local/share, home
// from $HOME, else the password database). Absent when no home folder can be found.
std::optional<std::filesystem::path> containerURL();
// The file inside the container; absent when the container is.
std::optional<std::filesystem::path> fileURL(const std::optional<std::filesystem::path>& container);
// The snapshot in the file; absent for an absent location and for every failure (missing, unreadable,
// malformed or incomplete file).
std::optional<WidgetSnapshot> read(const std::optional<std::filesystem::path>& file) noexcept;

}  // namespace korvista::WidgetStore
