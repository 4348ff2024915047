#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"

namespace korvista {

// Lists of names kept as one text, the names joined by single commas (hidden pages, hidden overview cards).
namespace ListSetting {
// On (shown) when no piece of the list, split at commas with empty pieces dropped, equals the name exactly.
bool isShown(std::string_view list, std::string_view name);
// The list after a switch: the set of its pieces with the name removed (on) or added (off), sorted, joined.
// Pieces that name nothing known stay.
std::string toggled(std::string_view list, std::string_view name, bool shown);
// The standard move of the rows at `offsets` to `destination` (an offset in the list before the move): the
// moved rows, in their order, go where the destination pointed.
template <class T>
std::vector<T> movedRows(std::vector<T> rows, const std::set<std::size_t>& offsets, std::size_t destination) {
    std::vector<T> moving;
    std::vector<T> staying;
    std::size_t before = 0;  // moved rows above the destination
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (offsets.count(i) != 0) {
            moving.push_back(std::move(rows[i]));
            if (i < destination) ++before;
        } else {
            staying.push_back(std::move(rows[i]));
        }
    }
    const std::size_t at = std::min(staying.size(), destination - std::min(destination, before));
    staying.insert(staying.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(moving.begin()),
                   std::make_move_iterator(moving.end()));
    return staying;
}
// The overview card order after a drag of the rows at `offsets` to `destination`: every card, as the list
// showed them, joined.
std::string movedCards(std::string_view storedOrder, const std::set<std::size_t>& offsets,
                       std::size_t destination);
}  // namespace ListSetting

// The General pane.
namespace GeneralPane {
inline constexpr std::string_view openWindowAtLaunchKey = "openWindowAtLaunch";
// The refresh picker's entries (label, seconds).
const std::vector<std::pair<std::string, double>>& refreshChoices();
// The entry of a stored interval; none when it is none of them (the picker then shows no choice).
std::optional<std::size_t> refreshChoice(double seconds);
inline constexpr std::string_view refreshCaption =
    "With no window or panel open, Korvista measures at most every 5 seconds to save energy.";
// The caption under the presence picker.
std::string presenceHint(AppPresence presence);
inline constexpr std::string_view backupCaption =
    "Tray, panel, alert rules, automations and performance switches in one file, for another computer or "
    "a fresh start. History stays on this computer.";
}  // namespace GeneralPane

// The Window pane.
namespace WindowPane {
const std::vector<std::pair<std::string, std::string>>& textSizes();  // (label, raw value)
const std::vector<std::pair<std::string, std::string>>& densities();
const std::vector<std::int64_t>& chartMinuteChoices();  // 5, 10, 30, 60
inline constexpr std::string_view appearanceFooter =
    "Applies to the main window. The tray panel and share cards keep their size.";
inline constexpr std::string_view behaviorFooter =
    "The chart range applies to the large charts on the detail pages; the small curves on the overview "
    "always "
    "show about ten minutes.";
inline constexpr std::string_view lastPageLabel = "The page that was open last";
}  // namespace WindowPane

// The Performance pane.
namespace PerformancePane {
struct Row {
    std::string title;
    std::string cost;  // "high", "medium" or "low"
    std::string explanation;
    std::string key;
    friend bool operator==(const Row&, const Row&) = default;
};
// Rows 1 to 6 (section "Measurements"), then 7 to 11 ("Background features"). The sensors row names the
// number of sensors this computer has once the list was read (`sensors`), none before.
std::vector<Row> measurements(std::optional<std::size_t> sensors = std::nullopt);
const std::vector<Row>& backgroundFeatures();
// The cost badge: "high cost" on orange, "medium cost" on yellow, anything else "low cost" on green.
struct Badge {
    std::string text;
    NamedColor color = NamedColor::green;
    friend bool operator==(const Badge&, const Badge&) = default;
};
Badge badge(std::string_view cost);
const std::vector<std::pair<std::string, double>>& intervalChoices();  // 5, 10, 30 s and 1 minute
inline constexpr std::string_view intervalCaption =
    "While only the tray is shown, clocks, drives, network details and (unless a tray item shows them) "
    "temperatures are not read at all.";
}  // namespace PerformancePane

// The Updates pane: the package manager updates the application, so there is no automatic check.
namespace UpdatesPane {
inline constexpr std::string_view switchTitle = "Check for updates automatically";
inline constexpr std::string_view privacy =
    "Korvista keeps everything on this computer. It has no account and no analytics. It checks for no "
    "updates "
    "itself: your package manager brings them.";
}  // namespace UpdatesPane

// The Tray pane and its item editor.
namespace MenuBarPane {
inline constexpr std::string_view dockOnlyNote =
    "The tray is off (General \u2192 Show Korvista in \u2192 Taskbar only). These items appear once "
    "you turn it back on.";
inline constexpr std::string_view emptyEditor = "Select an item to change how it looks.";
inline constexpr std::string_view warnTitle =
    "Turn the first item into a warning sign while the computer is under strain";
// What the tray found when it last fitted the items; none means no note.
std::optional<std::string> layoutNote(std::int64_t hidden, bool autoCombined,
                                      std::optional<std::int64_t> combinedShowing);
// The remove button: enabled with a selection and two items or more; its help text.
bool canRemove(bool hasSelection, std::size_t count);
std::string removeHelp(std::size_t count);
// A list row: "CPU · Value".
std::string rowTitle(const MenuBarItemConfig& item);
// A new item of the module: a fresh identifier, the module's first style, every other field at its default.
MenuBarItemConfig newItem(MenuBarModule module);
// The selection after the selected item was removed: the first remaining item's id, none when empty.
std::optional<std::string> selectionAfterRemove(const std::vector<MenuBarItemConfig>& items);
// The items after dragging the rows at `offsets` to `destination`.
std::vector<MenuBarItemConfig> moved(std::vector<MenuBarItemConfig> items,
                                     const std::set<std::size_t>& offsets, std::size_t destination);
}  // namespace MenuBarPane

namespace ItemEditorRules {
// Which rows the editor shows for an item.
struct Rows {
    bool memoryFigure = false;
    bool diskFigure = false;
    bool batteryPower = false;
    bool clock = false;   // "Seconds" and "Time zones"
    bool labels = false;  // the label toggle, "Label" and "Decimals"
    bool symbolInFront = false;
    bool colorWell = false;
    bool threshold = false;
    friend bool operator==(const Rows&, const Rows&) = default;
};
Rows rows(const MenuBarItemConfig& item);
// The style after the module changed: kept when the new module offers it, else its first style.
MenuBarStyle styleAfterModuleChange(MenuBarModule module, MenuBarStyle style);
// "Show label" for text and labeled, else "Show the value next to it".
std::string labelToggleTitle(MenuBarStyle style);
// The memory figure's caption: the raw value with its first letter capitalised.
std::string title(MenuBarItemConfig::MemoryFigure figure);
const std::vector<std::pair<std::string, double>>& thresholdChoices();  // "Always show" 0, "25 %" 25, ...
inline constexpr std::string_view thresholdHelp =
    "Keeps the tray clean: the item appears only while the value is high.";
inline constexpr std::string_view timeZonePlaceholder = "e.g. America/New_York, Asia/Tokyo";
// The identifiers joined by ", ".
std::string timeZonesText(const std::vector<std::string>& zones);
// The pieces of the text between commas, trimmed of spaces and tabs, that name a time zone the system knows
// exactly; in order, duplicates kept.
std::vector<std::string> timeZones(std::string_view text);
}  // namespace ItemEditorRules

}  // namespace korvista
