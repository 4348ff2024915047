#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Korvista/Models/Window/SidebarPages.hpp"

// The main window's page selection: which page shows when the window appears, and how requests from the rest
// of the application, the snapshot runner's notification and sidebar clicks change it.
namespace korvista::MainWindowRules {

inline constexpr std::string_view sidebarSelectionKey = "sidebarSelection";
inline constexpr std::string_view accentColorKey = "accentColor";
inline constexpr std::string_view windowTitle = "Korvista";
inline constexpr std::string_view exportTooltip = "Save a 1200 \u00d7 630 image of your computer's state";
inline constexpr double minimumWidth = 820;
inline constexpr double minimumHeight = 560;

class PageSelection {
public:
    // The page the window shows; none counts as the overview.
    const std::optional<SidebarItem>& selection() const { return selection_; }
    SidebarItem current() const { return selection_.value_or(SidebarItem::of(SidebarItem::Case::overview)); }
    // The key written to the saved state with every change of selection.
    const std::string& storedKey() const { return stored_; }

    // The window appears: the start page when one is set, else the saved page; then a pending request.
    // Returns true when `requested` was used (the caller clears it).
    bool appear(std::string_view startPage, std::string_view stored,
                const std::optional<std::string>& requested);
    // A request from the application: selects the page when present; true when it was used (and is to be
    // cleared).
    bool request(const std::optional<std::string>& requested);
    // The snapshot runner's page notification: a string selects its page; anything else is ignored.
    void notification(const std::optional<std::string>& object);
    // A click on a sidebar row, or a page's own navigation.
    void select(const std::optional<SidebarItem>& item);

private:
    std::optional<SidebarItem> selection_;
    std::string stored_ = "overview";
};

// The toolbar's status line: "412 processes · up 3d 4h"; "Measuring…" until the first reading.
std::string statusLine(std::int64_t processCount, double uptime, bool measured = true);

// What the window tells the monitor: visible as reported, or always while the snapshot runner is active.
inline bool reportedVisibility(bool visible, bool snapshotRunnerActive) {
    return visible || snapshotRunnerActive;
}

}  // namespace korvista::MainWindowRules
