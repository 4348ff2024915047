#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "KorvistaCore/Status/PrivacyReader.hpp"
#include "KorvistaCore/Status/SecurityCheck.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"
#include "KorvistaCore/Status/TimeMachineInfo.hpp"

// What the Startup Items page and the Overview's status cards show: groups, counts, texts, tints.
namespace korvista::StartupRules {

inline constexpr const char* showAppleKey = "startupShowApple";

struct Group {
    std::string owner;
    std::optional<std::string> bundle;  // the first item's owner app, in scan order
    std::vector<StartupItem> items;     // by label, plain character order
};

// The items shown: the system's own only when `showApple`.
std::vector<StartupItem> visible(const std::vector<StartupItem>& items, bool showApple);
// The shown items matching the search (label or owner, letter case ignored), grouped by owner, groups by
// owner name (letter case ignored).
std::vector<Group> groups(const std::vector<StartupItem>& items, bool showApple, const std::string& search);
std::string headerTitle(std::size_t count);
std::string headerSubtitle(std::size_t running);
std::string scopeText(StartupItem::Scope scope);
// "Running (pid N)" or "Not running".
std::string statusHelp(const StartupItem& item);
// The program, else the file, else nothing.
std::optional<std::string> subtitle(const StartupItem& item);
// The scope badge, then "At login" and "Restarts itself" when they apply.
std::vector<std::string> badges(const StartupItem& item);
// The menu entry that copies the administrator's command.
std::string adminMenuTitle(const StartupItem& item);
// The button of a shared item's menu, which copies the command that turns the item off or shows its file.
inline constexpr const char* turnOffMenuButton = "How to Turn Off";
// Said above the list when a service manager did not answer the scan; none when both did.
std::optional<std::string> servicesNote(bool systemListed, bool userListed);
AppListRules::Confirmation turnOff(const StartupItem& item);
AppListRules::Confirmation turnOn(const StartupItem& item);

// Leftovers: the summary text (none when no item is one), and the Move to Trash question.
std::optional<std::string> orphanSummary(const std::vector<StartupItem>& items);
AppListRules::Confirmation trashConfirmation(const StartupItem& item);

}  // namespace korvista::StartupRules

namespace korvista::OverviewStatusRules {

struct PrivacyRow {
    std::string symbol;
    NamedColor tint = NamedColor::orange;
    std::string label;
    std::vector<PrivacyReader::Client> apps;  // whose icons are shown, the first three
};
// Nothing when no microphone or camera is in use.
std::vector<PrivacyRow> privacyRows(const std::vector<PrivacyReader::Client>& microphone, bool cameraInUse,
                                    const std::vector<std::string>& cameraDevices,
                                    const std::vector<PrivacyReader::Client>& camera);
// Names joined as an English "and" list: "A", "A and B", "A, B, and C".
std::string andList(const std::vector<std::string>& names);

// Whether the grid holds the backup card.
bool showsBackupCard(const std::optional<TimeMachineInfo>& info);
NamedColor backupTint(const std::optional<TimeMachineInfo>& info, double now);
struct BackupContent {
    std::vector<std::pair<std::string, NamedColor>> lines;  // text and colour, top to bottom
    std::optional<double> progress;                         // a bar: its fraction, or -1 for a busy bar
};
BackupContent backupContent(const std::optional<TimeMachineInfo>& info, double now);

bool securityAllGood(const std::vector<SecurityCheck>& checks);
std::pair<std::string, NamedColor> levelSymbol(SecurityCheck::Level level);

}  // namespace korvista::OverviewStatusRules
