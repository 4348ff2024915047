#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korvista::SettingsWindowRules {

inline constexpr std::string_view tabKey = "settingsTab";
inline constexpr std::string_view defaultTab = "general";
inline constexpr std::string_view windowTitle = "Korvista Settings";
inline constexpr double minimumWidth = 640;
inline constexpr double minimumHeight = 460;
inline constexpr double idealWidth = 720;
inline constexpr double idealHeight = 640;

// One pane of the window, in tab order.
struct Pane {
    std::string_view tag;
    std::string_view label;
    std::string_view symbol;
};
inline constexpr std::array panes{
    Pane{"general", "General", "gearshape"},
    Pane{"menuBar", "Tray", "menubar.rectangle"},
    Pane{"panel", "Panel", "rectangle.grid.3x2"},
    Pane{"window", "Window", "macwindow"},
    Pane{"units", "Units", "ruler"},
    Pane{"performance", "Performance", "gauge.with.dots.needle.33percent"},
    Pane{"sharing", "Sharing", "desktopcomputer.and.macbook"},
    Pane{"updates", "Updates", "arrow.down.circle"},
};

// The index of the pane a stored tag selects: its pane, or General for a tag that is no pane's (which no part
// of the application writes; the stored text is left as it is).
std::size_t paneIndex(std::string_view tag);

}  // namespace korvista::SettingsWindowRules
